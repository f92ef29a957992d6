#pragma once
// What the feedback viewers' tests share: the application object, a data
// folder with a desktop on it under a fixed clock, and the bureau's files
// laid out by column as the payroll product writes them (definition files in
// code page 862, reports and feedback copies in CP1255).

#include "desktop/main/Desktop.h"
#include "desktop/main/tests/RecordingWindow.h"
#include "platform/Clock.h"
#include "platform/Cp1255.h"
#include "platform/DialogService.h"
#include "tests/fixtures/TempDir.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include <unistd.h>
#include <vector>

namespace varno::desktop::feedback::testing {

inline QApplication& app() {
    static int argc = 1;
    static char name[] = "feedback-test";
    static char* argv[] = {name, nullptr};
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

// CP1255 from UTF-8.
inline std::string cp(const char* utf8) { return platform::utf8ToCp1255(utf8); }

// Code page 862 from UTF-8 Hebrew (alef..tav are 0x80..0x9A), in the order given.
inline std::string dos(const char* utf8) {
    std::string out;
    for (unsigned char ch : platform::utf8ToCp1255(utf8))
        out += ch >= 0xE0 && ch <= 0xFA ? static_cast<char>(ch - 0xE0 + 0x80) : static_cast<char>(ch);
    return out;
}

// Code page 862 in visual order: as a left-to-right screen shows a Hebrew word.
inline std::string visual(const char* utf8) {
    std::string logical = dos(utf8);
    return std::string(logical.rbegin(), logical.rend());
}

// A line of `width` blanks with texts put at 1-based columns.
inline std::string at(int width, std::initializer_list<std::pair<int, std::string>> parts) {
    std::string line(static_cast<size_t>(width), ' ');
    for (const auto& [col, text] : parts) {
        if (line.size() < col - 1 + text.size())
            line.resize(col - 1 + text.size(), ' ');
        line.replace(static_cast<size_t>(col - 1), text.size(), text);
    }
    return line;
}

// Right-aligned in a field of `width`.
inline std::string ralign(const std::string& text, size_t width) {
    return text.size() >= width ? text.substr(text.size() - width) : std::string(width - text.size(), ' ') + text;
}

// A field-list line as the program writes it from a field file or the dictionary.
inline std::string listLine(char type, const std::string& length, const std::string& position, const std::string& name) {
    return "|" + std::string(49, ' ') + type + "  " + ralign(length, 3) + "   " + ralign(position, 3) + "  " +
           ralign(name, 15) + " ";
}

inline std::string crlf(std::initializer_list<std::string> lines) {
    std::string out;
    for (const std::string& line : lines)
        out += line + "\r\n";
    return out;
}

// ---- the bureau's definition files of the tests ----

// A name of a definition line: visual code page 862 in columns 65-78.
inline std::string defName(const char* utf8) { return ralign(visual(utf8), 14); }

// ERUA.DFN: a title, the heading line, and field lines of every family.
inline std::vector<std::string> definitionLines() {
    return {
        at(80, {{1, "ERUA= FIELD LIST"}}),
        at(80, {{1, "|"}, {10, "\x82\x85\x91"}, {17, visual("תוכן")}, {54, visual("אורך")}, {59, visual("מקום")},
                {65, defName("שם השדה")}}),
        at(80, {{1, "|"}, {17, "###"}, {51, "E"}, {54, "  3"}, {60, "  1"}, {65, defName("קוד ארוע")}}),
        at(80, {{1, "|"}, {51, "0"}, {54, "  4"}, {60, "  4"}, {65, defName("מפעל")}}),
        at(80, {{1, "|"}, {51, "0"}, {54, "  9"}, {60, "  8"}, {65, defName("מספר עובד") + "*"}}),
        at(80, {{1, "|"}, {11, "M"}, {51, "E"}, {54, "  5"}, {60, "100"}, {65, ralign("M FIELD", 14)}}),
        at(80, {{1, "|=7XX"}, {51, "E"}, {54, "  5"}, {60, "105"}, {65, ralign("7XX FIELD", 14)}}),
        at(80, {{1, "|"}, {51, "E"}, {54, "  1"}, {60, " 40"}, {65, defName("קוד עדכון")}}),
        at(80, {{1, "|=8XX"}, {51, "E"}, {54, "  3"}, {60, " 18"}, {65, ralign("SUB", 14)}}),
        at(80, {{1, "|"}, {9, "  5"}, {51, "E"}, {54, "  2"}, {60, "  8"}, {65, ralign("SPECIAL", 14)}}),
    };
}

// A line of SCRINFO.DAT.
inline std::string dictLine(const char* event, const char* number, const char* type, const char* place,
                            const std::string& name, const char* key = "") {
    return at(80, {{1, std::string("02") + event}, {8, number}, {21, type}, {37, place}, {42, name}, {57, key}});
}
inline std::string dictHeader(const char* event, const char* name) {
    return at(80, {{1, std::string("02") + event}, {8, "0000"}, {14, visual(name)}});
}

inline std::vector<std::string> dictionaryLines() {
    const auto n = [](const char* utf8) { return ralign(visual(utf8), 15); };
    return {
        dictHeader("108", "שכר"),
        dictLine("108", "0001", "E  ", "03005", n("גבוה")),
        dictLine("108", "0002", "E  ", "02005", n("נמוך")),
        dictHeader("214", "תשלום"),
        dictLine("214", "0001", "NU2", "02408", n("סכום"), "TASHLUM"),
        dictLine("214", "0002", "DD ", "03208", n("תאריך"), "TAARICH"),
        dictLine("214", "0003", "NU0", "04003", n("סמל"), "semel"),
        dictLine("214", "0004", "NU0", "04305", n("כמות"), "KAMUT"),
        dictLine("214", "0005", "TM ", "01707", n("שם")),
        dictLine("214", "0006", "E  ", "11009", n("בדיקה")),
        at(80, {{1, "02214"}, {6, "01"}, {8, "0007"}, {21, "E  "}, {37, "05005"}, {42, ralign("SUBLINE", 15)}}),
        dictHeader("300", "הפרשה"),
        dictLine("300", "0001", "D2 ", "02406", n("תוקף"), "GMARTOKE"),
        dictLine("444", "0001", "E  ", "01005", n("X")),
    };
}

// A line of a field file ($MEDA...FLD), 348 characters.
inline std::string fieldFileLine(const std::string& name, const char* length, const char* type, char flag,
                                 const char* occurrences, const char* position, const char* unused = "000",
                                 const char* first = "001") {
    return at(348, {{1, first}, {4, name}, {84, length}, {86, type}, {125, std::string(1, flag)},
                    {157, occurrences}, {290, position}, {346, unused}});
}

// A 123-character record with texts at positions.
inline std::string record(std::initializer_list<std::pair<int, std::string>> parts) { return at(123, parts); }

// ---- an intake report of the tests (CP1255) ----
// 214 taken, 214 erroneous, 300 taken, an "800" line of event 214 with "@"
// and Windows Hebrew letters, a "110" line of event 555, 214 with status "3",
// a 214 line of three fields, and the noise a report can hold.
inline std::string reportRecord(int index) {
    switch (index) {
    case 1:
        return record({{1, "214"}, {4, "1234"}, {8, "000012345"}, {17, "&AB"}, {24, "00012345"}, {32, "31122012"},
                       {40, "017"}, {43, "0004K"}});
    case 2:
        return record({{1, "214"}, {4, "1234"}, {8, "000054321"}, {24, "0000050}"}, {40, "1"}});
    case 3:
        return record({{1, "300"}, {4, "1234"}, {8, "000077777"}, {24, "122013"}});
    case 4:
        return record({{1, "800"}, {4, "1234"}, {8, "000011111"}, {17, "1214@@@"}, {24, "00000100"},
                       {37, "01022013"}, {45, "28022013"}, {60, "@" + cp("אב") + "@"}});
    case 5:
        return record({{1, "110"}, {4, "1234"}, {8, "0555"}});
    case 6:
        return record({{1, "214"}, {4, "1234"}, {8, "000099999"}});
    default:
        return record({{1, "214"}, {4, "1234"}});
    }
}

inline std::string reportLine(int index) {
    switch (index) {
    case 1:
        return reportRecord(1) + "^REF1 ^" + cp("כהן  משה") + "^1^";
    case 2:
        return reportRecord(2) + "^REF2^" + cp("לוי") + "^2^" + cp("~1שים לב -הודעה");
    case 3:
        return reportRecord(3) + "^REF3^" + cp("דוד") + "^1^";
    case 4:
        return reportRecord(4) + "^REF4^" + cp("שרה") + "^1^";
    case 5:
        return reportRecord(5) + "^REF5^x^2^~2";
    case 6:
        return reportRecord(6) + "^REF6^y^3^~3";
    default:
        return reportRecord(7) + "^REF7^z";
    }
}

inline std::string intakeReport() {
    return crlf({"FTP ABC12345-001,X", reportLine(1), "", reportLine(2), "no caret line", reportLine(3),
                 "ftp middle header", reportLine(4), reportLine(5), reportLine(6), reportLine(7)});
}

class FeedbackFixture : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        platform::setClock(&clock);
        std::filesystem::create_directories(dir.file("data"));
        std::filesystem::create_directories(dir.file("program"));
        desktop = std::make_unique<Desktop>();
        desktop->setWindow(&window);
        desktop->setDialogs(&dialogs);
        DesktopState& s = desktop->state;
        s.Varnodir = data();
        s.DLL_SubSystemPath = dir.file("program").string() + "/";
        s.Mifal = "01234";
        s.Hdr = "ABC";
        s.User = "ABC0001";
    }
    void TearDown() override {
        if (!oldPath.empty())
            setenv("PATH", oldPath.c_str(), 1);
        desktop.reset();
        platform::setClock(nullptr);
    }

