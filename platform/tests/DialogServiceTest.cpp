/*
 * Checks what callers get from a dialog when nobody is there to answer it, and how text mixing
 * Hebrew with paths is marked for display. One service logs its prompts, one plays back queued
 * answers and records what was shown, and the Qt one runs here without an application. The
 * process-wide service is swapped through a raw pointer, which has to be reset before the
 * installed object goes away. The last test picks the isolated runs out of the marked text and
 * compares them with a table.
 */
#include "platform/DialogService.h"
#include "platform/screen/BidiText.h"
#include "platform/screen/ScreenDialogs.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

using namespace varno::platform;

TEST(QuietDialogService, LogsAndTakesTheNoAnswer) {
    std::vector<std::string> log;
    QuietDialogService quiet([&](std::string_view text) { log.emplace_back(text); });
    struct Case {
        DialogButtons buttons;
        DialogAnswer expected;
    } cases[] = {
        {DialogButtons::Ok, DialogAnswer::Ok},
        {DialogButtons::OkCancel, DialogAnswer::Cancel},
        {DialogButtons::YesNo, DialogAnswer::No},
        {DialogButtons::YesNoCancel, DialogAnswer::No},
    };
    for (const auto& c : cases)
        // The default answer given by the caller does not matter: nobody is there to take it.
        EXPECT_EQ(quiet.message("Title", "Text", DialogIcon::Question, c.buttons, DialogAnswer::Yes), c.expected);
    // Input has no quiet value, so even the initial "x" is not returned. In the log CR and LF
    // become one blank each, hence the two blanks in the last line.
    EXPECT_EQ(quiet.input("Log-in", "Password:\r\nplease", "x"), std::nullopt);
    // Four messages and one input, all through the same callback.
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0], "Title: Text");
    EXPECT_EQ(log[4], "Log-in: Password:  please");
}

TEST(ScriptedDialogService, AnswersInOrderAndRecords) {
    ScriptedDialogService s;
    s.pushAnswer(DialogAnswer::Yes);
    s.pushInput(std::string("typed"));
    s.pushInput(std::nullopt);

    // The queued Yes wins over the default No passed by the caller.
    EXPECT_EQ(s.message("Q", "Send?", DialogIcon::Question, DialogButtons::YesNo, DialogAnswer::No), DialogAnswer::Yes);
    // Queue empty: the quiet answer.
    EXPECT_EQ(s.message("Q", "Again?", DialogIcon::Question, DialogButtons::YesNo, DialogAnswer::Yes), DialogAnswer::No);
    EXPECT_EQ(s.input("In", "Name:", "init"), "typed");
    EXPECT_EQ(s.input("In", "Name:", ""), std::nullopt);
    // An exhausted input queue gives nullopt, the same result as the queued nullopt before it, so
    // callers cannot tell the two apart.
    EXPECT_EQ(s.input("In", "More:", ""), std::nullopt);

    const auto shown = s.shown();
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_FALSE(shown[0].isInput);
    EXPECT_EQ(shown[0].title, "Q");
    EXPECT_EQ(shown[0].text, "Send?");
    EXPECT_EQ(shown[0].buttons, DialogButtons::YesNo);
    EXPECT_EQ(shown[0].defaultAnswer, DialogAnswer::No);
    EXPECT_EQ(shown[0].answer, DialogAnswer::Yes);
    // The fallback answer is recorded too, not just the queued ones.
    EXPECT_EQ(shown[1].answer, DialogAnswer::No);
    EXPECT_TRUE(shown[2].isInput);
    EXPECT_EQ(shown[2].initial, "init");
    EXPECT_EQ(shown[2].inputAnswer, "typed");
    EXPECT_EQ(shown[3].inputAnswer, std::nullopt);

    s.clear();
    EXPECT_TRUE(s.shown().empty());
}

