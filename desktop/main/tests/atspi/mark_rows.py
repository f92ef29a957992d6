#!/usr/bin/env python3
"""Marks rows of the real VARNOFTR's incoming list from outside, through the
accessibility interface as a screen reader does (a virtual display, the
session and accessibility buses), then presses the list's erase button and
answers its questions: the marked rows, and only they, leave the list and
its saved file.

usage: mark_rows.py <path of VARNOFTR>
Exit 0: passed; 1: failed; 77: a needed program is missing here (skipped).
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import drive_main_window as road  # noqa: E402  the session, the tree and the checks

check, wait_until, by_name, windows, walk, text_of = (road.check, road.wait_until, road.by_name, road.windows,
                                                      road.walk, road.text_of)
by_control = road.by_control

NAMES = ["ABC00001.PCF", "ABC00002.PCF", "ABC00003.PCF", "ABC00004.PCF"]
QUESTION = "האם למחוק מרשימת קבצים נכנסים את הקובץ"
TITLES = ["", "שם הקובץ", "תאריך", "שעה", "מצב", "גודל", "רשומות", "אורך", "ת.הורדה", "ש.הורדה", "הערות"]


def field(text):
    return text.replace("\\", "\\\\").replace("\t", "\\t")


def saved_list(rows, titles=TITLES):
    """A list file in the lists' saved form (FTPIN.DAT's titles unless others are given): the title row and the rows."""
    lines = ["VARNOGRID\t1\t%d\t%d" % (len(rows) + 1, len(titles))]
    for cells in [titles] + rows:
        lines.append("R\t\t" + "\t".join(field(c) for c in cells))
    lines.append("END\t%d" % (len(rows) + 1))
    return ("\r\n".join(lines) + "\r\n").encode("cp1255")


def rows_of(path):
    with open(path, "rb") as f:
        text = f.read().decode("cp1255")
    return [line.split("\t")[3] for line in text.split("\r\n") if line.startswith("R\t")][1:]


def prepare(work):
    data = os.path.join(work, "data")
    os.makedirs(os.path.join(data, "FTP"))
    with open(os.path.join(data, "VARNOFTR.INI"), "wb") as f:
        f.write(b"TRACE=1\r\n")
    rows = []
    for name in NAMES:
        rows.append([name + " M:12345", name, "14/12/26", "09:30", "הקובץ התקבל", "16", "", "", "", "", ""])
    with open(os.path.join(data, "FTPIN.DAT"), "wb") as f:
        f.write(saved_list(rows))
    line = ("MIFAL=12345,USER=ABC0001,VARNODIR=" + data + "/,DISTRIB=D:\\GUI\\,HDR=ABC,HOST=127.0.0.1,"
            "HOST2=127.0.0.1,HAFAZA=5,TDIRUT=10,SISMA=415096")
    return data, line


def question_windows(app):
    return [w for w in windows(app) if any(QUESTION in (n.name + text_of(n)) for n in walk(w))]


def drive(pid, data):
    import pyatspi

    app = wait_until(lambda: road.find_app(pyatspi, pid), 90, 0.5)
    if not check(app is not None, "VARNOFTR is on the accessibility bus"):
        return
    tables = wait_until(lambda: [t for t in by_control(app, "VsIn", "table") if t.queryTable().nRows == len(NAMES)],
                        60, 0.5)
    if not check(bool(tables), "the incoming list shows its four rows"):
        return
    table = tables[0].queryTable()
    # Rows 2 and 4 marked, as a screen reader marks them.
    for row in (1, 3):
        table.addRowSelection(row)
    check(wait_until(lambda: sorted(table.getSelectedRows()) == [1, 3], 10), "rows 2 and 4 show marked")

    erase = [b for b in by_name(app, "מחיקת קבצים", "push button")
             if b.description == "הסרת שמות של קבצים מהרשימה - ללא מחיקת הקבצים עצמם"]
    if not check(len(erase) == 1, "found the incoming list's erase button"):
        return
    road.press_and_go_on(erase[0])
    asked = []
    for _ in range(2):
        box = wait_until(lambda: question_windows(app), 30)
        if not check(bool(box), "a question for a marked row"):
            return
        text = " ".join(n.name + text_of(n) for n in walk(box[0]))
        asked += [name for name in NAMES if name in text]
        yes = by_name(box[0], "כן", "push button")
        if not check(len(yes) == 1, "the question's yes button reads in Hebrew"):
            return
        road.press_and_go_on(yes[0])
        wait_until(lambda: not any(w == box[0] for w in question_windows(app)), 30)
    check(asked == ["ABC00002.PCF", "ABC00004.PCF"], "asked for the marked rows in order: %r" % asked)
    check(bool(wait_until(lambda: table.nRows == 2, 30)), "the list shows two rows")
    saved = os.path.join(data, "FTPIN.DAT")
    check(bool(wait_until(lambda: rows_of(saved) == ["ABC00001.PCF", "ABC00003.PCF"], 30)),
          "FTPIN.DAT keeps the rows that were not marked")


def main():
    return road.run_road("varno-marks-", prepare, drive, ("data/FTPEVENT.LOG", "data/FTPSEND.LOG"))


if __name__ == "__main__":
    sys.exit(main())
