// The run frame in-process: switches, window modes, exit codes, history
// rotation, the busy flag, and the windows a run makes only when it shows
// them.

#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "engine/interpreter/ScriptVantrel.h"
#include "engine/interpreter/windows/ScriptVantrelWindow.h"
#include "engine/interpreter/windows/TransferDialog.h"
#include "tests/fixtures/PyFtpServer.h"
#include "platform/Clock.h"
#include "engine/interpreter/tests/TestApp.h"
#include "tests/fixtures/TempDir.h"

using namespace varno::interp;
using varno::fixtures::TempDir;

namespace {

using varno::interp::testing::app;

// Runs one script through the frame and returns its exit code; `inspect`
// sees the frame once the run has ended.
int runFrame(const TempDir& dir, LineList script, std::vector<std::string> words = {},
             const std::function<void(ScriptVantrel&)>& inspect = {}) {
    // Qt needs the application object before the event loop, the timer and the windows below.
    app();
    varno::platform::ManualClock clock;  // Halta's second of sleep passes at once
    varno::platform::setClock(&clock);
    RunOptions options;
    // The run keeps its history and its busy flag beside the program path, so the tests find both
    // in their own folder.
    options.programPath = dir.file("VARNOFTP").string();
    options.words = std::move(words);
    options.script = std::move(script);
    // Stays -1 when the run never reports its end, so a hung script shows up as a wrong exit code.
    int code = -1;
    QEventLoop loop;
    {
        ScriptVantrel frame(std::move(options));
        // Set after the frame is built, so the run has to end inside loop.exec(). A quit sent
        // before exec() starts would have no effect, and only the timer below would end the loop.
        frame.onExit = [&](int c) {
            code = c;
            loop.quit();
        };
        // Ends a hung run after 20 seconds. With the loop as its context object, the timer cannot
        // fire on a loop that is already gone.
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        loop.exec();
        // Has to run inside this block: the frame and the windows it made go at the closing brace,
        // while the manual clock is still set.
        if (inspect) inspect(frame);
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
    // /savehistory is a switch of a run, not of the start, so it sets no bit here. ReadRunSwitches
    // below does take it.
    EXPECT_EQ(ReadStartSwitches({"/savehistory"}, ""), 0);
    EXPECT_EQ(ReadStartSwitches({"x", "/MIN"}, ""), SwitchMin);
    // With no words on the command line, the delivered option text by itself makes the program
    // start hidden.
    EXPECT_EQ(ReadStartSwitches({}, DeliveredOptionText()), SwitchHide);
    EXPECT_EQ(DeliveredOptionText().size(), 200u);
    EXPECT_EQ(ReadRunSwitches({"/hide", "/savehistory"}), SwitchHide | SwitchSaveHistory);
}

TEST(Switches, WindowModeLines) {
    int bits = 0;
    // Of two mode lines the later one counts, and case does not matter: the result is 1 for
    // normalwindow, not 2 for graphicwindow.
    EXPECT_EQ(ReadWindowMode({"ZST", "GraphicWindow", "normalwindow"}, bits), 1);
    EXPECT_EQ(ReadWindowMode({"ZST", " graphicwindow", "graphicwindow "}, bits), 2);
    EXPECT_EQ(bits, 0);
    // HIDEAPP gives mode 0 although normalwindow stands above it, and it also puts the hide switch
    // into `bits`. The caller's bits are added to, not cleared, hence the reset below.
    EXPECT_EQ(ReadWindowMode({"hideapp", "normalwindow", "HIDEAPP"}, bits), 0);
    EXPECT_EQ(bits, SwitchHide);
    bits = 0;
    EXPECT_EQ(ReadWindowMode({"graphicwindow"}, bits), 2);  // line 1 is not looked at
}

TEST(Frame, ExitCodes) {
    TempDir dir;
    // Blanks around the number are dropped, and text that is no whole number gives 0. The process
    // keeps only the low byte, so -1 ends as 255 and 256 as 0. 99999999999 does not fit an int and
    // gives 0; cutting it to its low byte would have given 255.
    const std::pair<const char*, int> cases[] = {
        {"LET ExitCode = \" 7 \"", 7}, {"LET ExitCode = 7a", 0}, {"LET ExitCode = -1", 255},
        {"LET ExitCode = 256", 0},     {"LET ExitCode = 99999999999", 0}, {"ZST", 0},
    };
    for (const auto& [line, code] : cases) EXPECT_EQ(runFrame(dir, {"ZST", line}), code) << line;
}

TEST(Frame, HistoryRotatesAndTheBusyFlagGoes) {
    TempDir dir;
    // A flag left by an earlier run does not stop this one, and is gone when the run ends.
    dir.write("VARNOFTP.FLG", "Sending files\n01/01/2026                    ");
    runFrame(dir, {"ZST", "LOG first"});
    EXPECT_FALSE(std::filesystem::exists(dir.file("VARNOFTP.FLG")));
    runFrame(dir, {"ZST", "LOG second"});
    runFrame(dir, {"ZST", "LOG third"});
    // Each run moves the history it finds to .old and starts a new one. After three runs the third
    // is current, the second is .old and the first is lost, so one older run is kept.
    const std::string now = dir.read("VARNOFTP.History.txt");
    const std::string old = dir.read("VARNOFTP.History.old");
    EXPECT_NE(now.find("|third\r\n"), std::string::npos);
    EXPECT_NE(old.find("|second\r\n"), std::string::npos);
    EXPECT_EQ(old.find("first"), std::string::npos);
}

TEST(Frame, AnExceptionEndsTheRunWithItsErrorLineAndTheEndLines) {
    TempDir dir;
    // The exit code set before the error still counts, so the run returns 3 and not a code of the
    // error. The line after the error is not run.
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
    // rfind with position 0 tests only whether the text starts with this.
    EXPECT_EQ(h.rfind("            |**** ", 0), 0u);
    EXPECT_NE(h.find(": Start script program VARNOFTP ** (V:1.0.0.0) **\r\n            |\r\n"), std::string::npos);
}

// Whether one of the window's widgets of kind W shows `text`.
template <typename W>
bool showsText(const QWidget& window, const QString& text) {
    // findChildren goes through nested children as well, so the place of the label or button in
    // the layout does not matter. W needs a text() method.
    const auto widgets = window.findChildren<W*>();
    return std::any_of(widgets.begin(), widgets.end(), [&](const W* w) { return w->text() == text; });
}

TEST(FrameWindow, AHiddenRunMakesNoWindow) {
    TempDir dir;
    const LineList script = {"ZST", "TITLE Engine", "KELMORALABEL Varno", "CANCELBUTTON Stop", "WINTOP 40",
                             "TOGGLEBUSY", "GRAPHICWINDOW", "LOG shown", "SHOWTRANSFERDIALOGS", "HIDEAPP", "SHOWAPP"};
    for (const std::vector<std::string>& words : {std::vector<std::string>{}, {"/hide"}}) {
        runFrame(dir, script, words, [](ScriptVantrel& frame) {
            EXPECT_EQ(frame.window(), nullptr);
            EXPECT_EQ(frame.transferBox(), nullptr);
        });
        // The history is written without a window too. It rotates at each run, so this finds the
        // line of the present run and not that of the one before.
        EXPECT_NE(dir.read("VARNOFTP.History.txt").find("|shown\r\n"), std::string::npos);
    }
}

TEST(FrameWindow, ARunThatStartsShownMakesItsWindowAtOnce) {
    app();
    TempDir dir;
    const struct {
        std::vector<std::string> words;
        bool shown;
    } cases[] = {{{}, true}, {{"/HIDE"}, false}};
    // No event loop runs here, so whatever window exists was made by the constructor of the frame,
    // before the script has run.
    for (const auto& c : cases) {
        RunOptions options;
        options.programPath = dir.file("VARNOFTP").string();
        options.words = c.words;
        options.script = {"ZST"};
        options.optionText = "";  // an engine built to start shown
        ScriptVantrel frame(std::move(options));
        EXPECT_EQ(frame.window() != nullptr, c.shown);
        if (frame.window()) {
            EXPECT_TRUE(frame.window()->windowShown());
        }
        EXPECT_EQ(frame.transferBox(), nullptr);
    }
}

TEST(FrameWindow, AWindowShownLaterShowsWhatTheScriptSetWhileItWasHidden) {
    TempDir dir;
    LineList script = {"ZST",          "graphicwindow", "TITLE Engine",      "KELMORALABEL Varno",
                       "CANCELBUTTON Stop", "WINTOP 40",   "WINLEFT 30",        "TOGGLEBUSY",
                       "LOG \"while hidden\""};
    // HIDEAPP on lines 2 to 21 would hide the whole run; further down it
    // hides the program until the run ends, when it comes up.
    while (script.size() < 21) script.push_back("LET A = 1");
    script.push_back("HIDEAPP");
    runFrame(dir, script, {}, [](ScriptVantrel& frame) {
        auto* window = dynamic_cast<ScriptVantrelWindow*>(frame.window());
        // ASSERT returns from this lambda only; runFrame then goes on and restores the clock.
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Engine"));
        EXPECT_TRUE(showsText<QLabel>(*window, QStringLiteral("Varno")));
        EXPECT_TRUE(showsText<QPushButton>(*window, QStringLiteral("Stop")));
        // The status label shows what LOG wrote behind "LOG: ", without the quotes of the script
        // line.
        EXPECT_TRUE(showsText<QLabel>(*window, QStringLiteral("LOG: while hidden")));
        EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);  // the graphic layout
        EXPECT_EQ(window->size(), QSize(490, 324));
        // WINLEFT 30 is x and WINTOP 40 is y, though the script sets them in the other order.
        EXPECT_EQ(window->pos(), QPoint(30, 40));
        const auto* busy = window->findChild<QProgressBar*>();
        ASSERT_NE(busy, nullptr);
        EXPECT_TRUE(busy->isHidden());  // TOGGLEBUSY hid it
        EXPECT_TRUE(window->logView()->toPlainText().contains(QStringLiteral("while hidden")));
        EXPECT_EQ(frame.transferBox(), nullptr);
    });
}

TEST(FrameWindow, TheTransferBoxIsMadeByTheFirstTransferItShows) {
    TempDir dir, home;
    home.write("PAY.DAT", std::string(256 * 1024, 'p'));
    varno::fixtures::PyFtpServer server;
    server.addUser("payroll", "s3cret-pass", home.path());
    server.start();
    const std::filesystem::path cwd = std::filesystem::current_path();  // LOCAL-CD moves the process
    runFrame(dir,
             {"ZST", "LOCAL-CD " + dir.path().string(), "HOST=127.0.0.1", "PORT=" + std::to_string(server.port()),
              "USER=payroll", "PASSWORD=s3cret-pass", "CONNECT", "SHOWTRANSFERDIALOGS", "GET PAY.DAT",
              "NOTRANSFERDIALOGS", "DISCONNECT"},
             {}, [](ScriptVantrel& frame) {
                 // The run itself is hidden and has no window, so the transfer box does not depend
                 // on one.
                 EXPECT_EQ(frame.window(), nullptr);
                 auto* box = dynamic_cast<TransferDialog*>(frame.transferBox());
                 ASSERT_NE(box, nullptr);
                 EXPECT_TRUE(box->isVisible());  // stays up after the transfer
                 EXPECT_TRUE(box->labelText(LabelFile).endsWith(QStringLiteral("/PAY.DAT")));
                 // 256 * 1024 bytes, the full size of PAY.DAT.
                 EXPECT_EQ(box->labelText(LabelTransferred), QStringLiteral("262144"));
             });
    std::filesystem::current_path(cwd);
    EXPECT_EQ(dir.read("PAY.DAT").size(), 256u * 1024);
}
