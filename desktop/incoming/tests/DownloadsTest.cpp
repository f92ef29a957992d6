// Downloads: the request file and its run, the answers of a run turned into
// rows of the incoming list, failures told or counted, and a cut-off run
// taken up at start.

#include "desktop/incoming/Downloads.h"
#include "desktop/incoming/tests/IncomingFixture.h"
#include "desktop/main/ListFile.h"
#include "desktop/main/RecordingWindow.h"
#include "platform/TextFile.h"

#include <algorithm>

using namespace varno::desktop;
using namespace varno::desktop::testing;

namespace {

class Downloads : public IncomingFixture {
protected:
    void SetUp() override {
        IncomingFixture::SetUp();
        DesktopState& s = desktop->state;
        s.FromVarno = s.Incoming_Dir_For_Engine = data.path().string() + "/IN/";
        s.FromVarnoTst = data.path().string() + "/TST/";
        fs::create_directories(data.file("IN"));
        fs::create_directories(data.file("TST"));
        fs::create_directories(data.file("FTP"));
        layoutVsIn(s.VsIn);
        s.SHITAT_SHIGUR = 2;  // the run ends with the list saved: no server check follows
    }
    std::string sendLog() {
        std::error_code ec;
        return fs::exists(data.file("FTPSEND.LOG"), ec) ? data.read("FTPSEND.LOG") : std::string();
    }
};

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(DownloadNames, LocalNamesFoldersAndLockedReports) {
    for (const auto& [server, local] : {std::pair{"ABC.PCK.OLDFILE", "ABC"}, std::pair{"ABC.PCK", "ABC"},
                                        std::pair{"ABC.PCK.ZIP", "ABC.ZIP"}, std::pair{"X.PCK", "X"},
                                        std::pair{"abc.pck", "abc"}, std::pair{"A.ZIP", "A.ZIP"}})
        EXPECT_EQ(localFileName(server), local) << server;

    DesktopState s;
    s.Incoming_Dir_For_Engine = "IN\\";
    s.FromVarnoTst = "TST\\";
    Choose_FromVarno_Dir(s, "A.PCFTST");
    EXPECT_EQ(s.FromVarno, "TST\\");
    Choose_FromVarno_Dir(s, "A.PCF");
    EXPECT_EQ(s.FromVarno, "IN\\");
    Choose_FromVarno_Dir(s, "X.TLS.001.PDF");
    EXPECT_EQ(s.FromVarno, "IN\\");
    s.User = "zeksta1";
    Choose_FromVarno_Dir(s, "X.TLS.001.PDF");
    EXPECT_EQ(s.FromVarno, "TST\\");

    s.User = "NEJSTAS";
    EXPECT_TRUE(Is_Locked_Report_Name(s, "C:\\IN\\NEJD825.TXT"));
    EXPECT_TRUE(Is_Locked_Report_Name(s, "/home/in/nejkupp1.txt"));
    EXPECT_FALSE(Is_Locked_Report_Name(s, "C:\\IN\\OTHER.TXT"));
    s.User = "ABC";
    EXPECT_FALSE(Is_Locked_Report_Name(s, "C:\\IN\\NEJD825.TXT"));
}

TEST_F(Downloads, TheRequestHoldsTheMarkedFilesAndRemembersUpdates) {
    DesktopState& s = desktop->state;
    s.VsVarno.addRow({"A.PCF D:01-12-26 S:10", "A.PCF"});
    s.VsVarno.addRow({"B.PCF S:20", "B.PCF"});
    s.VsVarno.addRow({"20131007 Version of GUI D:07-10-13", "GUI.ZIP"});
    s.VsVarno.setSelected(2, true);
    s.VsVarno.setSelected(3, true);
    DO_DOWNLOAD(*incoming);
    EXPECT_EQ(data.read("FTP/GETFILES.DAT"), "B.PCF S:20\r\nEND" + std::string(20, ' ') + "\r\n");
    EXPECT_EQ(s.Download_Count, 1);
    EXPECT_EQ(s.Version_Gui, "20131007");
    EXPECT_EQ(s.Version_Gui_Row, 3);
    EXPECT_EQ(s.VsVarno.text(2, 4), h("נתקבלה בקשה להורדת הקובץ"));
    EXPECT_EQ(s.VsVarno.text(1, 4), "");
    EXPECT_EQ(s.Engine_Action, "GETFILES");
    EXPECT_TRUE(desktop->Timer_GetFiles.isActive());
    waitFor("STANDIN.DONE");
    fs::remove(data.file("STANDIN.DONE"));

    // Nothing marked: the question; "no" gives the hint and starts nothing.
    s.VsVarno.clearSelection();
    desktop->Timer_GetFiles.stop();
    dialogs.clear();
    dialogs.pushAnswer(varno::platform::DialogAnswer::No);
    DO_DOWNLOAD(*incoming);
    ASSERT_EQ(dialogs.shown().size(), 2u);
    EXPECT_NE(dialogs.shown()[1].text.find("Ctrl"), std::string::npos);
    EXPECT_FALSE(desktop->Timer_GetFiles.isActive());

    // An empty list: the message only, the request file as it was.
    s.VsVarno.clearRows();
    dialogs.clear();
    DO_DOWNLOAD(*incoming);
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].text, h("אין קבצים להורדה מהשרת של ורנו"));
    EXPECT_EQ(data.read("FTP/GETFILES.DAT"), "B.PCF S:20\r\nEND" + std::string(20, ' ') + "\r\n");
}

