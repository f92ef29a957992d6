// The procedure's check of a name from a request file (CheckName) gives,
// for every name a clerk's file can carry and for the names it exists to
// stop, the answers of the check as it was first written: a loop of
// POSITION calls over the separators, wildcards, quote and the 31 control
// characters, kept here as the reference.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/interpreter/HistoryLog.h"
#include "engine/interpreter/Interpreter.h"
#include "engine/script/BuiltinScript.h"
#include "platform/Cp1255.h"
#include "tests/fixtures/FileNames.h"
#include "tests/fixtures/TempDir.h"

using varno::interp::HistoryLog;
using varno::interp::Interpreter;
using varno::interp::LineList;
using varno::fixtures::TempDir;

namespace {

const LineList kLoopCheck = {
    ":CheckName",
    "LET NameBad = 0",
    "LET Orech = LENGTH(%%ChkName%%)",
    "IF %%Orech%% = 0",
    "  LET NameBad = 1",
    "ENDIF",
    "IF \"#%%ChkName%%\" = \"#.\"",
    "  LET NameBad = 1",
    "ENDIF",
    "LET Pos = POSITION(/,%%ChkName%%)",
    "LET Orech = POSITION(\\,%%ChkName%%)",
    "LET Pos = Pos+Orech",
    "LET Orech = POSITION(:,%%ChkName%%)",
    "LET Pos = Pos+Orech",
    "LET Orech = POSITION(..,%%ChkName%%)",
    "LET Pos = Pos+Orech",
    "LET Orech = POSITION(*,%%ChkName%%)",
    "LET Pos = Pos+Orech",
    "LET Orech = POSITION(?,%%ChkName%%)",
    "LET Pos = Pos+Orech",
    "LET Orech = POSITION('',#%%ChkName%%#)",
    "LET Pos = Pos+Orech",
    "IF %%Pos%% > 0",
    "  LET NameBad = 1",
    "ENDIF",
    "FOR K = 1 TO 31",
    "  LET Ctl = \"\"//%%K%%//\"\"",
    "  LET Orech = POSITION(\"%%Ctl%%\",%%ChkName%%)",
    "  IF %%Orech%% > 0",
    "    LET NameBad = 1",
    "  ENDIF",
    "NEXT K",
    "RETURN",
};

// The procedure's numeric variables, declared as its start declares them.
LineList procedureNumbers() {
    LineList numbers;
    for (const std::string& line : varno::script::LoadBuiltinScript())
        if (line.rfind("NUMVARIABLE ", 0) == 0) numbers.push_back(line);
    return numbers;
}

// The procedure's own CheckName, from its label to its RETURN.
LineList procedureCheck() {
    const LineList all = varno::script::LoadBuiltinScript();
    LineList block;
    bool in = false;
    for (const std::string& line : all) {
        if (line == ":CheckName") in = true;
        if (!in) continue;
        block.push_back(line);
        if (line == "RETURN") break;
    }
    return block;
}

// NameBad for each name, read from a file as the procedure reads its
// request records, one answer a line.
std::string answers(const LineList& check, const std::vector<std::string>& names) {
    TempDir dir;
    std::string text;
    for (const std::string& name : names) text += name + "\r\n";
    dir.write("names.txt", text);
    HistoryLog log;
    log.setFileName(dir.file("VARNOFTP.History.txt").string());
    Interpreter interp(log);
    interp.AbortOnError = false;
    interp.setWords({dir.file("VARNOFTP").string(), {}});
    LineList script = procedureNumbers();
    script.insert(script.end(), {
        "OUTPUTOPEN 9 \"" + dir.file("answers.txt").string() + "\"",
        "INPUTOPEN 6 \"" + dir.file("names.txt").string() + "\"",
        ":Next",
        "INPUTREAD 6 FileName",
        "IF NOT success",
        "  GOTO Done",
        "ENDIF",
        "LET ChkName = \"\"%%FileName%%\"\"",
        "GOSUB CheckName",
        "OUTPUTWRITE 9 \"%%NameBad%%\"",
        "GOTO Next",
    });
    script.insert(script.end(), check.begin(), check.end());
    script.insert(script.end(), {":Done", "INPUTCLOSE 6", "OUTPUTCLOSE 9"});
    interp.ExecuteScript(script);
    return dir.read("answers.txt");
}

}  // namespace

TEST(NameCheck, GivesTheLoopsAnswersForEveryName) {
    static int argc = 1;
    static char program[] = "name-check-test";
    static char* argv[] = {program, nullptr};
    static QCoreApplication app(argc, argv);
    const LineList check = procedureCheck();
    ASSERT_GE(check.size(), 2u);
    EXPECT_LT(check.size(), 5u) << "the check is one lookup, not a loop";

    std::vector<std::string> names;
    for (const auto& row : varno::fixtures::fileNameCases()) {
        const std::string name = varno::platform::utf8ToCp1255(row.name);
        // A record is one line: a name with a line end cannot come in one.
        if (name.find_first_of("\r\n") != std::string::npos) continue;
        names.push_back(name);
    }
    // What the check exists to stop, and names near them that pass.
    for (const char* name :
         {"", ".", "..", "...", "a.", ".a", "a..b", "../x", "a/b", "a//b", "/", "a\\b", "C:x", "x:", "*.PCK", "a?b",
          "a\"b", "\"", "a''b", "a'b", "'", "x\x01y", "x\x1fy", "x\ty", "x\x7fy", "PAY (2).TXT", "a%b", "%%NameBad%%",
          "a,b", "a)b", "a(b", "x//65//y", "[DATE:YYYY]", "\xf9\xeb\xf8.TXT", "TST12345.PCF.PCK"})
        names.push_back(name);

    const std::string expected = answers(kLoopCheck, names);
    const std::string got = answers(check, names);
    ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), static_cast<long>(names.size())) << expected;
    // Line by line, so that a difference names its name.
    std::size_t e = 0, g = 0;
    for (const std::string& name : names) {
        const std::size_t eEnd = expected.find("\r\n", e), gEnd = got.find("\r\n", g);
        ASSERT_NE(gEnd, std::string::npos) << got;
        EXPECT_EQ(got.substr(g, gEnd - g), expected.substr(e, eEnd - e)) << "name: " << name;
        e = eEnd + 2;
        g = gEnd + 2;
    }
}