    std::string data() const { return dir.file("data").string() + "/"; }
    std::string dataFile(const std::string& name) const { return dir.file("data/" + name).string(); }
    bool exists(const std::string& name) const { return std::filesystem::exists(dir.file("data/" + name)); }
    std::string read(const std::string& name) const { return fixtures::readOrEmpty(dir.file("data/" + name)); }
    void write(const std::string& name, const std::string& bytes) const { dir.write("data/" + name, bytes); }
    void writeProgram(const std::string& name, const std::string& bytes) const { dir.write("program/" + name, bytes); }

    // ERUA.DFN in REP (its folder spelt in lower case), SCRINFO.DAT in the
    // program folder, ZEMRO.INI naming the plants' folder, and the field files
    // of events 712 and 800/123 for plant 1234.
    void layOutDefinitions() {
        std::string dfn;
        for (const std::string& line : definitionLines())
            dfn += line + "\r\n";
        write("rep/ERUA.DFN", dfn);
        std::string dict;
        for (const std::string& line : dictionaryLines())
            dict += line + "\r\n";
        writeProgram("SCRINFO.DAT", dict);
        write("ZEMRO.INI", dir.file("plants").string() + "\\\r\n");
        dir.write("plants/1234/$meda712.fld",
                  crlf({"HEADER",
                        fieldFileLine(dos("סכום נטו:"), "08", "NU2", ' ', "01", "012"),
                        fieldFileLine(dos("תאריך"), "04", "DD ", '1', "01", "005"),
                        fieldFileLine("SKIPPED", "04", "E  ", '2', "01", "005"),
                        fieldFileLine("ABC", "04", "E  ", '3', "03", "020"),
                        fieldFileLine("NOT A FIELD", "04", "E  ", ' ', "01", "030", "000", "000"),
                        fieldFileLine("UNUSED", "04", "E  ", ' ', "01", "030", "001"),
                        fieldFileLine("NO LENGTH", "xx", "E  ", ' ', "01", "030"),
                        fieldFileLine("MONTH", "03", "D2 ", '4', "01", "030"),
                        fieldFileLine("AT ZERO", "04", "E  ", ' ', "01", "000")}));
        dir.write("plants/1234/$MED8123.FLD",
                  crlf({"HEADER", fieldFileLine(dos("סוג"), "02", "E  ", '2', "01", "020")}));
    }

