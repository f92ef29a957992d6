// The line rules, the command table, the history log, substitution and the
// script passes, tested on the classes themselves.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <cstdint>
#include <map>

#include "engine/ftp/Scrambler.h"
#include "engine/interpreter/CommandTable.h"
#include "engine/interpreter/EditorText.h"
#include "engine/interpreter/HistoryLog.h"
#include "engine/interpreter/Interpreter.h"
#include "engine/interpreter/ScriptLoader.h"
#include "engine/interpreter/Substitution.h"
#include "engine/interpreter/tests/TestApp.h"
#include "tests/fixtures/TempDir.h"

#include <QElapsedTimer>
#include <QTimer>

using namespace varno::interp;
using varno::fixtures::TempDir;

namespace {

std::string commandOf(std::string_view line) {
    const CommandEntry* e = FindCommand(line);
    return e ? std::string(e->keyword) : std::string("<none>");
}

// Runs a script in an interpreter of its own and returns the history lines.
struct ScriptRun {
    TempDir dir;
    HistoryLog log;
    Interpreter interp{log};
    explicit ScriptRun(bool abortOnError = true) {
        log.setFileName(dir.file("VARNOFTP.History.txt").string());
        interp.AbortOnError = abortOnError;
        interp.setWords({dir.file("VARNOFTP").string(), {}});
    }
    std::string history() {
        try {
            return dir.read("VARNOFTP.History.txt");
        } catch (const std::exception&) {
            return {};
        }
    }
};

}  // namespace

TEST(CommandTable, HasEveryKeywordInTestOrder) {
    std::size_t count = 0;
    const CommandEntry* table = commandTable(count);
    ASSERT_EQ(count, 195u);
    EXPECT_EQ(table[0].keyword, "HOST=");
    EXPECT_EQ(table[194].keyword, "ENDSCRIPT");
    EXPECT_EQ(table[63].keyword, "HOSTTZDIFF ");
    EXPECT_EQ(table[90].keyword, "ELSE");
}

TEST(CommandTable, FirstMatchingPrefixWins) {
    const std::pair<const char*, const char*> cases[] = {
        {"host=ftp.example", "HOST="},
        {"GETIFNEWER a b", "GETIFNEWER "},
        {"GETIFNEW a b", "GETIFNEW "},
        {"ZIPPASSWORD x", "ZIPPASSWORD "},
        {"ZIPFILE x", "ZIP"},
        {"ElseWhere", "ELSE"},
        {"DIALUP", "DIAL"},
        {"DIALLOGINUSER=x", "DIALLOGINUSER="},
        {"INPUTREAD 1 X", "INPUTREAD "},
        {"INPUT x", "INPUT "},
        {"HTTPGETDATE x", "HTTPGETDATE"},
        {"HTTPGET x", "HTTPGET"},
        {"LOGOUT", "<none>"},
        {"LOG x", "LOG "},
        {"GETTREENEW a", "GETTREENEW"},  // "GETTREE " needs its blank
        {"Name=value", "<none>"},
        {"ENDSCRIPT", "ENDSCRIPT"},
    };
    for (const auto& [line, keyword] : cases) EXPECT_EQ(commandOf(line), keyword) << line;
}

// The look-up goes by the line's first letter: for every keyword, in any
// case and whatever follows it, it must give the entry a walk through the
// whole table in its order gives.
TEST(CommandTable, EveryKeywordFindsTheFirstEntryItStartsWith) {
    std::size_t count = 0;
    const CommandEntry* table = commandTable(count);
    const auto firstInOrder = [&](std::string_view line) -> const CommandEntry* {
        const std::string upper = upperAscii(line);
        for (std::size_t i = 0; i < count; ++i)
            if (std::string_view(upper).starts_with(table[i].keyword)) return &table[i];
        return nullptr;
    };
    for (std::size_t i = 0; i < count; ++i) {
        const std::string keyword(table[i].keyword);
        for (const std::string& line : {keyword, keyword + "x y", LowerAscii(keyword) + " 1", keyword.substr(0, 1)})
            EXPECT_EQ(FindCommand(line), firstInOrder(line)) << line;
    }
    for (const char* line : {"", " LOG x", "\xE0LOG", "1LOG", ";LOG x", "#include x"})
        EXPECT_EQ(FindCommand(line), firstInOrder(line)) << line;
}

