// Send_Email and the one mail runner: the request per kind, the mail
// program's checks, the flag wait and the history rules, one mail at a time.

#include "desktop/settings/tests/AppFixture.h"

namespace varno::desktop::testing {
namespace {

namespace fs = std::filesystem;

class MailRunnerTest : public AppFixture {
protected:
    // Sends one mail, moves the clock until the runner is idle and returns Mail_Sent. The callback
    // must come exactly once whatever the outcome, also when no mail is started at all.
    int sendAndWait(int kind) {
        int doneCalls = 0;
        Send_Email(*desktop, kind, [&] { ++doneCalls; });
        runMails();
        EXPECT_EQ(doneCalls, 1);
        return desktop->state.Mail_Sent;
    }
};

TEST_F(MailRunnerTest, RequestHoldsTheRecipientsOfItsKind) {
    mailSettings("AddRecipient  one@x.example/1\r\nAddRecipient  two@x.example/2\r\nAddRecipient  all@x.example\r\n");
    mailGoesOut();
    desktop->state.Mail_Attachment_Path = data() + "FTP/FTPALERT1.XLS";
    struct Case {
        int kind;
        const char* recipients; // the request's lines between the server and the sender
        const char* text;       // Mail_Recipients_Text
    };
    // The suffix picks the recipients: kind 1 takes /1, kind 2 takes /2, kind 3 takes both, and an
    // unmarked address is in all three. Mail_Recipients_Text puts two blanks on each side of every
    // address, which makes four between neighbours.
    const Case cases[] = {
        {1, "AddRecipient  one@x.example\r\nAddRecipient  all@x.example\r\n", "  one@x.example    all@x.example  "},
        {2, "AddRecipient  two@x.example\r\nAddRecipient  all@x.example\r\n", "  two@x.example    all@x.example  "},
        {3, "AddRecipient  one@x.example\r\nAddRecipient  two@x.example\r\nAddRecipient  all@x.example\r\n",
         "  one@x.example    two@x.example    all@x.example  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(sendAndWait(c.kind), 1);
        // The attachment line comes first, then the settings lines in their own order with the
        // recipients filtered and their suffixes cut. The same text must be in both EMAILFTP.TMP
        // and EMAILFTP.TXT.
        const std::string expected = "AddAttachment " + data() + "FTP/FTPALERT1.XLS\r\nEXTENSION     .XLS\r\n"
                                     "EmailServer   mail.example\r\n" + std::string(c.recipients) +
                                     "EmailSender   ftp@client.example\r\nEmailSubject  Varno\r\nEmailText     body\r\nEnd\r\n";
        EXPECT_EQ(read("EMAILFTP.TMP"), expected);
        EXPECT_EQ(read("EMAILFTP.TXT"), expected);
        EXPECT_EQ(desktop->state.Mail_Recipients_Text, c.text);
    }
    ASSERT_EQ(mailStarts.size(), 3u);
    EXPECT_EQ(mailStarts[0], dataFile("BRUNMAIL.EXE") + " " + dataFile("EMAILFTP.TMP"));
    EXPECT_EQ(read("EMAILFTP.FLG"), "");
}

TEST_F(MailRunnerTest, NothingIsSentWithoutSettingsRecipientOrProgram) {
    mailGoesOut();
    // No settings: the box, nothing written.
    EXPECT_EQ(sendAndWait(1), 0);
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].title, cp("ניסוי שליחת דואר אלקטרוני"));
    EXPECT_EQ(dialogs.shown()[0].text, cp("חסרות הגדרות לשליחת דואר אלקטרוני"));
    EXPECT_FALSE(exists("EMAILFTP.TMP"));

    // Only recipients of the other kind, and an empty file: no mail, no box.
    dialogs.clear();
    // Kind 1 finds only a /2 address here, so there is nobody to send to. Unlike missing settings,
    // this ends without a box.
    mailSettings("AddRecipient  two@x.example/2\r\n");
    EXPECT_EQ(sendAndWait(1), 0);
    write("EMAILFTP.DAT", "");
    EXPECT_EQ(sendAndWait(3), 0);
    EXPECT_TRUE(dialogs.shown().empty());
    EXPECT_TRUE(mailStarts.empty());

    // A program of 999 bytes is not run and stays, with the warning; 1000 bytes runs.
    mailSettings("AddRecipient  one@x.example\r\n");
    // Replaces the 1000-byte program that mailSettings wrote, one byte below the size at which it
    // is accepted.
    write("BRUNMAIL.EXE", std::string(999, 'x'));
    EXPECT_EQ(sendAndWait(1), 0);
    EXPECT_TRUE(exists("BRUNMAIL.EXE"));  // told, not deleted
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].title, cp("העברת קבצים"));
    EXPECT_EQ(dialogs.shown()[0].text, cp("כדי לשלוח הודעות לדואר אלקטרוני עליך לקבל מורנו את הקובץ") + "\n\nBRUNMAIL.EXE");
    EXPECT_TRUE(mailStarts.empty());
    // The bureau's whole program in its place, found whatever its case.
    std::filesystem::remove(dataFile("BRUNMAIL.EXE"));
    write("brunmail.exe", std::string(1000, 'x'));
    EXPECT_EQ(sendAndWait(1), 1);
    ASSERT_EQ(mailStarts.size(), 1u);
    // The start uses the name as it stands on the disk, not the upper-case name the desktop looks
    // for.
    EXPECT_EQ(mailStarts[0], dataFile("brunmail.exe") + " " + dataFile("EMAILFTP.TMP"));
}