    // The definitions, the report as the incoming list's opener chose it, and
    // the stand-in opener.
    void layOutReportToExport() {
        layOutDefinitions();
        write("FTP/REPORT.SHG", intakeReport());
        desktop->state.Intake_Report_Path = dataFile("FTP/REPORT.SHG");
        useStandInOpener();
    }

    // The desktop's opener: a stand-in xdg-open first on PATH that records its argument.
    void useStandInOpener() {
        openerLog = dir.file("opened.log").string();
        dir.write("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + openerLog + "'\n");
        std::filesystem::permissions(dir.file("bin/xdg-open"), std::filesystem::perms::owner_all);
        oldPath = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
        setenv("PATH", (dir.file("bin").string() + ":" + oldPath).c_str(), 1);
    }
    // The opener's arguments, one line per start. The opener runs detached:
    // its line is awaited up to `waitMs` (a test that expects none waits less).
    std::string opened(int waitMs = 20000, long lines = 1) const {
        std::string text;
        for (int waited = 0;; waited += 20) {
            text = fixtures::readOrEmpty(openerLog);
            if (std::count(text.begin(), text.end(), '\n') >= lines || waited >= waitMs)
                return text;
            ::usleep(20000);
        }
    }

    // The texts of the message boxes shown so far.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& shown : dialogs.shown())
            out.push_back(shown.title + "|" + shown.text);
        return out;
    }

    fixtures::TempDir dir{"feedback-test"};
    platform::ManualClock clock{QDateTime(QDate(2024, 3, 5), QTime(10, 0, 0))};
    platform::ScriptedDialogService dialogs;
    RecordingWindow window;
    std::unique_ptr<Desktop> desktop;
    std::string openerLog;
    std::string oldPath;
};

} // namespace varno::desktop::feedback::testing
