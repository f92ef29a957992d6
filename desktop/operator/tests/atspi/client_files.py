#!/usr/bin/env python3
"""The bureau operator's check of what a client left, through the real
VARNOFTR driven from outside as a person (or a screen reader) does: a staff
user starts it, chooses the menu item that checks a client, picks the client
in the list of users and presses OK; the engine's list of the client's files
(a stand-in engine gives it, named with every sent name of the shared table:
blanks, brackets, Hebrew letters) shows each name whole in the list of
waiting files.

usage: client_files.py <path of VARNOFTR>
The environment gives VARNO_STANDIN_ENGINE (the stand-in engine) and
VARNO_FILE_NAMES (the shared table of file names).
Exit 0: passed; 1: failed; 77: a needed program is missing here (skipped).
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../main/tests/atspi"))
import drive_main_window as road  # noqa: E402  the session, the tree and the checks

check, wait_until, by_name, windows, walk, text_of = (road.check, road.wait_until, road.by_name, road.windows,
                                                      road.walk, road.text_of)
by_control = road.by_control

CLIENT = "ABC12345"
CHECK_ITEM = "בדיקה האם הלקוח שיגר קבצים לורנו"
OK = "אישור"


def sent_names():
    names = []
    with open(os.environ["VARNO_FILE_NAMES"], encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            fields = line.rstrip("\n").split("\t")
            if len(fields) >= 2 and fields[1] == "sent" and "\\" not in fields[0]:
                names.append(fields[0] + ".PCK")
    return names


NAMES = sent_names()


def prepare(work):
    data = os.path.join(work, "data")
    os.makedirs(os.path.join(data, "FTP"))
    os.makedirs(os.path.join(data, "STANDIN.OUT"))
    with open(os.path.join(data, "VARNOFTR.INI"), "wb") as f:
        f.write(b"TRACE=1\r\n")
    os.symlink(os.environ["VARNO_STANDIN_ENGINE"], os.path.join(data, "VARNOFTP.EXE"))
    # The bureau's users table: user id in columns 1-8, plant in 10-14.
    with open(os.path.join(data, "FTPUSERS.DAT"), "wb") as f:
        f.write(("%-8s %s\r\n" % (CLIENT, "12345")).encode("cp1255"))
    # The engine's list of the client's files: name, size, date, time, size.
    lines = [name.encode("cp1255") + b" S:5 D:14-12-26 T:10-00-00 S:5" for name in NAMES]
    with open(os.path.join(data, "STANDIN.OUT", "FTPLOGS.DAT"), "wb") as f:
        f.write(b"\r\n".join(lines) + b"\r\n")
    line = ("MIFAL=12345,USER=OZMSTA1,VARNODIR=" + data + "/,DISTRIB=D:\\GUI\\,HDR=OZM,HOST=127.0.0.1,"
            "HOST2=127.0.0.1,HAFAZA=5,TDIRUT=10,SISMA=415096")
    return data, line


def click_at_middle(node):
    import pyatspi
    from gi.repository import Atspi
    e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    Atspi.generate_mouse_event(e.x + e.width // 2, e.y + e.height // 2, "b1c")


def press_ok_in(app, holding):
    """Presses the OK button of the window that holds a node named `holding`."""
    for w in windows(app):
        if any(holding in (n.name + text_of(n)) for n in walk(w)):
            oks = by_name(w, OK, "push button")
            if oks:
                road.press_and_go_on(oks[0])
                return True
    return False


def drive(pid, data):
    import pyatspi

    app = wait_until(lambda: road.find_app(pyatspi, pid), 90, 0.5)
    if not check(app is not None, "VARNOFTR is on the accessibility bus"):
        return
    item = wait_until(lambda: [n for n in by_name(app, CHECK_ITEM) if n.getRoleName() == "menu item"], 60, 0.5)
    if not check(bool(item), "the bureau's menu offers the check of a client"):
        return
    road.press_and_go_on(item[0])

    # The list of users: the client's row, clicked.
    def client_cell():
        for w in windows(app):
            for n in walk(w):
                try:
                    if n.getRoleName() == "table cell" and n.name.strip().upper().startswith(CLIENT):
                        return n
                except Exception:
                    pass
        return None
    cell = wait_until(client_cell, 30)
    if not check(cell is not None, "the list of users shows the client"):
        for w in windows(app):
            print("window %r: %r" % (w.name, [(n.getRoleName(), n.name) for n in walk(w)][:60]), flush=True)
        return
    click_at_middle(cell)
    # The choice, by its OK button.
    pressed = wait_until(lambda: press_ok_in(app, CLIENT), 30)
    if not check(bool(pressed), "the choice is confirmed by its OK button"):
        return

    tables = wait_until(lambda: [t for t in by_control(app, "VsVarno", "table")
                                 if t.queryTable().nRows == len(NAMES)], 60, 0.5)
    if not check(bool(tables), "the list of waiting files shows the client's %d files" % len(NAMES)):
        return
    table = tables[0].queryTable()
    shown = set()
    for r in range(table.nRows):
        for c in range(table.nColumns):
            cell = table.getAccessibleAt(r, c)
            if cell is not None:
                shown.add(cell.name.strip())
    for name in NAMES:
        check(name in shown, "the list shows %s whole" % name)


def main():
    return road.run_road("varno-operator-", prepare, drive, ("data/FTPEVENT.LOG", "data/FTPSEND.LOG"))


if __name__ == "__main__":
    sys.exit(main())