TEST(CommandTable, EchoExemptAndHiddenLines) {
    EXPECT_FALSE(FindCommand("PASSWORD=x")->echo);
    EXPECT_EQ(FindCommand("PASSWORD=x")->hiddenLine, " Password <hidden>");
    EXPECT_FALSE(FindCommand("IF success")->echo);
    EXPECT_FALSE(FindCommand("GOTO :a")->echo);
    EXPECT_TRUE(FindCommand("LOG a")->echo);
    EXPECT_EQ(FindCommand("RECVPASSWORD x")->hiddenLine, " RecvPassword <hidden>");
}

TEST(LineRules, FoldEquals) {
    const std::pair<const char*, const char*> cases[] = {
        {"  host = ftp.x  ", "host=ftp.x"},
        {"host =ftp.x", "host=ftp.x"},
        {"host= ftp.x", "host= ftp.x"},
        {"LET A = 1", "LET A = 1"},  // the first blank follows LET
        {"LOG a = b", "LOG a = b"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(Interpreter::FoldEquals(in), out) << in;
}

TEST(HistoryLog, LineFormsAndSwitches) {
    TempDir dir;
    HistoryLog log;
    log.setFileName(dir.file("h.txt").string());
    log.LogMessage(LogExecution, "   ---> Ending Script.");
    log.WriteHistoryLine(0, "STATUS: Connected");
    log.WriteHistoryLine(0, "Status: Connected");
    log.WriteHistoryLine(2, "");
    log.SkipCommandLog = true;
    log.LogMessage(LogCommand, " REMOTE-CD x");
    log.LogMessage(LogError, "errors always pass");
    log.flush();
    EXPECT_EQ(dir.read("h.txt"),
              "            |---> Ending Script.\r\n"
              "STATUS: Connected\r\n"
              "            |Status: Connected\r\n"
              "            |errors always pass\r\n");
}

TEST(HistoryLog, WindowKeepsTheLastFourHundredLines) {
    HistoryLog log;
    for (int i = 1; i <= 450; ++i) log.LogMessage(LogError, "line " + std::to_string(i));
    ASSERT_EQ(log.windowLines().size(), 400u);
    EXPECT_EQ(log.windowLines().front(), "            |line 51");
    EXPECT_EQ(log.windowLines().back(), "            |line 450");
}

TEST(HistoryLog, AnUnwritableFileSilencesTheHistoryButNotTheWindow) {
    HistoryLog log;
    log.setFileName("/nonexistent-folder/for/sure/h.txt");
    log.LogMessage(LogError, "lost");
    EXPECT_TRUE(log.HistoryOff);
    log.LogMessage(LogError, "shown");
    EXPECT_EQ(log.windowLines().back(), "            |shown");
}

TEST(HistoryLog, SkipLoggingDeletesTheFile) {
    TempDir dir;
    HistoryLog log;
    log.setFileName(dir.file("h.txt").string());
    log.LogMessage(LogError, "x");
    log.skipLogging();
    log.LogMessage(LogError, "y");
    EXPECT_FALSE(std::filesystem::exists(dir.file("h.txt")));
    EXPECT_EQ(log.windowLines().back(), "            |y");
}

TEST(HistoryLog, SecretsNeverReachTheFileOrTheWindow) {
    TempDir dir;
    HistoryLog log;
    log.setFileName(dir.file("h.txt").string());
    log.addSecret("s3cret");
    log.addSecret("s3cret-longer");
    log.addSecret("ab");  // short: hidden only as a word of its own
    log.LogMessage(LogCommand, " ENCRYPTFILE x s3cret-longer and s3cret ab about=ab");
    log.WriteHistoryLine(0, "SENT: PASS s3cret");
    log.flush();
    EXPECT_EQ(dir.read("h.txt"),
              "            |ENCRYPTFILE x <hidden> and <hidden> <hidden> about=<hidden>\r\n"
              "SENT: PASS <hidden>\r\n");
    EXPECT_EQ(log.windowLines().back(), "            |ENCRYPTFILE x <hidden> and <hidden> <hidden> about=<hidden>");
}

TEST(Substitution, Tokens) {
    TParser numbers;
    Variables vars(numbers);
    vars.SetVariable("Name", "value");
    vars.SetVariable("FILE_3", "third");
    vars.SetVariable("LET Spaced", "x");
    vars.SetNumericVariable("I", 3);
    vars.SetNumericVariable("R", 2.5);
    vars.SetVariable("Q", "%%I%%]");
    const std::pair<const char*, const char*> cases[] = {
        {"a %%name%% b", "a value b"},
        {"%%  NAME  %%", "value"},
        {"%%FILE_[%%I%%]%%", "third"},
        {"%%FILE_[%%J%%]%%", ""},
        {"[%%I%%]", "3"},
        {"%%R%%", "2.5"},
        {"%%unset%%", ""},
        {"%%spaced%%", "x"},
        {"a %%b c", "a  c"},
        {"d [%%ef g", "d  g"},
        {"no tokens", "no tokens"},
        // A value that ends a bracket token begun before it.
        {"ab[[%%Q%%]", "ab3"},
    };
    for (const auto& [in, out] : cases) {
        std::string line = in;
        SubstituteVariables(line, vars);
        EXPECT_EQ(line, out) << in;
    }
}

TEST(Substitution, AValueThatHoldsItsOwnTokenIsRefused) {
    TParser numbers;
    Variables vars(numbers);
    vars.SetVariable("A", "x%%A%%");
    vars.SetVariable("B", "%%C%%");
    vars.SetVariable("C", "%%B%%");
    for (const char* in : {"%%A%%", "%%B%%"}) {
        std::string line = in;
        EXPECT_THROW(SubstituteVariables(line, vars), SubstitutionLoop) << in;
    }
}

TEST(Substitution, ALongValueOrOneUsedTwiceIsNoSelfReference) {
    TParser numbers;
    Variables vars(numbers);
    const std::string big(10 * 1024 * 1024, 'x');
    vars.SetVariable("BIG", big);
    vars.SetVariable("A", "%%B%%");
    vars.SetVariable("B", "y");
    std::string line = "SAVETOFILE big.txt %%BIG%%";
    SubstituteVariables(line, vars);
    EXPECT_EQ(line, "SAVETOFILE big.txt " + big);
    line = "%%A%%-%%A%%-[%%B%%]";
    SubstituteVariables(line, vars);
    EXPECT_EQ(line, "y-y-y");
}

TEST(Editor, TheTextComesBackWithCrLfAfterEveryLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "\r\n"},
        {"one", "one\r\n"},
        {"one\rtwo", "one\r\ntwo\r\n"},
        {"one\ntwo\n", "one\r\ntwo\r\n\r\n"},
        {"one\r\ntwo", "one\r\ntwo\r\n"},
        {"a\r\rb", "a\r\n\r\nb\r\n"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(EditorText(text), expected) << text;
}

TEST(Variables, NamesWithoutCaseAndEmptyValues) {
    TParser numbers;
    Variables vars(numbers);
    vars.SetVariable("Alpha", "1");
    EXPECT_EQ(vars.GetVariable("ALPHA"), "1");
    vars.SetVariable("alpha", "");
    EXPECT_EQ(vars.GetVariable("Alpha"), "");
    vars.SetVariable("A=B", "refused");
    EXPECT_EQ(vars.GetVariable("A=B"), "");
    vars.SetNumericVariable("Count", 7);
    EXPECT_TRUE(vars.IsNumericVariable("COUNT"));
    EXPECT_EQ(vars.GetVariable("REMOTENUMBER"), "7");
    EXPECT_EQ(vars.ValueText("count"), "7");
}

// The flat name table against a plain map: names set, replaced, removed and
// set again, through growth and the reuse of removed places, always find
// what was set last, whatever the case they are asked in.
TEST(Variables, NameTableKeepsEveryNameThroughRemovalsAndGrowth) {
    NameTable table;
    std::map<std::string, std::string> expected;  // by the lower-cased name
    const auto lower = [](std::string text) {
        for (char& c : text)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        return text;
    };
    std::uint32_t seed = 12345;
    const auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (int step = 0; step < 60000; ++step) {
        const unsigned n = (next() >> 8) % 5000;
        std::string name = (next() & 0x100 ? "RemoteFiles_" : "remotefiles_") + std::to_string(n);
        switch ((next() >> 16) % 4) {
        case 0:
            table.erase(name);
            expected.erase(lower(name));
            break;
        default: {
            const std::string value = "v" + std::to_string(step);
            table.set(name, value);
            expected[lower(name)] = value;
        }
        }
        if (step == 30000) table.reserve(20000);
    }
    const std::string longName(20000, 'N');
    for (int round = 0; round < 20; ++round) {
        table.set(longName, "long");
        table.set(longName + "2", "longer");
        table.erase(longName);
    }
    EXPECT_EQ(table.find(longName), nullptr);
    EXPECT_EQ(*table.find(longName + "2"), "longer");
    table.erase(longName + "2");
    EXPECT_EQ(table.size(), expected.size());
    for (unsigned n = 0; n < 5000; ++n) {
        const std::string name = "REMOTEFILES_" + std::to_string(n);
        const std::string_view* value = table.find(name);
        const auto it = expected.find(lower(name));
        ASSERT_EQ(value != nullptr, it != expected.end()) << name;
        if (value) {
            EXPECT_EQ(*value, it->second) << name;
        }
    }
    table.clear();
    EXPECT_EQ(table.find("remotefiles_1"), nullptr);
    table.set("after", "clear");
    EXPECT_EQ(*table.find("AFTER"), "clear");
}

// Values lie in the table's store: a value replaced again and again, by
// long texts and by a copy of itself, reads right through every packing of
// the store, and so do the names and values beside it.
TEST(Variables, NameTableKeepsValuesThroughReplacement) {
    NameTable table;
    for (int i = 0; i < 100; ++i) table.set("still_" + std::to_string(i), "value " + std::to_string(i));
    std::string last;
    for (int round = 0; round < 3000; ++round) {
        last = std::string(static_cast<std::size_t>(round % 40000 + round), static_cast<char>('a' + round % 26));
        table.set("Growing", last);
        table.set("growing", *table.find("GROWING"));  // a view of its own value
        if (round % 7 == 0) table.erase("growing");
    }
    ASSERT_NE(table.find("growing"), nullptr);
    EXPECT_EQ(*table.find("growing"), last);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(*table.find("STILL_" + std::to_string(i)), "value " + std::to_string(i));
    table.set("empty", "");
    ASSERT_NE(table.find("empty"), nullptr);
    EXPECT_EQ(*table.find("empty"), "");
}

TEST(ScriptLoader, LoadTrimsTheTextAndSplitsAtEveryLineEnd) {
    const LineList lines = LoadScriptText("  \r\nZST\rLOG a\r\n  LOG b  \nEND   \x1A");
    EXPECT_EQ(lines, (LineList{"ZST", "LOG a", "  LOG b  ", "END"}));
}

TEST(ScriptLoader, LabelIndex) {
    const LineList list{"ZST", "  :Start  ", ":Other ; comment", ":start", ":Other"};
    const LabelIndex index(list);
    EXPECT_EQ(index.find("start"), 1);
    EXPECT_EQ(index.find(":START"), 1);
    EXPECT_EQ(index.find("other"), 4);
    EXPECT_EQ(index.find("missing"), -1);
}

TEST(ScriptLoader, MarkedParts) {
    const std::string hex = varno::ftp::EncodeStoredPassword("pool-pass", "m.quintel");
    LineList list{"Password=\xFF" + hex + "\xFF", "LOG \xFF only one marker", "x\xFFZZ\xFFy"};
    std::vector<std::string> plain;
    DecipherMarkedLines(list, 0, "m.quintel", &plain);
    EXPECT_EQ(list[0], "Password=pool-pass");
    EXPECT_EQ(list[1], "LOG \xFF only one marker");
    // A part the decoder refuses goes through the mirror alphabet instead.
    EXPECT_EQ(list[2], "x" + MirrorAlphabetText("ZZ") + "y");
    EXPECT_EQ(plain.size(), 2u);
}

TEST(ScriptLoader, IncludesAndTheirFailures) {
    TempDir dir;
    dir.write("Scripts/sub.inc", "LOG sub\r\n");
    dir.write("self.inc", "#INCLUDE self.inc\r\n");
    IncludeContext ctx{dir.path().string(), {}, 0};
    LineList list{"ZST", "#include SUB.INC", "#INCLUDE none.inc", "#INCLUDE %%X%%.inc", "#INCLUDE"};
    ExpandIncludes(list, ctx);
    EXPECT_EQ(list, (LineList{"ZST", "; Included file sub.inc...", "LOG sub",
                              "Message \"File none.inc not found!!\"", "; !! Included file none.inc not found !!",
                              "#INCLUDE %%X%%.inc", "#INCLUDE"}));

    // A file that includes itself stops at the guard instead of growing for ever.
    LineList cycle{"#INCLUDE self.inc"};
    IncludeContext ctx2{dir.path().string(), {}, 0};
    ExpandIncludes(cycle, ctx2);
    EXPECT_LT(cycle.size(), 2100u);
    EXPECT_NE(cycle.back().find("too many includes"), std::string::npos);
}

TEST(LineLoop, UnknownLinesPassQuietly) {
    ScriptRun run;
    run.interp.ExecuteScript({"ZST", "just words", "RECVHOST x"});
    EXPECT_EQ(run.interp.SuccessFlag, 1);
    EXPECT_EQ(run.history(), "            |RECVHOST x\r\n");
    EXPECT_EQ(run.interp.vars().GetVariable("RECVHOST"), "x");
}

TEST(LineLoop, WaitForFileEndsOnCancel) {
    varno::interp::testing::app();
    ScriptRun run;
    QTimer::singleShot(300, [&run] { run.interp.StopRequested = true; });
    QElapsedTimer clock;
    clock.start();
    run.interp.ExecuteScript({"ZST", "WAITFORFILE never-there.*", "LOG \"not after Cancel\""});
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_NE(run.history().find("|---> Waiting for the file \""), std::string::npos) << run.history();
    EXPECT_EQ(run.history().find("not after Cancel"), std::string::npos) << run.history();
}

TEST(LineLoop, WithoutAbortOnErrorAnExceptionIsLoggedAndTheRunGoesOn) {
    ScriptRun run(false);
    run.interp.ExecuteScript({"NUMVARIABLE N", "LET N = 5", "LET N = 1/0", "LOG \"N=%%N%%\""});
    EXPECT_EQ(run.history(),
              "            |NUMVARIABLE N\r\n"
              "            |LET N = 5\r\n"
              "            |LET N = 1/0\r\n"
              "            |---> Error: Floating point division by zero\r\n"
              "            |LOG \"N=5\"\r\n"
              "            |N=5\r\n");
}

TEST(LineLoop, WithAbortOnErrorTheExceptionLeavesTheRun) {
    ScriptRun run(true);
    EXPECT_THROW(run.interp.ExecuteScript({"NUMVARIABLE N", "LET N = 1/0", "LOG never"}), std::exception);
}

TEST(LineLoop, EndScriptAndTheLastLine) {
    ScriptRun run;
    run.interp.ExecuteScript({"LOG one", "ENDSCRIPT", "LOG never"});
    EXPECT_EQ(run.history(),
              "            |LOG one\r\n            |one\r\n            |ENDSCRIPT\r\n            |---> Ending Script.\r\n");
    ScriptRun last;
    last.interp.ExecuteScript({"ZST", "LOG last"});
    EXPECT_NE(last.history().find("|last\r\n"), std::string::npos);
}

// Lines run again see the values of the moment, a list an INCLUDE changed
// runs its new lines, and the next script runs its own lines.
TEST(LineLoop, LinesRunAgainAndListsThatChange) {
    ScriptRun run;
    run.dir.write("Scripts/sub.inc", "LOG from-sub\r\n");
    run.interp.setIncludeContext({run.dir.path().string(), {}, 0});
    run.interp.ExecuteScript({"NUMVARIABLE N", ":Top", "LET N = N+1", "LET T = \"%%T%%%%N%%\"", "IF %%N%% > 2",
                              "  GOTO End", "ENDIF", "#INCLUDE sub.inc", "GOTO Top", ":End", "LOG \"N=%%N%% T=%%T%%\""});
    const std::string history = run.history();
    EXPECT_NE(history.find("|N=3 T=123\r\n"), std::string::npos) << history;
    std::size_t included = 0;
    for (std::size_t p = history.find("|from-sub\r\n"); p != std::string::npos; p = history.find("|from-sub\r\n", p + 1))
        ++included;
    EXPECT_EQ(included, 2u) << history;

    run.interp.ExecuteScript({"LET T = first", "LOG \"T=%%T%%\""});
    run.interp.ExecuteScript({"LET T = second", "LOG \"U=%%T%%\""});
    EXPECT_EQ(run.interp.vars().GetVariable("T"), "second");
    EXPECT_NE(run.history().find("|U=second\r\n"), std::string::npos) << run.history();
}

TEST(LineLoop, CommentsAndLabelsAfterSubstitutionDoNotRun) {
    ScriptRun run;
    run.interp.vars().SetVariable("C", ";REMOTE-CD x");
    run.interp.vars().SetVariable("L", ":REMOTE-CD x");
    run.interp.ExecuteScript({"%%C%%", "%%L%%", "   ", "   ; REMOTE-CD"});
    EXPECT_EQ(run.history(), "");
    EXPECT_EQ(run.interp.SuccessFlag, 1);
}

// The new line token is one whatever the case of its letters, next to others.
TEST(LineLoop, TheNewLineTokenIsFoundInAnyCase) {
    ScriptRun run;
    run.interp.ExecuteScript({"LET A = x%%NewLine%%y", "LET B = w%%NEWLINE%%w", "LET C = W%%newline%%%%NewLine%%W"});
    EXPECT_EQ(run.interp.vars().GetVariable("A"), "x\ry");
    EXPECT_EQ(run.interp.vars().GetVariable("B"), "w\rw");
    EXPECT_EQ(run.interp.vars().GetVariable("C"), "W\r\rW");
}

// A line read from a file is data: it goes into a line once, through every
// pass of the line (tokens, functions, character codes, date tokens) and
// through every copy made of it, and comes out as it was read. A value the
// script itself made keeps the language's rescan.
TEST(LineLoop, ALineReadFromAFileIsDataThroughEveryPassAndEveryCopy) {
    ScriptRun run;
    const std::vector<std::string> lines = {
        "%%Hidden%%",
        "[%%Hidden%%] and %%Hidden%%",
        "a,b,c",
        "local-filesize(in.txt)",
        "LENGTH(abc) POSITION(a,abc) UPPER(x) getfilename(a/b) MONTH(01/02/2026)",
        "//65// and //066//",
        "[DATE:yyyy] [TIME:hh]",
        "x%%Y and %%NewLine%%",
    };
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    run.dir.write("in.txt", text);
    run.interp.vars().SetVariable("Indirect", "%%Hidden%%");
    std::vector<std::string> script = {"LET Hidden = top-word", "INPUTOPEN 1 \"" + run.dir.file("in.txt").string() + "\"",
                                       "OUTPUTOPEN 2 \"" + run.dir.file("out.txt").string() + "\""};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        script.push_back("INPUTREAD 1 Rec");
        script.push_back("LET Copy = \"\"%%Rec%%\"\"");
        script.push_back("LET Part = SUBSTR(%%Copy%%,1,200)");
        script.push_back("OUTPUTWRITE 2 \"%%Part%%|%%Copy%%\"");
    }
    script.push_back("OUTPUTWRITE 2 \"%%Indirect%%\"");
    script.push_back("OUTPUTCLOSE 2");
    run.interp.ExecuteScript(script);
    std::string expected;
    for (const std::string& l : lines) expected += l + "|" + l + "\r\n";
    expected += "top-word\r\n";
    EXPECT_EQ(run.dir.read("out.txt"), expected) << run.history();
}

// A line the disk had no room for: the write fails, and so does the close
// of the file, so a script that checks only the close still sees it.
TEST(LineLoop, AWriteTheDiskRefusedFailsItsCloseToo) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    ScriptRun run;
    run.interp.ExecuteScript({"OUTPUTOPEN 9 /dev/full"});
    ASSERT_EQ(run.interp.SuccessFlag, 1) << run.history();
    run.interp.ExecuteScript({"OUTPUTWRITE 9 \"a line\""});
    EXPECT_EQ(run.interp.SuccessFlag, 0);
    run.interp.ExecuteScript({"OUTPUTCLOSE 9"});
    EXPECT_EQ(run.interp.SuccessFlag, 0) << run.history();
}

