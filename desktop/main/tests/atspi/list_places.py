#!/usr/bin/env python3
"""The places of the real VARNOFTR's incoming and outgoing lists, read from
outside through the accessibility interface as a screen reader reads them,
on a 1024 x 768 virtual display. The lists are right to left; every column
heading must be reported where it is drawn, not at its mirrored place: above
its own column's cells, in the order the columns are drawn, and around its
own text on the screen (read from the display's frame buffer). A click on a
cell and the Down key tell the screen reader of the cell the person is on.

usage: list_headings.py <path of VARNOFTR>
Exit 0: passed; 1: failed; 77: a needed program is missing here (skipped).
"""

import os
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import drive_main_window as road  # noqa: E402  the session, the tree and the checks
import mark_rows  # noqa: E402  the lists' saved form

check, wait_until, by_name, by_control = road.check, road.wait_until, road.by_name, road.by_control

OUT_COLUMNS = 15
# A heading this narrow draws no text to look for.
NARROW = 16


def prepare(work):
    data, line = road.prepare(work)
    incoming, outgoing = [], []
    for i, name in enumerate(["ABC00001.PCF", "ABC00002.PCF", "ABC12345.PCF-10.SHG"]):
        incoming.append([name + " M:12345", name, "14/12/26", "09:3%d" % i, "הקובץ התקבל", "2048", "7", "123",
                         "14/12/26", "10:05", ""])
        cells = [""] * OUT_COLUMNS
        cells[1:7] = ["/home/clerk/שכר/" + name, name, "14/12/26", "10:00", "נשלח בהצלחה", "16"]
        outgoing.append(cells)
    with open(os.path.join(data, "FTPIN.DAT"), "wb") as f:
        f.write(mark_rows.saved_list(incoming))
    with open(os.path.join(data, "FTPOUT.DAT"), "wb") as f:
        f.write(mark_rows.saved_list(outgoing, [""] * OUT_COLUMNS))
    return data, line


