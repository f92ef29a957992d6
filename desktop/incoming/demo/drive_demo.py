#!/usr/bin/env python3
"""The newcomer's demo as the README tells it, driven from outside through the
accessibility interface under a virtual display with a window manager
(Xvfb and openbox): desktop-demo starts its bureau server and VARNOFTR; the
waiting package is marked and downloaded; on the outgoing side "הוספת קובץ"
opens in the demo's sending folder, the file there is chosen and named, and
"שיגור קבצים" sends it: the send ends "שיגור הקבצים הסתיים בהצלחה" and its
row reads "נקלט בשרת בורנו". Pictures of the screen are left in the build
folder (demo-<step>-<size>.png).

usage: drive_demo.py <path of desktop-demo> <width>x<height> <folder for the pictures>
Run inside a private network namespace (tests/fixtures/in-netns): the
demo's server takes port 21.
Exit 0: passed; 1: failed; 77: a needed program is missing here (skipped).
"""

import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "main", "tests", "atspi"))
import drive_main_window as road  # noqa: E402  the session, the tree and the checks

check, wait_until, by_name, by_control, windows, walk, text_of = (
    road.check, road.wait_until, road.by_name, road.by_control, road.windows, road.walk, road.text_of)

WAITING = "PAY12345.PCF.PCK"
DOWNLOADED = "PAY12345.PCF"
SAMPLE = "שכר דצמבר.TXT"
SENT_WELL = "שיגור הקבצים הסתיים בהצלחה"
RECEIVED = "נקלט בשרת בורנו"


# ------------------------------------------------------------ pictures

def xwd_to_png(xwd_path, png_path):
    """Xvfb's frame buffer (an XWD image) written as a PNG."""
    with open(xwd_path, "rb") as f:
        raw = f.read()
    head = struct.unpack(">25I", raw[:100])
    width, height, stride = head[4], head[5], head[12]
    order = "little" if head[7] == 0 else "big"
    masks = head[14:17]
    pixels = raw[head[0] + 12 * head[19]:]
    shifts = [(m & -m).bit_length() - 1 for m in masks]
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        line = pixels[y * stride:y * stride + width * 4]
        for x in range(width):
            v = int.from_bytes(line[4 * x:4 * x + 4], order)
            rows += bytes(((v & m) >> s) & 0xFF for m, s in zip(masks, shifts))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(png_path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b""))


class Pictures:
    def __init__(self, screen_folder, out_folder, size_name):
        self.screen = os.path.join(screen_folder, "Xvfb_screen0")
        self.out = out_folder
        self.size = size_name

    def take(self, step):
        if not self.out or not os.path.exists(self.screen):
            return
        try:
            xwd_to_png(self.screen, os.path.join(self.out, "demo-%s-%s.png" % (step, self.size)))
        except Exception as e:  # noqa: BLE001  a picture is a help, not a check
            print("no picture of %s: %s" % (step, e), flush=True)


# ------------------------------------------------------------ the road

def children(pid, name=None):
    """The child processes of pid (those running the program `name` only, when given)."""
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            found = [int(p) for p in f.read().split()]
    except OSError:
        return []
    if name is None:
        return found
    named = []
    for child in found:
        try:
            with open("/proc/%d/comm" % child) as f:
                if f.read().strip() == name:
                    named.append(child)
        except OSError:
            pass
    return named


def cells(table_node):
    """The rows of a list as the accessibility interface gives them: each row a list of cell names."""
    t = table_node.queryTable()
    rows = []
    for r in range(t.nRows):
        row = []
        for c in range(t.nColumns):
            cell = t.getAccessibleAt(r, c)
            row.append(cell.name if cell is not None else "")
        rows.append(row)
    return rows


def row_holding(table_node, text):
    for r, row in enumerate(cells(table_node)):
        if any(text == c.strip() for c in row):
            return r
    return None


class Boxes:
    """Message boxes that come up on the way: each one's text is kept and it
    is answered with its yes or OK button, as the newcomer would."""

    def __init__(self, app, main_frame):
        self.app = app
        self.main = main_frame
        self.seen = []

    def open_boxes(self):
        found = []
        for w in windows(self.app):
            if w == self.main:
                continue
            try:
                if w.getRoleName() in ("alert", "dialog") and by_name(w, "אישור", "push button") + \
                        by_name(w, "כן", "push button") and not by_name(w, "TXT_Varno_Name"):
                    found.append(w)
            except Exception:
                pass
        return found

    def answer(self):
        for box in self.open_boxes():
            text = " ".join(n.name + " " + text_of(n) for n in walk(box))
            self.seen.append(text)
            print("box: " + " ".join(text.split()), flush=True)
            button = (by_name(box, "כן", "push button") or by_name(box, "אישור", "push button"))[0]
            road.press_and_go_on(button)
            wait_until(lambda: box not in windows(self.app), 15)
            return True
        return False

    def told(self, words):
        return any(words in t for t in self.seen)