TEST(LineLoop, LetLeavesTheSuccessFlagAlone) {
    ScriptRun run;
    run.interp.SuccessFlag = 0;
    run.interp.ExecuteScript({"LET A = 1", "LOG x"});
    EXPECT_EQ(run.interp.SuccessFlag, 0);
}

TEST(LineLoop, RunStartVariables) {
    ScriptRun run;
    run.interp.setWords({run.dir.file("VARNOFTP").string(), {"A", "/hide", "B"}});
    run.interp.ExecuteScript({"ZST"});
    Variables& v = run.interp.vars();
    EXPECT_EQ(v.GetVariable("ParamCount"), "2");
    EXPECT_EQ(v.GetVariable("Param2"), "B");
    EXPECT_EQ(v.GetVariable("NewLine"), "\r");
    EXPECT_EQ(v.GetVariable("ScriptDir"), run.dir.path().string());
    EXPECT_EQ(v.GetVariable("REMOTENUMBER"), "0");
    EXPECT_TRUE(v.IsNumericVariable("NUMLOCALFILES"));
    EXPECT_FALSE(v.GetVariable("LOCALIP").empty());
}

TEST(LineLoop, TheLocalAddressCanComeFromTheHooks) {
    ScriptRun run;
    EngineHooks hooks;
    hooks.localAddress = [] { return htonl(0xC0000207); };  // 192.0.2.7
    run.interp.setHooks(std::move(hooks));
    run.interp.ExecuteScript({"ZST"});
    EXPECT_EQ(run.interp.vars().GetVariable("LOCALIP"), "192.0.2.7");
    // HANGUP reads it again.
    run.interp.ExecuteScript({"LET LOCALIP = \"x\"", "HANGUP"});
    EXPECT_EQ(run.interp.vars().GetVariable("LOCALIP"), "192.0.2.7");
    run.interp.ExecuteScript({"LET LOCALIP = \"x\""});
    EXPECT_EQ(run.interp.vars().GetVariable("LOCALIP"), "x");
}

