// The desktop's mails end to end: the real BRUNMAIL.EXE (BrnMail3 under that
// name) started by the mail runner, sending to Debian's aiosmtpd on
// 127.0.0.1: an alert for a failed outgoing row, and the logs mailed to the
// help desk.

#include "desktop/settings/tests/AppFixture.h"

#include "desktop/main/GridLayouts.h"
#include "desktop/main/MainWindow.h"
#include "desktop/settings/AlertMails.h"
#include "desktop/settings/MaintenanceMenu.h"
#include "mail/tests/MailServers.h"
#include "platform/Process.h"
#include "platform/Registry.h"

#include <QElapsedTimer>
#include "tests/fixtures/TestTime.h"

namespace varno::desktop::testing {
namespace {

namespace fs = std::filesystem;

class MailEndToEndTest : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        // The registry has to be redirected into the test's folder before the two settings below
        // are written, or they would land outside it. The server's port is known only at run time,
        // so it reaches the mail program through these settings.
        mailtest::useRegistryDir(dir.file("registry"));
        setting("PersistentSettings", "-1");
        setting("RemotePort", std::to_string(server.port()));
        const fs::path brunmail = fs::path(VARNO_BINARY_DIR) / "mail/helpers/brnmail3/BRUNMAIL.EXE";
        fs::copy_file(brunmail, dir.file("data/BRUNMAIL.EXE"));
        fs::permissions(dir.file("data/BRUNMAIL.EXE"), fs::perms::owner_all);
        // The real start: the program with the request as its one argument.
        desktop->hooks.startMailProgram = [this](const std::string& program, const std::string& request) {
            mailStarts.push_back(program + " " + request);
            return platform::startDetached(program, {request}).started;
        };
        // One recipient marked /1, one marked /2 and one unmarked, so a mail shows by its
        // receivers which kind it was sent as.
        write("EMAILFTP.DAT", "EXTENSION     .XLS\r\nEmailServer   127.0.0.1\r\nAddRecipient  fail@example.com/1\r\n"
                              "AddRecipient  fault@example.com/2\r\nAddRecipient  all@example.com\r\n"
                              "EmailSender   ftp@varno-test.co.il\r\nEmailSubject  Varno alert\r\n"
                              "EmailText     See the attached file.\r\nEnd\r\n");
    }
    static void setting(const std::string& key, const std::string& value) {
        platform::registryWrite("HKEY_CURRENT_USER", "Software\\VB and VBA Program Settings\\zqSendMail\\Settings", key,
                                value);
    }
    // Real time: the runner's timer looks at the flag until the mail has ended.
    void waitForMails() {
        QElapsedTimer t;
        t.start();
        // Busy covers the mail in progress and waiting covers those queued behind it, so both must
        // end. Events have to be processed here because the runner's timer fires only from Qt's
        // event loop; the limit keeps a lost mail from hanging the test.
        while ((mailRunner(*desktop).busy() || mailRunner(*desktop).waiting()) && t.elapsed() < varno::fixtures::scaledMs(60000))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    }

    mailtest::SmtpServer server;
};

TEST_F(MailEndToEndTest, AFailedRowIsAlertedOnceThroughTheMailProgram) {
    DesktopState& s = desktop->state;
    layoutVsOut(s.VsOut, false);
    s.settings.SNDEMAIL = "1";
    const int row = s.VsOut.addRow({"", "C:\\PAY\\PAY.DAT", "ABC00001.DAT", "14/12/2026", "09:00", cp("נכשל"), "100",
                                    "14/12/2026", "09:05", "", "", "7"},
                                   "03");
    Check_If_Email_Should_Be_Sent(*desktop);
    waitForMails();
    const auto got = server.messages();
    ASSERT_EQ(got.size(), 1u) << fixtures::tailOfFile(server.logPath()) << read("BRUNMAIL.History.txt");
    // An alert for a failed row goes to the /1 and the unmarked recipients. The /2 address is left
    // out, and the suffix is gone from the address.
    EXPECT_EQ(got[0].rcptTo, (std::vector<std::string>{"fail@example.com", "all@example.com"}));
    EXPECT_NE(got[0].data.find("filename=\"FTPALERT1.XLS\""), std::string::npos);
    EXPECT_EQ(s.VsOut.text(row, OutCol::Remarks), cp("נשלחה התרעה ב-Email"));
    EXPECT_EQ(s.Mail_Recipients_Text, "  fail@example.com    all@example.com  ");
    EXPECT_EQ(listSaves, 1) << "the list is saved with the remark";
    EXPECT_FALSE(exists("EMAILFTP.FLG"));

    // A second check sends nothing for that row.
    Check_If_Email_Should_Be_Sent(*desktop);
    // This returns at once when nothing was queued. The remark written by the first alert is in
    // the row by now, and the server's count stays at 1.
    waitForMails();
    EXPECT_EQ(server.messages().size(), 1u);
}

TEST_F(MailEndToEndTest, TheLogsReachTheHelpDesk) {
    MainWindow main(*desktop);
    desktop->setWindow(&main);
    registerMaintenanceCommands(*desktop);
    desktop->state.Help_Desk_Address = "moked@example.com";
    write("VARNOFTR.INI", "TRACE=1\r\n");
    write("VARNOFTP.History.txt", "history\r\n");
    write("FTPSEND.LOG", "log\r\n");
    main.action("MNU_SEND_LOGS_BY_EMAIL_TO_VARNO")->trigger();
    waitForMails();
    // The window is a local of this test, so the desktop must let go of it before it is destroyed.
    // It is done ahead of the assertions because a failing ASSERT leaves the function at once.
    desktop->setWindow(nullptr);
    const auto got = server.messages();
    ASSERT_EQ(got.size(), 1u) << read("BRUNMAIL.History.txt");
    EXPECT_EQ(got[0].rcptTo, std::vector<std::string>{"moked@example.com"});
    EXPECT_NE(got[0].data.find("Subject: Log files from ABC0001/01234"), std::string::npos) << got[0].data;
    // The first three files were written above; EMAILFTP.DAT is the settings file from SetUp,
    // which goes along as an attachment too.
    for (const char* name : {"VARNOFTR.INI", "VARNOFTP.History.txt", "FTPSEND.LOG", "EMAILFTP.DAT"})
        EXPECT_NE(got[0].data.find(std::string("filename=\"") + name + "\""), std::string::npos) << name;
    ASSERT_FALSE(dialogs.shown().empty());
    EXPECT_EQ(dialogs.shown().back().title, cp("דואר אלקטרוני לורנו"));
    EXPECT_EQ(dialogs.shown().back().text, cp("הקבצים נשלחו לורנו בדואר אלקטרוני"));
}

}  // namespace
}  // namespace varno::desktop::testing