class FrameBuffer:
    """The virtual display's screen as Xvfb keeps it in its frame buffer
    folder: an XWD image (big-endian header, pixels in the server's order)."""

    def __init__(self, path):
        with open(path, "rb") as f:
            raw = f.read()
        head = struct.unpack(">25I", raw[:100])
        self.width, self.height, self.bits, self.stride = head[4], head[5], head[11], head[12]
        self.order = "little" if head[7] == 0 else "big"
        self.masks = head[14:17]
        self.pixels = raw[head[0] + 12 * head[19]:]

    def shade(self, x, y):
        at = y * self.stride + x * 4
        value = int.from_bytes(self.pixels[at:at + 4], self.order)
        r, g, b = [(value & m) // (m & -m) for m in self.masks]
        return (299 * r + 587 * g + 114 * b) // 1000

    def ink(self, x, y, w, h, margin=3):
        """The first and last columns inside the rectangle (less a margin) that
        hold a pixel far from its row's background, or None."""
        columns = range(max(0, x + margin), min(self.width, x + w - margin))
        inked = []
        for row in range(max(0, y + 2), min(self.height, y + h - 2)):
            shades = [self.shade(c, row) for c in columns]
            background = max(set(shades), key=shades.count) if shades else 0
            inked += [c for c, s in zip(columns, shades) if abs(s - background) > 60]
        return (min(inked), max(inked)) if inked else None


def extents(pyatspi, node):
    """A node's place on the screen; None for one with no place (a column of no width)."""
    try:
        e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    except NotImplementedError:
        return None
    return (e.x, e.y, e.width, e.height)


def headings(pyatspi, node):
    """Per column: its number, its heading's name, role and place, and the place of its first cell."""
    table = node.queryTable()
    found = []
    for c in range(table.nColumns):
        heading = table.getColumnHeader(c)
        cell = table.getAccessibleAt(0, c)
        found.append({"column": c, "name": heading.name if heading else None,
                      "role": heading.getRole() if heading else None,
                      "description": table.getColumnDescription(c),
                      "shows": False, "at": extents(pyatspi, heading) if heading else None,
                      "cell": extents(pyatspi, cell) if cell else None})
        found[-1]["shows"] = bool(found[-1]["at"]) and heading.getState().contains(pyatspi.STATE_SHOWING)
    return found


def misplaced(screen, table_at, found):
    """What is wrong with the places of the headings that show, each said in a line."""
    wrong = []
    tx, ty, tw, th = table_at
    shown = [h for h in found if h["shows"] and h["at"][2] > 0]
    for h in shown:
        x, y, w, hh = h["at"]
        what = "heading %d %r at %r" % (h["column"], h["name"], h["at"])
        # Where its column's cells are drawn, above them, inside the list.
        cx, cy, cw, _ = h["cell"]
        if abs(x - cx) > 1 or abs(w - cw) > 1:
            wrong.append(what + " is not above its cells at %r" % (h["cell"],))
        if not (ty <= y and y + hh <= cy + 1 and x < tx + tw and tx < x + w):
            wrong.append(what + " is not at the top of its list at %r" % (table_at,))
        # Around its own text: the text drawn centred in it. Only a heading
        # wholly in sight, clear of the scroll bar on the list's left side.
        if w >= NARROW and h["name"] and x >= tx + 20 and x + w <= tx + tw:
            ink = screen.ink(x, y, w, hh)
            if ink is None:
                wrong.append(what + " holds no text on the screen")
            elif abs((ink[0] - x) - (x + w - 1 - ink[1])) > 4:
                wrong.append(what + " is not centred on its text, drawn at %d..%d" % ink)
    # Right to left: each column's heading left of the one before it.
    for a, b in zip(shown, shown[1:]):
        if not b["at"][0] + b["at"][2] <= a["at"][0] + 1:
            wrong.append("heading %d at %r is not left of heading %d at %r" % (b["column"], b["at"], a["column"],
                                                                               a["at"]))
    return wrong


def check_list(pyatspi, app, control, titles, frame_buffer):
    nodes = wait_until(lambda: [t for t in by_control(app, control, "table") if t.queryTable().nRows == 3], 60, 0.5)
    if not check(bool(nodes), "%s shows its three rows" % control):
        return
    node = nodes[0]
    found = wait_until(lambda: [f for f in [headings(pyatspi, node)] if f[1]["shows"]], 30)
    if not check(bool(found), "%s shows its headings" % control):
        return
    found = found[0]
    names = [h["name"] for h in found]
    check(names == [h["description"] for h in found], "%s: each heading reads as its column's title: %r" % (control, names))
    check(all(t in names for t in titles), "%s has the headings %r" % (control, titles))
    check(all(h["role"] == pyatspi.ROLE_TABLE_COLUMN_HEADER for h in found), "%s: the headings read as column headings"
          % control)
    checked = [h for h in found if h["shows"] and h["at"][2] >= NARROW and h["name"]]
    # The names' column comes first: the raw record's hidden column is no part of the table.
    check(len(checked) >= 3 and checked[0]["column"] == 0,
          "%s: 'שם הקובץ' and at least two more headings show: %r" % (control, [h["name"] for h in checked]))
    # The screen is drawn a moment after the tree knows its places.
    wrong = wait_until(lambda: not misplaced(FrameBuffer(frame_buffer), extents(pyatspi, node), headings(pyatspi, node)),
                       20, 0.5)
    problems = [] if wrong else misplaced(FrameBuffer(frame_buffer), extents(pyatspi, node), headings(pyatspi, node))
    for p in problems:
        check(False, "%s: %s" % (control, p))
    check(not problems, "%s: every heading is reported where it is drawn" % control)


def focus_follows_the_person(pyatspi, app):
    """A click on the incoming list's first file name, then the Down key: the
    screen reader is told each time of the cell the person is on."""
    from gi.repository import GLib
    told = []

    def heard(event):
        try:
            if event.detail1 == 1 and event.source.getRole() == pyatspi.ROLE_TABLE_CELL:
                told.append(event.source.name)
        except Exception:  # a cell gone while the event travelled
            pass

    def hears(name):
        context = GLib.MainContext.default()
        while context.iteration(False):
            pass
        return told and told[-1] == name

    pyatspi.Registry.registerEventListener(heard, "object:state-changed:focused")
    try:
        nodes = by_control(app, "VsIn", "table")
        if not check(len(nodes) == 1, "found the incoming list again"):
            return
        # The first column the table reads is the names' (the raw record's column is hidden).
        x, y, w, h = extents(pyatspi, nodes[0].queryTable().getAccessibleAt(0, 0))
        subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1"], check=True)
        check(bool(wait_until(lambda: hears("ABC00001.PCF"), 20, 0.1)),
              "a click on the first name tells of that cell: %r" % told)
        subprocess.run(["xdotool", "key", "Down"], check=True)
        check(bool(wait_until(lambda: hears("ABC00002.PCF"), 20, 0.1)),
              "the Down key tells of the name below it: %r" % told)
    finally:
        pyatspi.Registry.deregisterEventListener(heard, "object:state-changed:focused")


def drive(pid, data, work):
    import pyatspi

    app = wait_until(lambda: road.find_app(pyatspi, pid), 90, 0.5)
    if not check(app is not None, "VARNOFTR is on the accessibility bus"):
        return
    frame_buffer = os.path.join(work, "screen", "Xvfb_screen0")
    check_list(pyatspi, app, "VsIn", ["שם הקובץ", "מצב", "גודל הקובץ"], frame_buffer)
    focus_follows_the_person(pyatspi, app)
    # The outgoing side, opened by its tab button as a person opens it.
    tab = by_name(app, "קבצים יוצאים", "push button")
    if check(len(tab) == 1, "found the outgoing side's tab button"):
        road.press(tab[0])
        check_list(pyatspi, app, "VsOut", ["שם הקובץ", "שם הקובץ בורנו", "מצב"], frame_buffer)


def main():
    if not shutil.which("xdotool"):
        road.skip("xdotool is not installed (scripts/setup installs it)")
    work = {}

    def prepare_here(folder):
        work["folder"] = folder
        return prepare(folder)

    def screen_folder(folder):
        os.makedirs(os.path.join(folder, "screen"))
        return ["-fbdir", os.path.join(folder, "screen")]

    return road.run_road("varno-places-", prepare_here, lambda pid, data: drive(pid, data, work["folder"]),
                         xvfb_args=screen_folder)


if __name__ == "__main__":
    sys.exit(main())