TEST_F(Downloads, AnswersListTheReceivedFilesNewestOnTop) {
    DesktopState& s = desktop->state;
    s.settings.COLD = "1";
    s.Contrast_Mode = -1;  // a site with the contrast scheme
    s.VsIn.addRow({"OLD S:1", "OLD.PCF"});
    data.write("IN/A.PCF", std::string(100, 'a'));
    data.write("IN/B.PCF", std::string(10, 'b'));
    data.write("IN/D.PCF", "d");
    data.write("IN/TEUD1", "teud data");
    data.write("FTP/GETFILES.DAT", "A.PCF.PCK D:01-12-26 T:09-30-00 R:5 L:20\r\nB.PCF\r\nC.PCF\r\nD.PCF\r\n../../X\r\n"
                                   "TEUD1\r\nEND" + std::string(20, ' ') + "\r\n");
    data.write("FTP/ANSWERI.DAT",
               "A.PCF.PCK D:01-12-26 T:09-30-00 R:5 L:20 B:100 !DONE\r\n"
               "B.PCF B:5 !DONE\r\n"
               "C.PCF !FAILED - FILE TRANSFER FAILED\r\n"
               "D.PCF B:1 !DONE\r\n"
               "../../X B:1 !DONE\r\n"
               "TEUD1 B:9 !DONE\r\n");
    Timer_GetFiles_Timer(*incoming);

    ASSERT_EQ(s.VsIn.rows(), 5) << events();
    EXPECT_EQ(s.VsIn.text(1, 1), "TEUD1");
    EXPECT_EQ(s.VsIn.text(1, 4), h("עדכוני תעוד הועברו אל יעדם"));
    EXPECT_FALSE(fs::exists(data.file("IN/TEUD1")));
    EXPECT_EQ(s.VsIn.text(2, 1), "B.PCF");
    EXPECT_EQ(s.VsIn.text(2, 10), h("אי התאמה בגודל הקובץ - גודל צפוי -") + " 5");
    EXPECT_EQ(s.VsIn.text(3, 1), "A.PCF");
    EXPECT_EQ(s.VsIn.text(3, 0), "A.PCF.PCK D:01-12-26 T:09-30-00 R:5 L:20 B:100 !DONE");
    EXPECT_EQ(s.VsIn.text(3, 2), "01/12/26");
    EXPECT_EQ(s.VsIn.text(3, 3), "09:30");
    EXPECT_EQ(s.VsIn.text(3, 4), h("הורדת הקובץ מורנו הושלמה"));
    EXPECT_EQ(s.VsIn.foreColor(3, 4), 1);
    EXPECT_EQ(s.VsIn.foreColor(3, 1), 5);  // magenta, until the scheme is laid on again
    EXPECT_EQ(dynamic_cast<RecordingWindow&>(desktop->window()).contrastCalls, 1);
    EXPECT_EQ(s.VsIn.text(3, 5), "100");
    EXPECT_EQ(s.VsIn.text(3, 6), "5");
    EXPECT_EQ(s.VsIn.text(3, 10), "");
    EXPECT_EQ(s.VsIn.text(4, 1), "OLD.PCF");
    EXPECT_FALSE(fs::exists(data.file("IN/D.PCF")));  // 1 byte: deleted, a failure

    // Each failure told once; the hostile name touched nothing and left an error line.
    int told = 0;
    for (const auto& shown : dialogs.shown())
        if (shown.title == h("הורדת קבצים מהשרת בורנו")) ++told;
    EXPECT_EQ(told, 2);
    EXPECT_NE(sendLog().find("Bad file name in ANSWERI.DAT skipped: ../../X"), std::string::npos);

    Grid saved;
    ASSERT_EQ(loadGrid(data.file("FTPIN.DAT").string(), saved), ListFileStatus::Loaded);
    EXPECT_TRUE(saved.sameContent(s.VsIn));
    EXPECT_EQ(s.Arrival_Notice_Due, 1);
    EXPECT_EQ(s.Files_Arrived_Flag, 1);

    // The COLD list names every answer whose name was read.
    std::string cold;
    for (const auto& e : fs::directory_iterator(data.file("IN")))
        if (e.path().filename().string().rfind("COLDLIST.D", 0) == 0) cold = data.read("IN/" + e.path().filename().string());
    EXPECT_EQ(cold, "A.PCF\r\nB.PCF\r\nC.PCF\r\nD.PCF\r\nTEUD1\r\n");
    EXPECT_NE(events().find("I D080 "), std::string::npos) << events();
}