TEST(DialogServices, ProcessWideServiceWithoutDisplayIsQuiet) {
    // No QApplication here: nobody can answer.
    EXPECT_FALSE(canShowDialogs());
    EXPECT_EQ(dialogs().message("T", "x", DialogIcon::Warning, DialogButtons::YesNo, DialogAnswer::Yes),
              DialogAnswer::No);

    ScriptedDialogService scripted;
    // The service is used in place, as the address check shows, so the local object must outlive
    // its installation.
    setDialogs(&scripted);
    EXPECT_EQ(&dialogs(), &scripted);
    // Null takes the scripted service out again; without this, later callers would reach a
    // destroyed local.
    setDialogs(nullptr);
    EXPECT_NE(&dialogs(), &scripted);
}

TEST(QtDialogService, WithoutApplicationAnswersQuietly) {
    QtDialogService qt;
    // The default Ok is passed over for Cancel, as the quiet service does.
    EXPECT_EQ(qt.message("T", "x", DialogIcon::Error, DialogButtons::OkCancel, DialogAnswer::Ok), DialogAnswer::Cancel);
    EXPECT_EQ(qt.input("T", "x", "y"), std::nullopt);
}

namespace varno::platform {
namespace {

// Paths and masks inside Hebrew read left to right; other words unchanged.
TEST(BidiText, PathsAndMasksAmongHebrewWordsAreIsolated) {
    // The Unicode marks LEFT-TO-RIGHT ISOLATE and POP DIRECTIONAL ISOLATE, which open and close a
    // run.
    const QChar lri(0x2066), pdi(0x2069);
    const struct {
        const char* text;
        const char* isolated;  // the runs that come out isolated, joined by "|"
    } cases[] = {
        {"קבצים מפריקת שעוני נוכחות   *.DAT", "*.DAT"},
        {"התיקייה C:\\PAY\\ATT\\ אינה קיימת", "C:\\PAY\\ATT\\"},
        {"הקובץ /home/clerk/PAY.DAT נשמר", "/home/clerk/PAY.DAT"},
        {"שם: ABC0001 חודש: 12", ""},   // no path, no mask
        {"שולח: . ,", ""},                // marks alone are no run
        {"PAY.DAT", "PAY.DAT"},
        // A path holding blanks is one run, its file name included.
        {"הקובץ נשמר בשם /home/clerk/from varno/ABC12345.SHG", "/home/clerk/from varno/ABC12345.SHG"},
        {"התיקייה C:\\Program Files\\Varno\\ אינה קיימת", "C:\\Program Files\\Varno\\"},
        {"הקובץ /home/clerk/my file.txt נשמר בתיקייה /tmp/x", "/home/clerk/my file.txt|/tmp/x"},
        {"קבצים: *.DAT ו- *.TXT", "*.DAT|*.TXT"},
        {"/a/b 12 קבצים", "/a/b"},
        {"הקובץ נשמר בשם /home/clerk/שכר ינואר.TXT", "/home/clerk/שכר ינואר.TXT"},
        {"שיגור קבצים מ/לורנו", ""},  // a Hebrew word with "/" is no path
        {"נשמר בשם /a/b.txt בתאריך 12.12.26", "/a/b.txt|12.12.26"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromUtf8(c.text);
        const QString out = isolateLeftToRightRuns(text);
        QStringList runs;
        // Takes the text between each opening mark and the next closing one. For "*.DAT" alone the
        // marks stand at 0 and 6, so mid(1, 5) gives the five characters back.
        for (qsizetype at = out.indexOf(lri); at >= 0; at = out.indexOf(lri, at + 1))
            runs << out.mid(at + 1, out.indexOf(pdi, at) - at - 1);
        EXPECT_EQ(runs.join(u'|'), QString::fromUtf8(c.isolated));
        QString plain = out;
        plain.remove(lri).remove(pdi);
        EXPECT_EQ(plain, text);  // nothing else changed
        // Text already marked must not gain a second pair when it passes through again.
        EXPECT_EQ(isolateLeftToRightRuns(out), out);  // once is enough
    }
}

}  // namespace
}  // namespace varno::platform
