#!/usr/bin/env python3
"""Drives the real VARNOFTR from outside, as a screen reader or a person's
test driver would: a virtual display (Xvfb), a session bus with the
accessibility bus, the program started on a prepared data folder, and then
the main window found and used through AT-SPI only.

usage: drive_main_window.py <path of VARNOFTR>
Exit 0: passed; 1: failed; 77: a needed program is missing here (skipped).
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
LAUNCHER_PATHS = ["/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher"]

failures = []
# The smallest screen a clerk has: the windows must fit it.
SCREEN = (1024, 768)


def check(ok, what):
    print(("ok      " if ok else "FAILED  ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def skip(why):
    print("SKIPPED: " + why, flush=True)
    sys.exit(SKIP)


def time_scale():
    """VARNO_TEST_TIME_SCALE (at least 1): a busy machine gives every wait more room."""
    try:
        return max(1.0, float(os.environ.get("VARNO_TEST_TIME_SCALE", "1")))
    except ValueError:
        return 1.0


def wait_until(test, seconds, step=0.2):
    end = time.monotonic() + seconds * time_scale()
    while time.monotonic() < end:
        try:
            value = test()
        except Exception:  # the tree changes under us while a window opens
            value = None
        if value:
            return value
        time.sleep(step)
    return None


class Session:
    """Xvfb, a session bus and the accessibility bus; torn down in reverse."""

    def __init__(self, work, xvfb_args=()):
        self.work = work
        self.procs = []
        self.xvfb_args = list(xvfb_args)

    def start(self):
        # Xvfb picks a free display number itself and writes it once it is
        # ready (-displayfd), so tests starting side by side never race for
        # one. A display that does not answer once named (a server beside it
        # ending on the same number) is given up and another one started.
        # It never resets when its last client leaves (as a session's display
        # with its clients never does): on a busy machine a reset after our
        # own check could outlast the program's first question to it.
        for attempt in range(3):
            if self.start_display(attempt):
                break
        else:
            raise RuntimeError("no virtual display answered (see xvfb.log)")

        env = os.environ.copy()
        env["DISPLAY"] = self.display
        # Nothing of a session the test may run inside: only our own buses.
        for name in ("WAYLAND_DISPLAY", "AT_SPI_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS"):
            env.pop(name, None)
        bus = self.spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env, None,
                         stdout=subprocess.PIPE)
        address = bus.stdout.readline().decode().strip()
        if not address:
            raise RuntimeError("the session bus did not start")
        env["DBUS_SESSION_BUS_ADDRESS"] = address
        env["NO_AT_BRIDGE"] = "0"
        launcher = next(p for p in LAUNCHER_PATHS if os.path.exists(p))
        self.spawn([launcher, "--launch-immediately"], env, "at-spi-bus-launcher.log")
        self.env = env
        return env

    def start_display(self, attempt):
        read_end, write_end = os.pipe()
        log = open(os.path.join(self.work, "xvfb.log"), "ab")
        log.write(b"---- start %d\n" % (attempt + 1))
        log.flush()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % SCREEN,
                                 "-nolisten", "tcp", "-noreset"] + self.xvfb_args,
                                env=os.environ.copy(), pass_fds=(write_end,), start_new_session=True,
                                stdout=log, stderr=subprocess.STDOUT)
        os.close(write_end)
        with os.fdopen(read_end, "rb") as ready:
            number = ready.readline().strip()
        display = ":" + number.decode()
        answers = bool(number) and xvfb.poll() is None and display_answers(display)
        if answers:
            self.procs.append(xvfb)
            self.display = display
        else:
            log.write(b"---- %s did not answer\n" % display.encode())
            end(xvfb)
        log.close()
        return answers

    def spawn(self, argv, env, log, stdout=None):
        out = stdout if stdout is not None else (open(os.path.join(self.work, log), "wb") if log else subprocess.DEVNULL)
        p = subprocess.Popen(argv, env=env, stdout=out, stderr=subprocess.STDOUT if log else subprocess.DEVNULL,
                             start_new_session=True)
        self.procs.append(p)
        return p

    def stop(self):
        for p in reversed(self.procs):
            end(p)


def display_answers(display):
    """True when a client can open the display (xdotool asks it its size)."""
    if not shutil.which("xdotool"):
        return True
    env = dict(os.environ, DISPLAY=display)
    try:
        return subprocess.run(["xdotool", "getdisplaygeometry"], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=30 * time_scale()).returncode == 0
    except subprocess.TimeoutExpired:
        return False


def end(p, seconds=20):
    if p.poll() is not None:
        return p.returncode
    p.send_signal(signal.SIGTERM)
    try:
        return p.wait(seconds)
    except subprocess.TimeoutExpired:
        p.kill()
        return p.wait()


def prepare(work):
    data = os.path.join(work, "data")
    os.makedirs(os.path.join(data, "FTP"))
    with open(os.path.join(data, "VARNOFTR.INI"), "wb") as f:
        f.write(b"TRACE=1\r\n")
    line = ("MIFAL=12345,USER=ABC0001,VARNODIR=" + data + "/,DISTRIB=D:\\GUI\\,HDR=ABC,HOST=127.0.0.1,"
            "HOST2=127.0.0.1,HAFAZA=5,TDIRUT=10,SISMA=415096")
    return data, line


# ---------------------------------------------------------------- the tree

def walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def find_app(pyatspi, pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            pass
    return None


def by_name(app, name, role=None):
    found = []
    for n in walk(app):
        try:
            if n.name.strip() == name and (role is None or n.getRoleName() == role):
                found.append(n)
        except Exception:
            pass
    return found


def by_control(app, control, role=None):
    """The nodes of a control: read by its caption, its control name its
    description (the lists), or read by its control name."""
    found = []
    for n in walk(app):
        try:
            if (n.description == control or n.name.strip() == control) and (role is None or n.getRoleName() == role):
                found.append(n)
        except Exception:
            pass
    return found


def text_of(node):
    try:
        t = node.queryText()
        return t.getText(0, t.characterCount)
    except Exception:
        return ""


def labelled_by(node):
    import pyatspi
    names = []
    for r in node.getRelationSet():
        if r.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            for i in range(r.getNTargets()):
                names.append(r.getTarget(i).name)
    return names


def press(node):
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    index = 0
    for wanted in ("Press", "press", "click", "Click", "activate", "Activate"):
        if wanted in names:
            index = names.index(wanted)
            break
    return action.doAction(index)


def press_and_go_on(node):
    """Presses a control whose command opens a modal window. Qt answers such a
    press only when the window closes, so the answer is not waited for."""
    from gi.repository import Atspi
    Atspi.set_timeout(2000, -1)
    try:
        press(node)
    except Exception:  # the late answer of a press that opened a modal window
        pass
    finally:
        Atspi.set_timeout(25000, -1)


def windows(app):
    return [app.getChildAtIndex(i) for i in range(app.childCount)]


def on_screen(pyatspi, node):
    """True when the node lies whole on the screen."""
    e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return e.x >= 0 and e.y >= 0 and e.x + e.width <= SCREEN[0] and e.y + e.height <= SCREEN[1]


def drive(pid):
    import pyatspi

    app = wait_until(lambda: find_app(pyatspi, pid), 90, 0.5)
    if not check(app is not None, "VARNOFTR is on the accessibility bus"):
        return
    main = wait_until(lambda: by_control(app, "VsVarno"), 60, 0.5)
    if not check(bool(main), "the main window shows its lists"):
        return

    frames = [w for w in windows(app) if by_control(w, "VsVarno")]
    check(bool(frames) and on_screen(pyatspi, frames[0]), "the main window fits a %dx%d screen" % SCREEN)
    for name, role in (("VsVarno", "table"), ("VsIn", "table"), ("VsOut", "table"), ("VsProgress", None)):
        check(len(by_control(app, name, role)) == 1, "found by name: %s%s" % (name, " (%s)" % role if role else ""))
    # The lists read as their captions.
    for caption, control in (("קבצים הממתינים להורדה מהשרת בורנו", "VsVarno"), ("קבצים שהורדו מהשרת בורנו", "VsIn"),
                             ("קבצים לשיגור לורנו", "VsOut")):
        check([n.name for n in by_control(app, control, "table")] == [caption], "%s reads as %s" % (control, caption))
    # A symbol or picture button reads as what it does; its control name is its description.
    for name, control in (("יציאה", "CMD_BITUL_IN"), ("עזרה", "Tb_Help"), ("סמל ורנו", "Image2")):
        nodes = [n for n in by_name(app, name, "push button") if n.description == control]
        check(len(nodes) == 1, "%s reads as %s" % (control, name))

    # The header strip: a value reads as its caption, then itself, and is labelled by the caption.
    for caption, value in (("מפעל:", "12345"), ("HDR:", "ABC"), ("משתמש:", "ABC0001")):
        nodes = [n for n in by_name(app, caption) if n.description == value]
        check(len(nodes) == 1 and caption in [c.strip() for c in labelled_by(nodes[0])],
              "the value %s reads with its caption %s" % (value, caption))

    # The lists expose their column titles.
    vs_in = by_control(app, "VsIn", "table")
    if vs_in:
        table = vs_in[0].queryTable()
        titles = [table.getColumnDescription(c) for c in range(table.nColumns)]
        check("שם הקובץ" in titles and "מצב" in titles, "VsIn exposes its column titles")

    # Two buttons share a caption on the two sides, and are told apart.
    refresh = by_name(app, "רענון הרשימה", "push button")
    check(len(refresh) == 2 and refresh[0].description != refresh[1].description,
          "the two refresh buttons have distinct descriptions")

    # The logo: its diagnostics box, closed by its Hebrew OK button.
    logo = [n for n in by_name(app, "סמל ורנו", "push button") if n.description == "Image2"]
    if logo:
        press(logo[0])
        box = wait_until(lambda: [w for w in windows(app)
                                  if any("MekademY=" in (n.name + text_of(n)) for n in walk(w))], 30)
        if check(bool(box), "a click on the logo shows its diagnostics"):
            buttons = [n for n in walk(box[0]) if n.getRoleName() == "push button"]
            names = [b.name for b in buttons]
            hebrew = [b for b in buttons if any("\u05d0" <= c <= "\u05ea" for c in b.name)]
            check(len(hebrew) == 1, "the box's OK button reads in Hebrew: %r" % names)
            if hebrew:
                press(hebrew[0])
                check(bool(wait_until(lambda: not any("MekademY=" in (n.name + text_of(n))
                                                      for w in windows(app) for n in walk(w)), 30)),
                      "the OK button closes the box")

    # The settings item of the menu bar opens the settings window.
    settings = [n for n in by_name(app, "הגדרות") if n.getRoleName() == "menu item"]
    if check(len(settings) == 1, "found the settings item of the menu bar"):
        press_and_go_on(settings[0])
        opened = wait_until(lambda: [w for w in windows(app) if by_name(w, "CMD_ISHUR") or by_name(w, "אישור")], 30)
        if check(bool(opened), "the settings item opens the settings window"):
            cancel = by_name(opened[0], "ביטול", "push button")
            ok = by_name(opened[0], "אישור", "push button")
            check(bool(ok) and bool(cancel) and on_screen(pyatspi, ok[0]) and on_screen(pyatspi, cancel[0]),
                  "the settings window's OK and Cancel are on the screen")
            if check(bool(cancel), "the settings window has its cancel button"):
                press(cancel[0])
                check(bool(wait_until(lambda: not [w for w in windows(app) if by_name(w, "ביטול")], 30)),
                      "cancel closes the settings window")


def run_road(prefix, prepare_data, drive_road, logs=("data/FTPEVENT.LOG",), xvfb_args=lambda work: ()):
    """The whole frame of a road: the tools looked for (exit 77 where one is
    missing), the session (Xvfb given xvfb_args(work) too), VARNOFTR started on
    the data folder prepare_data(work) gives, drive_road(pid, data), and
    everything torn down; the logs of a failed road are printed."""
    if len(sys.argv) != 2:
        print(sys.modules["__main__"].__doc__)
        return 2
    program = sys.argv[1]
    for tool in ("Xvfb", "dbus-daemon"):
        if not shutil.which(tool):
            skip(tool + " is not installed (scripts/setup installs it)")
    if not any(os.path.exists(p) for p in LAUNCHER_PATHS):
        skip("at-spi-bus-launcher is not installed (at-spi2-core)")
    try:
        import gi  # noqa: F401
        gi.require_version("Atspi", "2.0")
    except Exception:
        skip("python3-pyatspi is not installed")
    if not os.access(program, os.X_OK):
        print("no program at " + program)
        return 1

    work = tempfile.mkdtemp(prefix=prefix)
    session = Session(work, xvfb_args(work))
    desk = None
    try:
        env = session.start()
        data, line = prepare_data(work)
        env.update({"QT_QPA_PLATFORM": "xcb", "QT_ACCESSIBILITY": "1", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
                    "VARNO_INSTANCE_LOCK": os.path.join(work, "instance.lock")})
        # libxkbcommon-x11 hands strndup buffers that are not NUL-terminated,
        # which AddressSanitizer's strict string checks take for an overflow.
        if "ASAN_OPTIONS" in env:
            options = [o for o in env["ASAN_OPTIONS"].split(":") if o and not o.startswith("strict_string_checks")]
            env["ASAN_OPTIONS"] = ":".join(options + ["strict_string_checks=0"])
        log = open(os.path.join(work, "varnoftr.log"), "wb")
        desk = subprocess.Popen([program, line], env=env, stdout=log, stderr=subprocess.STDOUT,
                                start_new_session=True)
        # pyatspi reads the buses from the environment when it is first imported.
        os.environ["DISPLAY"] = env["DISPLAY"]
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = env["DBUS_SESSION_BUS_ADDRESS"]
        os.environ.pop("AT_SPI_BUS_ADDRESS", None)
        drive_road(desk.pid, data)
        check(desk.poll() is None, "VARNOFTR still runs after the road")
    except Exception as e:  # noqa: BLE001
        check(False, "the road ended with %s: %s" % (type(e).__name__, e))
    finally:
        if failures and session.procs:
            print("Xvfb on %s %s" % (getattr(session, "display", "?"),
                                     "still runs" if session.procs[0].poll() is None else "has ended"), flush=True)
        if desk is not None:
            code = end(desk)
            print("VARNOFTR ended with %s" % code, flush=True)
        session.stop()
        if failures:
            for name in sorted(os.listdir(work)) + list(logs):
                path = os.path.join(work, name)
                if name.lower().endswith(".log") and os.path.isfile(path):
                    print("---- " + name)
                    with open(path, "rb") as f:
                        sys.stdout.write(f.read()[-4000:].decode("cp1255", "replace"))
        shutil.rmtree(work, ignore_errors=True)
    print("%d check(s) failed" % len(failures) if failures else "passed")
    return 1 if failures else 0


def main():
    return run_road("varno-atspi-", prepare, lambda pid, data: drive(pid))


if __name__ == "__main__":
    sys.exit(main())