TEST(Conditions, Table) {
    ScriptRun run;
    run.interp.vars().SetVariable("EMPTY", "");
    const std::pair<const char*, bool> cases[] = {
        {"3 != 0", true},      {"0 != 0", false},        {"10 > 9", true},      {"10 <= 9", false},
        {"\"b\" > \"a\"", true}, {"\"B\" > \"a\"", false}, {"abc", false},        {"\"\"", true},
        {"a=a then", true},    {"a=a THEN", true},       {"success", true},     {"not success", false},
        {"success = success", true}, {"not success < not success", false}, {"dialconnected", true},
        {"win2000", false},    {"not connected", true},  {"-5 < 3", true},
        // an operator inside a quoted text or a function's argument is data
        {"\"#a=b\" = \"#END\"", false}, {"\"#a=b\" = \"#a=b\"", true}, {"\"#x<y\" != \"#x\"", true},
        {"local-exists(a=b (2).TXT)", false}, {"not local-exists(a=b (2).TXT) = not local-exists(c)", true},
        // sizes of 2 GiB and more are whole numbers
        {"4294967297 > 2147483649", true}, {"2147483649 < 4", false}, {"9000000000 = 9000000000", true},
    };
    for (const auto& [cond, expected] : cases) EXPECT_EQ(run.interp.EvaluateCondition(cond), expected) << cond;
    EXPECT_THROW(run.interp.EvaluateCondition("1 = \"a\""), std::runtime_error);
    EXPECT_THROW(run.interp.EvaluateCondition("5"), std::invalid_argument);  // a lone integer has no right side
}