TEST_F(MailRunnerTest, HistoryDecidesWhetherTheMailWentOut) {
    mailSettings("AddRecipient  one@x.example\r\n");
    // The marker line is 30 bytes long, and the lengths in the cases are worked out from that.
    const std::string marker = "|---> Email with subject \"x\"\r\n";
    struct Case {
        const char* name;
        std::string history; // "" = none written
        int sent;
    };
    // Two rules decide: the history must hold at least 100 bytes, and the marker must lie within
    // its last 1000. The second case is 69 + 30 = 99 bytes and fails. The fourth is 1030 bytes
    // with the marker in the first 30, just outside; the fifth is exactly 1000 bytes with the
    // marker at its very start, just inside.
    const Case cases[] = {
        {"marker at the end", std::string(100, '-') + marker, 1},
        {"99 bytes with the marker", std::string(99 - marker.size(), '-') + marker, 0},
        {"no history", "", 0},
        {"marker 1000 bytes before the end", marker + std::string(1000, '-'), 0},
        {"marker just within the last 1000", marker + std::string(1000 - marker.size(), '-'), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mailProgram = [&](const std::string&) {
            if (!c.history.empty())
                write("BRUNMAIL.History.txt", c.history);
            fs::remove(dataFile("EMAILFTP.FLG"));
        };
        // This old history would count as a sent mail by itself. If it were not deleted before the
        // start, the "no history" case would wrongly report 1.
        write("BRUNMAIL.History.txt", std::string(200, '-') + marker); // the last mail's, deleted first
        EXPECT_EQ(sendAndWait(1), c.sent);
    }
}

TEST_F(MailRunnerTest, TheWaitEndsAfterSixtySecondsAcrossMidnight) {
    mailSettings("AddRecipient  one@x.example\r\n");
    clock.set(QDateTime(QDate(2026, 12, 14), QTime(23, 59, 30)));
    mailProgram = [this](const std::string&) { write("BRUNMAIL.History.txt", std::string(200, '-')); };
    int done = 0;
    Send_Email(*desktop, 1, [&] { ++done; });
    auto& runner = mailRunner(*desktop);
    // From 23:59:30 this reaches 00:00:30 on the next day, so a wait measured by time of day alone
    // would go wrong here. The limit itself is still inside the wait; 61 seconds is past it.
    clock.advance(60000);
    runner.poll();
    EXPECT_TRUE(runner.busy()) << "60 seconds are still within the wait";
    clock.advance(1000);
    runner.poll();
    EXPECT_FALSE(runner.busy());
    EXPECT_EQ(done, 1);
    EXPECT_EQ(desktop->state.Mail_Sent, 0);
    EXPECT_TRUE(exists("EMAILFTP.FLG")) << "the flag stays";
}

TEST_F(MailRunnerTest, OneMailAtATime) {
    mailSettings("AddRecipient  one@x.example\r\n");
    mailProgram = nullptr; // the first mail program is still running
    std::vector<std::string> order;
    desktop->state.Mail_Attachment_Path = "FIRST";
    Send_Email(*desktop, 1, [&] { order.push_back("first " + std::to_string(desktop->state.Mail_Sent)); });
    desktop->state.Mail_Attachment_Path = "SECOND";
    Send_Email(*desktop, 3, [&] { order.push_back("second " + std::to_string(desktop->state.Mail_Sent)); });
    ASSERT_EQ(mailStarts.size(), 1u);
    EXPECT_EQ(read("EMAILFTP.TMP").substr(0, 19), "AddAttachment FIRST") << "the second waits, its request unwritten";

    // The first ends; the second gets its own request, flag and history.
    write("BRUNMAIL.History.txt", std::string(120, '-') + "|---> Email with subject\r\n");
    // The history is in place before the flag goes, because the missing flag is what tells the
    // runner to read it.
    fs::remove(dataFile("EMAILFTP.FLG"));
    // Set only now so that it serves the second start. It writes the history and removes the flag
    // from within the start hook itself.
    mailGoesOut();
    runMails();
    EXPECT_EQ(order, (std::vector<std::string>{"first 1", "second 1"}));
    ASSERT_EQ(requestsSeen.size(), 2u);
    // The prefix is 14 characters, so 20 characters take in all of SECOND, as 19 took in FIRST
    // above.
    EXPECT_EQ(requestsSeen[1].substr(0, 20), "AddAttachment SECOND");
}

TEST_F(MailRunnerTest, ARequestThatCannotBeWrittenIsAFailureInTheEnd) {
    mailSettings("AddRecipient  one@x.example\r\n");
    // Opening a folder for writing fails whatever the user's rights are, so the failure does not
    // depend on who runs the test.
    fs::create_directory(dataFile("EMAILFTP.TMP")); // a folder in the request's place
    int done = 0;
    Send_Email(*desktop, 1, [&] { ++done; });
    auto& runner = mailRunner(*desktop);
    // Unlike runMails, this neither moves the test clock nor calls poll. What ends the mail after
    // Send_Email has returned must come from Qt's event loop in real time, so the loop processes
    // events and sleeps, for at most 100 rounds.
    for (int i = 0; i < 100 && runner.busy(); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50), QThread::msleep(60);
    EXPECT_FALSE(runner.busy());
    EXPECT_EQ(done, 1);
    EXPECT_EQ(desktop->state.Mail_Sent, 0);
    EXPECT_TRUE(mailStarts.empty());
}

}  // namespace
}  // namespace varno::desktop::testing