def wait_answering(boxes, test, seconds):
    """Waits for test(), answering the boxes that come up meanwhile."""
    def step():
        if test():
            return True
        boxes.answer()
        return False
    return wait_until(step, seconds, 0.5)


def download(pyatspi, app, boxes, pictures):
    varno = wait_until(lambda: [t for t in by_control(app, "VsVarno", "table")
                                if row_holding(t, WAITING) is not None], 180, 1)
    if not check(bool(varno), "the first server check lists the waiting file " + WAITING):
        return
    pictures.take("waiting")
    table = varno[0].queryTable()
    table.addRowSelection(row_holding(varno[0], WAITING))
    button = by_name(app, "הורדת קבצים", "push button")
    if not check(len(button) == 1, "found the button \"הורדת קבצים\""):
        return
    road.press_and_go_on(button[0])
    incoming = by_control(app, "VsIn", "table")
    arrived = wait_answering(boxes, lambda: row_holding(incoming[0], DOWNLOADED) is not None, 180)
    check(bool(arrived), "the package is downloaded: %s shows in \"קבצים שהורדו מהשרת בורנו\"" % DOWNLOADED)
    pictures.take("downloaded")


def file_dialogs(app):
    return [w for w in windows(app) if by_control(w, "fileNameEdit") or by_name(w, "fileNameEdit")]