// Only the engine's word after a record of the request says whether a file
// came: a server's record that carries "!DONE" does not, and lines that
// answer no record are skipped with one event.
TEST_F(Downloads, TheOutcomeIsTheEnginesWordAfterTheRecord) {
    DesktopState& s = desktop->state;
    data.write("IN/E.PCF", std::string(50, 'e'));
    data.write("FTP/GETFILES.DAT", "E.PCF R:X!DONE\r\nK.PCF\r\nEND\r\n");
    std::string answers = "E.PCF R:X!DONE !FAILED - FILE TRANSFER FAILED\r\nK.PCF B:50 !DONE\r\n";
    for (int i = 0; i < 300; ++i) answers += "Z" + std::to_string(i) + ".PCF B:1 !DONE\r\n";
    data.write("IN/K.PCF", std::string(50, 'k'));
    data.write("FTP/ANSWERI.DAT", answers);
    Timer_GetFiles_Timer(*incoming);
    EXPECT_EQ(count(events(), " D040 "), 1u) << events();
    EXPECT_NE(events().find("E D050 "), std::string::npos);
    EXPECT_NE(events().find("Download Failed for file E.PCF R:X!DONE !FAILED"), std::string::npos) << events();
    EXPECT_EQ(count(events(), "300 lines of"), 1u) << events();
    ASSERT_EQ(s.VsIn.rows(), 2);
    EXPECT_EQ(s.VsIn.text(1, 1), "K.PCF");
}

TEST_F(Downloads, AutomaticDownloadRenamesAndCountsRepeatedFailures) {
    DesktopState& s = desktop->state;
    s.SHITAT_HORADA = 3;
    data.write("IN/F.PCF", "the file");
    data.write("FTP/GETFILES.DAT", "F.PCF\r\nG.PCF\r\nEND\r\n");
    data.write("FTP/ANSWERI.DAT", "F.PCF B:8 !DONE\r\n");
    Timer_GetFiles_Timer(*incoming);
    EXPECT_EQ(s.VsIn.text(1, 1), "F.PCF");
    EXPECT_TRUE(fs::exists(data.file("IN/F.PCF.NEW")));
    EXPECT_FALSE(fs::exists(data.file("IN/F.PCF")));

    data.write("FTP/ANSWERI.DAT", "G.PCF !FAILED - FILE TRANSFER FAILED\r\n");
    for (int i = 0; i < 10; ++i) Timer_GetFiles_Timer(*incoming);
    EXPECT_EQ(events().find("D060"), std::string::npos);
    EXPECT_TRUE(dialogs.shown().empty());
    // Each failure below the limit is a warning, in the events and in the send log.
    const std::string later = "Downloading of file G.PCF  Failed  - Will try later";
    EXPECT_EQ(count(events(), "W D070 "), 10u) << events();
    EXPECT_EQ(count(events(), " - " + later + "\r\n"), 10u) << events();
    const auto sent = varno::platform::splitLines(sendLog());
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                            [&](const std::string& l) {
                                return l.size() == 20 + later.size() && l.compare(20, std::string::npos, later) == 0 &&
                                       l[2] == '/' && l[13] == ':' && l[19] == ' ';
                            }),
              10);
    Timer_GetFiles_Timer(*incoming);  // the eleventh in a row
    EXPECT_NE(events().find("E D060 "), std::string::npos);
    EXPECT_NE(events().find("E E290 "), std::string::npos);
    EXPECT_EQ(count(events(), " D070 "), 10u);  // the repeat alert instead
    EXPECT_EQ(s.Download_Fail_Count, 0);
}