TEST(CipherCommands, AFileThatIsNotThereIsAFailure) {
    ScriptRun run;
    const std::string missing = run.dir.file("missing.zip").string();
    run.interp.ExecuteScript({"ENCRYPTPASSWORD pw", "ENCRYPTFILE " + missing});
    EXPECT_EQ(run.interp.SuccessFlag, 0);
    EXPECT_NE(run.history().find("|---> Error: During ENCRYPTFILE: No file matches " + missing + "\r\n"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(missing + ".rc4"));
}

TEST(CipherCommands, DecryptingANameWithoutExtensionKeepsTheInput) {
    ScriptRun run;
    run.dir.write("PLAIN", "data");
    const std::string name = run.dir.file("PLAIN").string();
    run.interp.ExecuteScript({"ENCRYPTPASSWORD pw", "DECRYPTFILE " + name});
    EXPECT_EQ(run.interp.SuccessFlag, 0);
    EXPECT_EQ(run.dir.read("PLAIN"), "data");
}

TEST(Processes, CommandLineWords) {
    using Words = std::vector<std::string>;
    EXPECT_EQ(SplitCommandLine("prog a  b"), (Words{"prog", "a", "b"}));
    EXPECT_EQ(SplitCommandLine("\"C:\\Program Files\\x.exe\" \"one two\" three"),
              (Words{"C:\\Program Files\\x.exe", "one two", "three"}));
    EXPECT_EQ(SplitCommandLine("a \"\" b"), (Words{"a", "", "b"}));
    EXPECT_EQ(SplitCommandLine("   "), Words{});
}

// ZIP names its archive with the extension ".zip" whatever PREPAREZIP said;
// ENCRYPTFILE and ADDTOZIP find it in any case, and a file the script names
// goes into an archive under the name as the script wrote it.
TEST(ZipCommands, TheArchiveIsAlwaysDotZipAndFoundInAnyCase) {
    // LOCAL-CD moves the whole process: back where it was afterwards.
    struct Back {
        std::filesystem::path was = std::filesystem::current_path();
        ~Back() { std::filesystem::current_path(was); }
    } back;
    const struct {
        const char* prepared;
        const char* written;
    } cases[] = {{"PACK.ZIP", "PACK.zip"}, {"pack.zip", "pack.zip"}, {"PACK.PCK", "PACK.zip"}, {"PACK", "PACK.zip"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prepared);
        ScriptRun run;
        run.dir.write("DATA.TXT", "payroll data");
        const std::string dir = run.dir.path().string();
        run.interp.ExecuteScript({"LOCAL-CD \"" + dir + "\"", std::string("PREPAREZIP \"") + c.prepared + "\"",
                                  "ADDTOZIP DATA.TXT", "ZIP", "ENCRYPTPASSWORD pw",
                                  std::string("ENCRYPTFILE \"") + c.prepared + "\""});
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(run.dir.path()))
            if (e.path().filename() != "VARNOFTP.History.txt") names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        const std::string written = c.written;
        // The cipher finds the archive only where the script's name is the archive's.
        const bool sameName = std::string(c.prepared).size() == written.size() &&
                              std::equal(written.begin(), written.end(), c.prepared, [](char a, char b) {
                                  return std::toupper(static_cast<unsigned char>(a)) ==
                                         std::toupper(static_cast<unsigned char>(b));
                              });
        std::vector<std::string> expected = {"DATA.TXT", written};
        if (sameName) expected.push_back(std::string(c.prepared) + ".rc4");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected) << run.history();
    }

    // The extended tables: the archive 7XXT2345.zip goes into the package as
    // the entry the procedure names, "7XXT2345.ZIP".
    ScriptRun run;
    run.dir.write("7XX/T1.TBR", "table");
    const std::string dir = run.dir.path().string();
    run.interp.ExecuteScript({"LOCAL-CD \"" + dir + "\"", "PREPAREZIP \"7XXT2345.ZIP\"", "ADDTOZIP \"7XX/*.TBR\"", "ZIP",
                              "PREPAREZIP \"7XXT2345.ZIP.ZIP\"", "ADDTOZIP \"7XXT2345.ZIP\"", "ZIP"});
    ASSERT_TRUE(std::filesystem::exists(run.dir.file("7XXT2345.zip"))) << run.history();
    ASSERT_TRUE(std::filesystem::exists(run.dir.file("7XXT2345.ZIP.zip"))) << run.history();
    int code = 0;
    zip_t* zip = zip_open(run.dir.file("7XXT2345.ZIP.zip").c_str(), ZIP_RDONLY, &code);
    ASSERT_NE(zip, nullptr);
    ASSERT_EQ(zip_get_num_entries(zip, 0), 1);
    EXPECT_STREQ(zip_get_name(zip, 0, ZIP_FL_ENC_RAW), "7XXT2345.ZIP");
    zip_discard(zip);
}