def add_and_send(pyatspi, app, boxes, pictures, data):
    tab = [b for b in by_name(app, "קבצים יוצאים", "push button")]
    if not check(bool(tab), "found the outgoing side's tab"):
        return
    road.press(tab[0])
    add = by_name(app, "הוספת קובץ", "push button")
    if not check(len(add) == 1, "found the button \"הוספת קובץ\""):
        return
    road.press_and_go_on(add[0])
    title = "הוספת קובץ לרשימת קבצים לשיגור לורנו"
    chooser = wait_until(lambda: [w for w in windows(app) if w.name.strip() == title], 60)
    if not check(bool(chooser), "the add-file dialog opens: %r" % [w.name for w in windows(app)]):
        return
    sending = os.path.join(data, "TOVARNO")
    dialog = chooser[0]
    check(bool(wait_until(lambda: [n for n in walk(dialog) if sending in n.name + " " + text_of(n)], 30)),
          "the add-file dialog opens in the sending folder " + sending)
    listed = wait_until(lambda: [n for n in walk(dialog) if n.name == SAMPLE], 30)
    check(bool(listed), "the dialog lists the sending folder's file " + SAMPLE)
    pictures.take("add-file")
    edits = [n for n in walk(dialog) if n.getRoleName() == "text" and n.getState().contains(pyatspi.STATE_EDITABLE)]
    named_edits = [n for n in edits if n.name.strip() in ("שם קובץ:", "File name:")]
    edits = named_edits or edits
    if not check(bool(edits), "the dialog's file name field"):
        return
    edits[-1].queryEditableText().setTextContents(SAMPLE)
    opened = [b for b in walk(dialog) if b.getRoleName() == "push button" and b.name in ("פתח", "פתיחה", "&פתח", "Open", "&Open")]
    if not check(bool(opened), "the dialog's open button: %r" % [b.name for b in walk(dialog) if b.getRoleName() == "push button"]):
        return
    wait_until(lambda: opened[0].getState().contains(pyatspi.STATE_ENABLED), 15)
    road.press_and_go_on(opened[0])

    # The naming windows: the short name typed, each confirmed.
    outgoing = by_control(app, "VsOut", "table")

    def named():
        if row_holding(outgoing[0], SAMPLE) is not None or any(
                SAMPLE in c for row in cells(outgoing[0]) for c in row):
            return True
        for w in windows(app):
            name_field = [n for n in walk(w) if n.description == "TXT_Varno_Name" or n.name == "TXT_Varno_Name"
                          or n.name == "שם הקובץ בורנו:" and n.getRoleName() == "text"]
            if name_field:
                pictures.take("naming")
                name_field[0].queryEditableText().setTextContents("00001")
                ok = by_name(w, "אישור", "push button")
                if ok:
                    road.press_and_go_on(ok[0])
                    wait_until(lambda: w not in windows(app), 15)
                return False
        boxes.answer()
        return False

    if not check(bool(wait_until(named, 90, 0.5)), "the file joins \"קבצים לשיגור לורנו\" once named"):
        return
    row = next(r for r, cs in enumerate(cells(outgoing[0])) if any(SAMPLE in c for c in cs))
    outgoing[0].queryTable().addRowSelection(row)
    pictures.take("added")
    send = by_name(app, "שיגור קבצים", "push button")
    if not check(len(send) == 1, "found the button \"שיגור קבצים\""):
        return
    road.press_and_go_on(send[0])
    ended = wait_answering(boxes, lambda: boxes.told(SENT_WELL) or boxes.told("שיגור הקבצים נכשל"), 240)
    check(bool(ended) and boxes.told(SENT_WELL), "the send ends \"%s\"" % SENT_WELL)
    status = wait_until(lambda: any(RECEIVED in c for r in cells(outgoing[0]) if any(SAMPLE in c for c in r) for c in r),
                        60)
    check(bool(status), "the sent file's row reads \"%s\"" % RECEIVED)
    pictures.take("sent")


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    demo, size, out_folder = sys.argv[1], sys.argv[2], sys.argv[3]
    # Ended from outside (a test's time-out): the road is torn down all the same.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    width, height = (int(v) for v in size.split("x"))
    road.SCREEN = (width, height)
    for tool in ("Xvfb", "dbus-daemon", "openbox", "xdotool"):
        if not shutil.which(tool):
            road.skip(tool + " is not installed (scripts/setup installs it)")
    if not any(os.path.exists(p) for p in road.LAUNCHER_PATHS):
        road.skip("at-spi-bus-launcher is not installed (at-spi2-core)")
    try:
        import gi
        gi.require_version("Atspi", "2.0")
    except Exception:
        road.skip("python3-pyatspi is not installed")
    if os.environ.get("VARNO_PRIVATE_NETNS") != "1":
        road.skip("run through tests/fixtures/in-netns (the demo's server takes port 21)")

    work = tempfile.mkdtemp(prefix="varno-demo-window-")
    screen = os.path.join(work, "screen")
    os.makedirs(screen)
    session = road.Session(work, ["-fbdir", screen])
    demo_process = None
    log_path = os.path.join(work, "demo.log")
    try:
        env = session.start()
        home = os.path.join(work, "home")
        os.makedirs(home)
        session.spawn(["openbox", "--sm-disable"], dict(env, HOME=home), "openbox.log")
        check(bool(wait_until(lambda: subprocess.run(["xdotool", "get_num_desktops"], env=env,
                                                     stdout=subprocess.DEVNULL,
                                                     stderr=subprocess.DEVNULL).returncode == 0, 60)),
              "openbox takes the display")
        env.update({"QT_QPA_PLATFORM": "xcb", "QT_ACCESSIBILITY": "1", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
                    })
        if "ASAN_OPTIONS" in env:
            options = [o for o in env["ASAN_OPTIONS"].split(":") if o and not o.startswith("strict_string_checks")]
            env["ASAN_OPTIONS"] = ":".join(options + ["strict_string_checks=0"])
        os.environ["DISPLAY"] = env["DISPLAY"]
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = env["DBUS_SESSION_BUS_ADDRESS"]
        os.environ.pop("AT_SPI_BUS_ADDRESS", None)
        log = open(log_path, "wb")
        demo_process = subprocess.Popen([demo], env=env, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)

        import pyatspi
        desktop_pid = wait_until(lambda: children(demo_process.pid, "VARNOFTR"), 60, 0.2)
        if check(bool(desktop_pid), "desktop-demo starts VARNOFTR"):
            app = wait_until(lambda: road.find_app(pyatspi, desktop_pid[0]), 90, 0.5)
            if check(app is not None, "VARNOFTR is on the accessibility bus"):
                main_frame = wait_until(lambda: [w for w in windows(app) if by_control(w, "VsVarno")], 60, 0.5)
                data = None
                with open(log_path, "rb") as f:
                    for line in f.read().decode("utf-8", "replace").splitlines():
                        if line.startswith("Data folder: "):
                            data = line[len("Data folder: "):].strip()
                check(bool(data), "the demo names its data folder")
                if main_frame and data:
                    frame = main_frame[0]
                    check(road.on_screen(pyatspi, frame), "the main window fits a %dx%d screen" % road.SCREEN)
                    boxes = Boxes(app, frame)
                    pictures = Pictures(screen, out_folder, size)
                    download(pyatspi, app, boxes, pictures)
                    add_and_send(pyatspi, app, boxes, pictures, data)
        check(demo_process.poll() is None, "the demo still runs after the road")
    except Exception as e:  # noqa: BLE001
        check(False, "the road ended with %s: %s" % (type(e).__name__, e))
    finally:
        if demo_process is not None:
            for child in children(demo_process.pid):
                try:
                    os.kill(child, 15)
                except OSError:
                    pass
            road.end(demo_process, 60)
        session.stop()
        if road.failures:
            for name in sorted(os.listdir(work)):
                path = os.path.join(work, name)
                if name.endswith(".log") and os.path.isfile(path):
                    print("---- " + name)
                    with open(path, "rb") as f:
                        sys.stdout.write(f.read()[-6000:].decode("utf-8", "replace"))
        shutil.rmtree(work, ignore_errors=True)
    print("%d check(s) failed" % len(road.failures) if road.failures else "passed")
    return 1 if road.failures else 0


if __name__ == "__main__":
    sys.exit(main())