TEST_F(Downloads, NoAnswerFileIsAFailureToldToTheUser) {
    Timer_GetFiles_Timer(*incoming);
    EXPECT_NE(events().find("E D030 "), std::string::npos);
    EXPECT_NE(events().find("E E280 "), std::string::npos);
    EXPECT_NE(sendLog().find("Downloading of files Failed - because file"), std::string::npos);
    EXPECT_EQ(desktop->state.VsIn.rows(), 1);
}

TEST_F(Downloads, ACutOffDownloadIsTakenUpAtStartWithItsWaitFromNow) {
    varno::platform::ManualClock clock(QDateTime(QDate(2026, 12, 14), QTime(10, 0, 0)));
    varno::platform::setClock(&clock);
    DesktopState& s = desktop->state;
    s.SHITAT_SHIGUR = 0;
    s.Launch_Code = "415096";
    data.write("LASTFTP.FLG", "GETFILES   DATE=14/12/26 TIME=09:05\r\n");
    data.write("IN/A.PCF", std::string(100, 'a'));
    data.write("FTP/GETFILES.DAT", "A.PCF D:01-12-26\r\nEND\r\n");
    data.write("FTP/ANSWERI.DAT", "A.PCF D:01-12-26 B:100 !DONE\r\n");
    side->Timer_Load_Timer();
    EXPECT_EQ(s.GetLogs_Start, 36000);
    ASSERT_EQ(s.VsIn.rows(), 2);
    EXPECT_EQ(s.VsIn.text(1, 1), "A.PCF");
    EXPECT_EQ(events().find("P006"), std::string::npos);  // nothing set aside unread
    EXPECT_EQ(s.Engine_Action, "GETLOGS");                // and the server check follows
    waitFor("STANDIN.DONE");
}

TEST_F(Downloads, TheDownloadNoticeIsMailedWithTheFilesOfTheRun) {
    DesktopState& s = desktop->state;
    s.settings.DWNEMAIL = "1";
    s.Engine_Action = "GETFILES";
    int kind = 0;
    desktop->routines.Send_Email = [&](int k, std::function<void()> done) {
        kind = k;
        s.Mail_Sent = 1;
        s.Mail_Recipients_Text = "one@x.example  ";
        done();
    };
    data.write("IN/A.PCF", std::string(100, 'a'));
    data.write("FTP/GETFILES.DAT", "A.PCF D:01-12-26 T:09-30-00\r\nEND\r\n");
    data.write("FTP/ANSWERI.DAT", "A.PCF D:01-12-26 T:09-30-00 B:100 !DONE\r\n");
    Timer_GetFiles_Timer(*incoming);
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(data.read("FTP/FTPALERT1.XLS"),
              h("ורנו טק") + "\t" + h("מערכת להעברת קבצים באמצעות FTP") + "\r\n" + h("הודעה על הורדת קבצים מורנו טק") +
                  "\t\r\n" + h("תאריך ושעה") + "\t01-12-26 09-30-00\r\n" + h("שם הקובץ") + "\tA.PCF\r\n");
    EXPECT_NE(sendLog().find("Email message has been sent to one@x.example"), std::string::npos);
}
