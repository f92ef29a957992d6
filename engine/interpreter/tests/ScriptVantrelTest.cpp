// The run frame in-process: switches, window modes, exit codes, history
// rotation and the busy flag.

#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include "engine/interpreter/ScriptVantrel.h"
#include "platform/Clock.h"
#include "engine/interpreter/tests/TestApp.h"
#include "tests/fixtures/TempDir.h"

using namespace varno::interp;
using varno::fixtures::TempDir;

namespace {

using varno::interp::testing::app;

// Runs one script through the frame and returns its exit code.
int runFrame(const TempDir& dir, LineList script, std::vector<std::string> words = {}) {
    app();
    varno::platform::ManualClock clock;  // Halta's second of sleep passes at once
    varno::platform::setClock(&clock);
    RunOptions options;
    options.programPath = dir.file("VARNOFTP").string();
    options.words = std::move(words);
    options.script = std::move(script);
    int code = -1;
    QEventLoop loop;
    {
        ScriptVantrel frame(std::move(options));
        frame.onExit = [&](int c) {
            code = c;
            loop.quit();
        };
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    varno::platform::setClock(nullptr);
    return code;
}

}  // namespace

TEST(Switches, ParseAndSets) {
    EXPECT_EQ(ParseSwitch("/HIDE"), 1);
    EXPECT_EQ(ParseSwitch("/Min"), 2);
    EXPECT_EQ(ParseSwitch("/savehistory"), 3);
    EXPECT_EQ(ParseSwitch("/hidden"), 0);
    EXPECT_EQ(ReadStartSwitches({"/savehistory"}, ""), 0);
    EXPECT_EQ(ReadStartSwitches({"x", "/MIN"}, ""), SwitchMin);
    EXPECT_EQ(ReadStartSwitches({}, DeliveredOptionText()), SwitchHide);
    EXPECT_EQ(DeliveredOptionText().size(), 200u);
    EXPECT_EQ(ReadRunSwitches({"/hide", "/savehistory"}), SwitchHide | SwitchSaveHistory);
}

TEST(Switches, WindowModeLines) {
    int bits = 0;
    EXPECT_EQ(ReadWindowMode({"ZST", "GraphicWindow", "normalwindow"}, bits), 1);
    EXPECT_EQ(ReadWindowMode({"ZST", " graphicwindow", "graphicwindow "}, bits), 2);
    EXPECT_EQ(bits, 0);
    EXPECT_EQ(ReadWindowMode({"hideapp", "normalwindow", "HIDEAPP"}, bits), 0);
    EXPECT_EQ(bits, SwitchHide);
    bits = 0;
    EXPECT_EQ(ReadWindowMode({"graphicwindow"}, bits), 2);  // line 1 is not looked at
}

TEST(Frame, ExitCodes) {
    TempDir dir;
    const std::pair<const char*, int> cases[] = {
        {"LET ExitCode = \" 7 \"", 7}, {"LET ExitCode = 7a", 0}, {"LET ExitCode = -1", 255},
        {"LET ExitCode = 256", 0},     {"LET ExitCode = 99999999999", 0}, {"ZST", 0},
    };
    for (const auto& [line, code] : cases) EXPECT_EQ(runFrame(dir, {"ZST", line}), code) << line;
}

TEST(Frame, HistoryRotatesAndTheBusyFlagGoes) {
    TempDir dir;
    dir.write("VARNOFTP.FLG", "Sending files\n01/01/2026                    ");
    runFrame(dir, {"ZST", "LOG first"});
    EXPECT_FALSE(std::filesystem::exists(dir.file("VARNOFTP.FLG")));
    runFrame(dir, {"ZST", "LOG second"});
    runFrame(dir, {"ZST", "LOG third"});
    const std::string now = dir.read("VARNOFTP.History.txt");
    const std::string old = dir.read("VARNOFTP.History.old");
    EXPECT_NE(now.find("|third\r\n"), std::string::npos);
    EXPECT_NE(old.find("|second\r\n"), std::string::npos);
    EXPECT_EQ(old.find("first"), std::string::npos);
}

TEST(Frame, AnExceptionEndsTheRunWithItsErrorLineAndTheEndLines) {
    TempDir dir;
    EXPECT_EQ(runFrame(dir, {"NUMVARIABLE N", "LET ExitCode = 3", "LET N = LN(0)", "LOG never"}), 3);
    const std::string h = dir.read("VARNOFTP.History.txt");
    EXPECT_NE(h.find("            |Error: Floating point division by zero\r\n            |\r\n            |**** "),
              std::string::npos);
    EXPECT_NE(h.find(": End script EXE VARNOFTP ****\r\n            |\r\n"), std::string::npos);
    EXPECT_EQ(h.find("never"), std::string::npos);
}

TEST(Frame, StartLineNamesTheProgramAndItsVersion) {
    TempDir dir;
    varno::platform::ManualClock fixed;
    runFrame(dir, {"ZST"});
    const std::string h = dir.read("VARNOFTP.History.txt");
    EXPECT_EQ(h.rfind("            |**** ", 0), 0u);
    EXPECT_NE(h.find(": Start script program VARNOFTP ** (V:1.0.0.0) **\r\n            |\r\n"), std::string::npos);
}
