// Downloads: the request file and its run, the answers of a run turned into
// rows of the incoming list, failures told or counted, and a cut-off run
// taken up at start.

#include "desktop/incoming/Downloads.h"
#include "desktop/incoming/ServerCheck.h"
#include "desktop/incoming/Sas70Intake.h"
#include "desktop/incoming/SoftwareUpdates.h"
#include "desktop/incoming/tests/IncomingFixture.h"
#include "desktop/main/GridLayouts.h"
#include "desktop/main/ListFile.h"
#include "desktop/main/tests/RecordingWindow.h"
#include "platform/TextFile.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

using namespace varno::desktop;
using namespace varno::desktop::testing;

namespace {

class Downloads : public IncomingFixture {
protected:
    // One server check of the stand-in engine that lists nothing waiting.
    void checkOnce() {
        fs::remove(data.file("STANDIN.DONE"));
        data.write("STANDIN.OUT/FTPLOGS.DAT", "");
        Get_Logs(*side);
        waitFor("STANDIN.DONE");
        Timer_GetLogs_Timer(*side);
        desktop->Timer_Msg_log.stop();
        desktop->Timer_Check_Server.stop();
    }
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
        return varno::fixtures::readOrEmpty(data.file("FTPSEND.LOG"));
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
    EXPECT_EQ(s.VsVarno.text(2, VarnoCol::Status), h("נתקבלה בקשה להורדת הקובץ"));
    EXPECT_EQ(s.VsVarno.text(1, VarnoCol::Status), "");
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
    // "Ctrl" stands inside its Hebrew line.
    EXPECT_NE(dialogs.shown()[1].text.find(h("את המקש") + " Ctrl"), std::string::npos);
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
    s.VsIn.setSelected(1, true);  // a person marked it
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
    EXPECT_EQ(s.VsIn.text(1, InCol::Name), "TEUD1");
    EXPECT_EQ(s.VsIn.text(1, InCol::Status), h("עדכוני תעוד הועברו אל יעדם"));
    EXPECT_FALSE(fs::exists(data.file("IN/TEUD1")));
    EXPECT_EQ(s.VsIn.text(2, InCol::Name), "B.PCF");
    EXPECT_EQ(s.VsIn.text(2, InCol::Remarks), h("אי התאמה בגודל הקובץ - גודל צפוי -") + " 5");
    EXPECT_EQ(s.VsIn.text(3, InCol::Name), "A.PCF");
    EXPECT_EQ(s.VsIn.text(3, InCol::Answer), "A.PCF.PCK D:01-12-26 T:09-30-00 R:5 L:20 B:100 !DONE");
    EXPECT_EQ(s.VsIn.text(3, InCol::Date), "01/12/26");
    EXPECT_EQ(s.VsIn.text(3, InCol::Time), "09:30");
    EXPECT_EQ(s.VsIn.text(3, InCol::Status), h("הורדת הקובץ מורנו הושלמה"));
    EXPECT_EQ(s.VsIn.foreColor(3, InCol::Status), 1);
    EXPECT_EQ(s.VsIn.foreColor(3, InCol::Name), 5);  // magenta, until the scheme is laid on again
    EXPECT_EQ(dynamic_cast<RecordingWindow&>(desktop->window()).contrastCalls, 1);
    EXPECT_EQ(s.VsIn.text(3, InCol::Size), "100");
    EXPECT_EQ(s.VsIn.text(3, InCol::Records), "5");
    EXPECT_EQ(s.VsIn.text(3, InCol::Remarks), "");
    EXPECT_EQ(s.VsIn.text(4, InCol::Name), "OLD.PCF");
    EXPECT_EQ(s.VsIn.selectedRows(), std::vector<int>{4});  // its mark went down with it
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

// A package whose fetched mark the server did not take (its connection fell
// after the file came) is offered and fetched again: it keeps one row, the
// newest. The same name published again, or a row without the record's date
// and time, is another file.
TEST_F(Downloads, APackageFetchedAgainKeepsOneRow) {
    DesktopState& s = desktop->state;
    s.VsIn.addRow({"A.PCF.PCK D:02-12-26 T:08-00-00 B:90 !DONE", "A.PCF"});
    s.VsIn.addRow({"A.PCF B:5 !DONE", "A.PCF"});
    const std::string record = "A.PCF.PCK D:01-12-26 T:09-30-00 R:5 L:20";
    data.write("FTP/GETFILES.DAT", record + "\r\nEND" + std::string(20, ' ') + "\r\n");
    for (int fetch = 0; fetch < 2; ++fetch) {
        data.write("IN/A.PCF", std::string(100, 'a'));
        data.write("FTP/ANSWERI.DAT", record + " B:100 !DONE\r\n");
        Timer_GetFiles_Timer(*incoming);
    }

    ASSERT_EQ(s.VsIn.rows(), 4) << events();
    EXPECT_EQ(s.VsIn.text(1, InCol::Answer), record + " B:100 !DONE");
    EXPECT_EQ(s.VsIn.text(2, InCol::Answer), "A.PCF.PCK D:02-12-26 T:08-00-00 B:90 !DONE");
    EXPECT_EQ(s.VsIn.text(3, InCol::Answer), "A.PCF B:5 !DONE");
    Grid saved;
    ASSERT_EQ(loadGrid(data.file("FTPIN.DAT").string(), saved), ListFileStatus::Loaded);
    EXPECT_TRUE(saved.sameContent(s.VsIn));
    EXPECT_EQ(count(events(), "I D040 "), 2u) << events();
}

// The record of unanswered fetches damaged before the start: set aside as
// .BAD and said once; nothing it names gets a row unless the engine noted
// it received, and a damaged file costs a bounded number of events.
TEST_F(Downloads, ADamagedRecordOfUnansweredFetchesIsSetAsideAndToldOnce) {
    DesktopState& s = desktop->state;
    s.SHITAT_HORADA = 0;
    s.SHITAT_SHIGUR = 0;
    std::string garbage;
    for (int i = 0; i < 3000; ++i) garbage += std::string("\x01\xfe junk ") + std::to_string(i) + " \x7f\r\n";
    std::string manyRecords;  // well formed, none of them received
    for (int i = 0; i < 500; ++i) manyRecords += "1765000000 N" + std::to_string(i) + ".PCF D:01-12-26\r\n";
    const struct {
        const char* name;
        std::function<void()> write;
        bool damaged;
        int missingEvents;
    } cases[] = {
        {"garbage", [&] { data.write("FTP/GETOPEN.DAT", garbage); }, true, 0},
        {"huge", [&] { data.write("FTP/GETOPEN.DAT", std::string(3 << 20, 'x')); }, true, 0},
        {"a folder", [&] { fs::create_directories(data.file("FTP/GETOPEN.DAT/sub")); }, true, 0},
        {"a line naming a file already in the folder",
         [&] {
             data.write("IN/OLD.PCF", "an older file of that name");
             data.write("FTP/GETOPEN.DAT", "1765000000 OLD.PCF.PCK D:01-12-26 T:09-30-00\r\n");
         },
         false, 1},
        {"many records none received", [&] { data.write("FTP/GETOPEN.DAT", manyRecords); }, false, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(data.file("FTPEVENT.LOG"));
        fs::remove_all(data.file("FTP/GETOPEN.DAT.BAD"));
        c.write();
        for (int check = 0; check < 2; ++check) {
            fs::remove(data.file("STANDIN.DONE"));
            data.write("STANDIN.OUT/FTPLOGS.DAT", "");
            Get_Logs(*side);
            waitFor("STANDIN.DONE");
            Timer_GetLogs_Timer(*side);
            desktop->Timer_Msg_log.stop();
            desktop->Timer_Check_Server.stop();
        }
        const std::string log = events();
        EXPECT_EQ(count(log, " F010 "), c.damaged ? 1u : 0u) << log;
        EXPECT_EQ(fs::exists(data.file("FTP/GETOPEN.DAT.BAD")), c.damaged);
        EXPECT_FALSE(fs::exists(data.file("FTP/GETOPEN.DAT")));
        EXPECT_EQ(count(log, " D047 "), static_cast<size_t>(c.missingEvents)) << log;
        EXPECT_EQ(s.VsIn.rows(), 1) << log;
    }
}

// A damaged record set aside where a folder already stands at its .BAD
// name: the folder and what it holds are kept, the record takes the next
// free name, and the event names it.
TEST_F(Downloads, SettingADamagedRecordAsideKeepsAFolderAtItsBadName) {
    desktop->state.SHITAT_HORADA = 0;
    desktop->state.SHITAT_SHIGUR = 0;
    data.write("FTP/GETOPEN.DAT.BAD/kept.txt", "someone's own file");
    data.write("FTP/GETOPEN.DAT", std::string("\x01\xfe junk\r\n", 9));
    checkOnce();
    EXPECT_EQ(data.read("FTP/GETOPEN.DAT.BAD/kept.txt"), "someone's own file");
    EXPECT_EQ(data.read("FTP/GETOPEN.DAT.BAD1"), std::string("\x01\xfe junk\r\n", 9));
    EXPECT_FALSE(fs::exists(data.file("FTP/GETOPEN.DAT")));
    EXPECT_EQ(count(events(), "it was set aside as FTP/GETOPEN.DAT.BAD1 and is not used"), 1u) << events();
}

// A record of unanswered fetches that can be neither set aside nor removed
// (made immutable): said once, and the file it names not raised as missing
// at every check.
TEST_F(Downloads, ARecordOfUnansweredFetchesThatCannotBeRemovedIsToldOnce) {
    desktop->state.SHITAT_HORADA = 0;
    desktop->state.SHITAT_SHIGUR = 0;
    const fs::path record = data.write("FTP/GETOPEN.DAT", "1765000000 GONE.PCF D:01-12-26\r\n");
    const int fd = ::open(record.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int flags = 0;
    const bool immutable = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                           (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    struct Unset {
        int fd;
        bool on;
        ~Unset() {
            int f = 0;
            if (on && ::ioctl(fd, FS_IOC_GETFLAGS, &f) == 0) {
                f &= ~FS_IMMUTABLE_FL;
                ::ioctl(fd, FS_IOC_SETFLAGS, &f);
            }
            ::close(fd);
        }
    } unset{fd, immutable};
    if (!immutable) GTEST_SKIP() << "no immutable files here (needs CAP_LINUX_IMMUTABLE and ext4 or kin)";
    for (int check = 0; check < 3; ++check) checkOnce();
    const std::string log = events();
    EXPECT_EQ(count(log, " D047 "), 1u) << log;
    EXPECT_EQ(count(log, " F010 "), 1u) << log;
    EXPECT_NE(log.find("FTP/GETOPEN.DAT could not be removed (Operation not permitted)"), std::string::npos) << log;
    EXPECT_EQ(data.read("FTP/GETOPEN.DAT"), "1765000000 GONE.PCF D:01-12-26\r\n");
}

// A server that refuses the fetched mark keeps offering a package that came
// whole: it is listed once and the clerk told once; the server checks that
// follow do not offer it again while its name, date, time and size stay the
// same; published again (another date) it is new, and the one received,
// no longer offered, is forgotten.
TEST_F(Downloads, APackageTheServerCouldNotMarkIsListedAndToldOnceAndNotOfferedAgain) {
    DesktopState& s = desktop->state;
    s.SHITAT_HORADA = 0;
    s.SHITAT_SHIGUR = 0;
    const std::string record = "A.PCF.PCK M:12345 D:01-12-26 T:09-30-00 S:700";
    const std::string republished = "A.PCF.PCK M:12345 D:02-12-26 T:09-30-00 S:700";
    const std::string other = "XYZ00002.PCF M:12345 D:14-12-26 S:10";
    data.write("FTP/GETFILES.DAT", record + "\r\nEND" + std::string(20, ' ') + "\r\n");
    data.write("IN/A.PCF", std::string(100, 'a'));
    data.write("FTP/ANSWERI.DAT", record + " B:100 !DONE - NOT MARKED\r\n");
    Timer_GetFiles_Timer(*incoming);
    desktop->Timer_GetLogs.stop();
    ASSERT_EQ(s.VsIn.rows(), 2) << events();
    EXPECT_EQ(s.VsIn.text(1, InCol::Name), "A.PCF");
    EXPECT_EQ(s.VsIn.text(1, InCol::Status), h("הורדת הקובץ מורנו הושלמה"));
    EXPECT_EQ(count(events(), "W D110 "), 1u) << events();
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_NE(dialogs.shown()[0].text.find("A.PCF"), std::string::npos);

    // The server checks that follow.
    const struct {
        const char* name;
        std::string list;
        std::vector<std::string> offered;
        bool remembered;
    } checks[] = {
        {"still offered unchanged", record + "\r\n" + other + "\r\n", {"XYZ00002.PCF"}, true},
        // The one received is no longer offered: forgotten.
        {"published again", republished + "\r\n", {"A.PCF.PCK"}, false},
        {"offered after it was forgotten", record + "\r\n", {"A.PCF.PCK"}, false},
    };
    for (const auto& c : checks) {
        SCOPED_TRACE(c.name);
        fs::remove(data.file("STANDIN.DONE"));
        data.write("STANDIN.OUT/FTPLOGS.DAT", c.list);
        Get_Logs(*side);
        waitFor("STANDIN.DONE");
        Timer_GetLogs_Timer(*side);
        std::vector<std::string> offered;
        for (int r = 1; r < s.VsVarno.rows(); ++r) offered.push_back(s.VsVarno.text(r, VarnoCol::Name));
        EXPECT_EQ(offered, c.offered);
        EXPECT_EQ(fs::exists(data.file("FTP/UNMARKED.DAT")), c.remembered);
        desktop->Timer_Msg_log.stop();
        desktop->Timer_Check_Server.stop();
    }
    EXPECT_EQ(count(events(), " D110 "), 1u) << events();
    int told = 0;
    for (const auto& shown : dialogs.shown())
        if (shown.text.find(h("לא אפשר לסמן")) != std::string::npos) ++told;
    EXPECT_EQ(told, 1);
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
    EXPECT_EQ(s.VsIn.text(1, InCol::Name), "K.PCF");
}

TEST_F(Downloads, AutomaticDownloadRenamesAndCountsRepeatedFailures) {
    DesktopState& s = desktop->state;
    s.SHITAT_HORADA = 3;
    data.write("IN/F.PCF", "the file");
    data.write("FTP/GETFILES.DAT", "F.PCF\r\nG.PCF\r\nEND\r\n");
    data.write("FTP/ANSWERI.DAT", "F.PCF B:8 !DONE\r\n");
    Timer_GetFiles_Timer(*incoming);
    EXPECT_EQ(s.VsIn.text(1, InCol::Name), "F.PCF");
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
    EXPECT_EQ(s.GetLogs_Start, watchStart());
    ASSERT_EQ(s.VsIn.rows(), 2);
    EXPECT_EQ(s.VsIn.text(1, InCol::Name), "A.PCF");
    EXPECT_EQ(events().find("P006"), std::string::npos);  // nothing set aside unread
    EXPECT_EQ(s.Engine_Action, "GETLOGS");                // and the server check follows
    waitFor("STANDIN.DONE");
}

// With automatic sending too, a download cut off with the program is taken
// up at the next start: its answers list what came, and a request its engine
// has not answered yet is kept for the next server check to settle.
TEST_F(Downloads, ACutOffDownloadIsTakenUpAtStartWithAutomaticSending) {
    DesktopState& s = desktop->state;
    s.Launch_Code = "415096";
    data.write("FTP/GETFILES.DAT", "A.PCF.PCK D:01-12-26 T:09-30-00\r\nEND\r\n");
    data.write("LASTFTP.FLG", "GETFILES   DATE=14/12/26 TIME=09:05\r\n");
    data.write("IN/A.PCF", std::string(100, 'a'));
    data.write("FTP/ANSWERI.DAT", "A.PCF.PCK D:01-12-26 T:09-30-00 B:100 !DONE\r\n");
    side->Timer_Load_Timer();
    ASSERT_EQ(s.VsIn.rows(), 2) << events();
    EXPECT_EQ(s.VsIn.text(1, InCol::Name), "A.PCF");
    EXPECT_FALSE(fs::exists(data.file("LASTFTP.FLG")));

    // Stopped while its engine still fetched: nothing answered yet.
    data.write("LASTFTP.FLG", "GETFILES   DATE=14/12/26 TIME=09:05\r\n");
    fs::remove(data.file("FTP/ANSWERI.DAT"));
    side->Timer_Load_Timer();
    EXPECT_FALSE(fs::exists(data.file("LASTFTP.FLG")));
    ASSERT_TRUE(fs::exists(data.file("FTP/GETOPEN.DAT"))) << events();
    EXPECT_NE(data.read("FTP/GETOPEN.DAT").find("A.PCF.PCK D:01-12-26 T:09-30-00"), std::string::npos);
}

TEST_F(Downloads, TheServersTextInTheNoticeAttachmentStaysText) {
    DesktopState& s = desktop->state;
    s.SHITAT_SHIGUR = 0;  // the notice is mailed only without automatic sending
    s.settings.DWNEMAIL = "1";
    s.Engine_Action = "GETFILES";
    desktop->routines.Send_Email = [&](int, std::function<void()> done) {
        s.Mail_Sent = 1;
        done();
    };
    data.write("IN/A.PCF", std::string(100, 'a'));
    data.write("FTP/GETFILES.DAT", "A.PCF D:=1+2 T:@SUM(A1)\r\nEND\r\n");
    data.write("FTP/ANSWERI.DAT", "A.PCF D:=1+2 T:@SUM(A1) B:100 !DONE\r\n");
    Timer_GetFiles_Timer(*incoming);
    const std::string sheet = data.read("FTP/FTPALERT1.XLS");
    EXPECT_NE(sheet.find(h("תאריך ושעה") + "\t'=1+2 @SUM(A1)\r\n"), std::string::npos) << sheet;
}

TEST_F(Downloads, TheDownloadNoticeIsMailedUnlessAutomaticSendingDrivesTheNextActions) {
    struct Case {
        int shitas;
        bool mailAndCheck;
    };
    for (const Case c : {Case{0, true}, Case{2, false}}) {
        SCOPED_TRACE(c.shitas);
        DesktopState& s = desktop->state;
        s.SHITAT_SHIGUR = c.shitas;
        s.settings.DWNEMAIL = "1";
        s.Engine_Action = "GETFILES";
        fs::remove(data.file("FTP/FTPALERT1.XLS"));
        fs::remove(data.file("FTPSEND.LOG"));
        s.Alert_File_Counter = 0;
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
        // The list is saved either way.
        Grid saved;
        ASSERT_EQ(loadGrid(data.file("FTPIN.DAT").string(), saved), ListFileStatus::Loaded);
        EXPECT_EQ(saved.text(1, InCol::Name), "A.PCF");
        if (!c.mailAndCheck) {
            EXPECT_EQ(kind, 0);
            EXPECT_FALSE(fs::exists(data.file("FTP/FTPALERT1.XLS")));
            EXPECT_EQ(sendLog().find("Email message"), std::string::npos);
            EXPECT_EQ(s.Engine_Action, "GETFILES");  // no server check started
            EXPECT_FALSE(fs::exists(data.file("STANDIN.ARGS")));
            continue;
        }
        EXPECT_EQ(kind, 2);
        EXPECT_EQ(data.read("FTP/FTPALERT1.XLS"),
                  h("ורנו טק") + "\t" + h("מערכת להעברת קבצים באמצעות FTP") + "\r\n" +
                      h("הודעה על הורדת קבצים מורנו טק") + "\t\r\n" + h("תאריך ושעה") + "\t01-12-26 09-30-00\r\n" +
                      h("שם הקובץ") + "\tA.PCF\r\n");
        EXPECT_NE(sendLog().find("Email message has been sent to one@x.example"), std::string::npos);
        EXPECT_EQ(s.Engine_Action, "GETLOGS");  // the server check follows
        waitFor("STANDIN.DONE");
        fs::remove(data.file("STANDIN.DONE"));
        fs::remove(data.file("STANDIN.ARGS"));
        desktop->Timer_GetLogs.stop();
    }
}

TEST_F(Downloads, ANewNameNeverReplacesAFileTheClientHasNotTaken) {
    DesktopState& s = desktop->state;
    s.SHITAT_HORADA = 3;
    // An earlier F.PCF not taken yet (its ".NEW" in another case too), and a G.PCF with nothing in its way.
    for (const char* earlier : {"F.PCF.NEW", "f.pcf.new"}) {
        SCOPED_TRACE(earlier);
        for (const auto& e : fs::directory_iterator(data.file("IN"))) fs::remove(e.path());
        fs::remove(data.file("FTPEVENT.LOG"));
        layoutVsIn(s.VsIn);
        data.write(std::string("IN/") + earlier, "payroll of November");
        data.write("IN/F.PCF", "payroll of December");
        data.write("IN/G.PCF", "reports");
        data.write("FTP/GETFILES.DAT", "F.PCF\r\nG.PCF\r\nEND\r\n");
        data.write("FTP/ANSWERI.DAT", "F.PCF B:19 !DONE\r\nG.PCF B:7 !DONE\r\n");
        Timer_GetFiles_Timer(*incoming);

        EXPECT_EQ(data.read(std::string("IN/") + earlier), "payroll of November");
        EXPECT_EQ(data.read("IN/F.PCF"), "payroll of December");
        EXPECT_EQ(data.read("IN/G.PCF.NEW"), "reports");
        EXPECT_FALSE(fs::exists(data.file("IN/G.PCF")));
        ASSERT_EQ(s.VsIn.rows(), 3);
        EXPECT_EQ(s.VsIn.text(1, InCol::Name), "G.PCF");
        EXPECT_EQ(s.VsIn.text(1, InCol::Status), h("הורדת הקובץ מורנו הושלמה"));
        EXPECT_EQ(s.VsIn.text(2, InCol::Name), "F.PCF");
        EXPECT_EQ(s.VsIn.text(2, InCol::Status), h("שינוי שם הקובץ נכשל"));
        EXPECT_EQ(s.VsIn.foreColor(2, InCol::Status), 4);
        EXPECT_EQ(count(events(), "E D100 "), 1u) << events();
        EXPECT_NE(events().find("F.PCF was not renamed F.PCF.NEW"), std::string::npos) << events();
    }
}

TEST_F(Downloads, AFeedbackFileIsNotedOnItsOwnNewRow) {
    DesktopState& s = desktop->state;
    s.Engine_Action = "GETFILES";
    s.FromVarnoSas = s.Varnodir + "SAS70/";
    fs::create_directories(data.file("SAS70"));
    layoutVsOut(s.VsOut, true);
    installSas70Intake(*desktop);
    const std::string feedback = "ABC0000100042141" + std::string(30, ' ') + "\r\n";
    // With an empty list and with an older row below.
    for (const bool older : {false, true}) {
        SCOPED_TRACE(older);
        layoutVsIn(s.VsIn);
        if (older) s.VsIn.addRow({"OLD.PCF B:3 !DONE", "OLD.PCF", "", "", h("הורדת הקובץ מורנו הושלמה")});
        data.write("IN/A.PCF", "aaaaa");
        data.write("IN/ABC00001.S70", feedback);
        data.write("IN/B.PCF", "bbbbb");
        data.write("FTP/GETFILES.DAT", "A.PCF\r\nABC00001.S70\r\nB.PCF\r\nEND\r\n");
        data.write("FTP/ANSWERI.DAT",
                   "A.PCF B:5 !DONE\r\nABC00001.S70 B:" + std::to_string(feedback.size()) + " !DONE\r\nB.PCF B:5 !DONE\r\n");
        Timer_GetFiles_Timer(*incoming);

        ASSERT_EQ(s.VsIn.rows(), older ? 5 : 4);
        EXPECT_EQ(s.VsIn.text(1, InCol::Name), "B.PCF");
        EXPECT_EQ(s.VsIn.text(1, InCol::Status), h("הורדת הקובץ מורנו הושלמה"));
        EXPECT_EQ(s.VsIn.text(2, InCol::Name), "ABC00001.S70");
        EXPECT_EQ(s.VsIn.text(2, InCol::Status), h("נשמר בשם  ") + s.FromVarnoSas + "ABC00001.S70");
        EXPECT_EQ(s.VsIn.foreColor(2, InCol::Status), 2);
        EXPECT_EQ(s.VsIn.foreColor(2, InCol::Name), 0);
        EXPECT_EQ(s.VsIn.text(2, InCol::Size), std::to_string(feedback.size()));
        EXPECT_EQ(s.VsIn.text(3, InCol::Name), "A.PCF");
        EXPECT_EQ(s.VsIn.text(3, InCol::Status), h("הורדת הקובץ מורנו הושלמה"));
        if (older) {
            EXPECT_EQ(s.VsIn.text(4, InCol::Name), "OLD.PCF");
            EXPECT_EQ(s.VsIn.text(4, InCol::Status), h("הורדת הקובץ מורנו הושלמה"));
        }
        EXPECT_EQ(data.read("SAS70/ABC00001.S70"), feedback);
        Grid saved;
        ASSERT_EQ(loadGrid(data.file("FTPIN.DAT").string(), saved), ListFileStatus::Loaded);
        EXPECT_TRUE(saved.sameContent(s.VsIn));
    }
}

TEST_F(Downloads, AFailedFileWaitsForTheNextRegularCheckAndIsGivenUpAtTheBound) {
    varno::platform::ManualClock clock(QDateTime(QDate(2026, 12, 14), QTime(10, 0, 0)));
    varno::platform::setClock(&clock);
    DesktopState& s = desktop->state;
    s.SHITAT_HORADA = 2;
    s.SHITAT_SHIGUR = 0;
    s.Chk_Server_Interval = 5;
    const std::string g = "G.PCF M:12345 D:14-12-26 T:10-00-00";
    s.VsVarno.addRow({g, "G.PCF"});
    const auto fail = [&] {
        data.write("FTP/GETFILES.DAT", g + "\r\nEND\r\n");
        data.write("FTP/ANSWERI.DAT", g + " !FAILED - FILE TRANSFER FAILED\r\n");
        Timer_GetFiles_Timer(*incoming);
    };

    fail();
    // Unattended, the run's end leaves the next check to the check timer.
    EXPECT_TRUE(desktop->Timer_Check_Server.isActive());
    EXPECT_NE(s.Engine_Action, "GETLOGS");
    EXPECT_FALSE(fs::exists(data.file("STANDIN.ARGS")));
    // Not fetched again before the next regular check; a person's request still fetches it.
    EXPECT_FALSE(anyRowToFetch(*incoming));
    s.VsVarno.addRow({"H.PCF M:12345 D:14-12-26 T:10-00-00", "H.PCF"});
    Automatic_Download(*incoming);
    EXPECT_EQ(data.read("FTP/GETFILES.DAT"), "H.PCF M:12345 D:14-12-26 T:10-00-00\r\nEND" + std::string(20, ' ') + "\r\n");
    waitFor("STANDIN.DONE");
    fs::remove(data.file("STANDIN.DONE"));
    desktop->Timer_GetFiles.stop();
    s.VsVarno.clearRows();
    s.VsVarno.addRow({g, "G.PCF"});
    clock.advance(4 * 60000);
    EXPECT_FALSE(anyRowToFetch(*incoming));
    clock.advance(60000);
    EXPECT_TRUE(anyRowToFetch(*incoming));

    // Eleven failures in all: the repeat alert, an event that it is given up,
    // and then it is no longer fetched unattended.
    for (int i = 2; i <= 11; ++i) {
        fail();
        clock.advance(5 * 60000);
    }
    EXPECT_EQ(count(events(), "E D090 "), 1u) << events();
    EXPECT_NE(events().find("Downloading of file G.PCF failed 11 times"), std::string::npos);
    EXPECT_EQ(count(events(), "E D060 "), 1u);
    EXPECT_FALSE(anyRowToFetch(*incoming));
    fail();
    EXPECT_EQ(count(events(), "E D090 "), 1u);
    // The same name published anew is another file.
    s.VsVarno.addRow({"G.PCF M:12345 D:15-12-26 T:08-00-00", "G.PCF"});
    EXPECT_TRUE(anyRowToFetch(*incoming));
    desktop->Timer_Check_Server.stop();
}

TEST_F(Downloads, AnUpdateThatFailedOrWasRefusedIsNotFetchedAgainAtOnce) {
    varno::platform::ManualClock clock(QDateTime(QDate(2026, 12, 14), QTime(10, 0, 0)));
    varno::platform::setClock(&clock);
    DesktopState& s = desktop->state;
    s.SHITAT_HORADA = 2;
    s.SHITAT_SHIGUR = 0;
    s.Chk_Server_Interval = 5;
    s.Hafaza_Mode = "4";
    const std::string law = "20130815 Version of LAWS D:15-08-13 T:10-00-00 S:1000";
    struct Case {
        const char* answer;  // nullptr: the engine left no answer
        bool heldUntilNextCheck, never;
    };
    for (const Case c : {Case{"20130815 LAW !FAILED - FILE TRANSFER FAILED", true, false}, Case{nullptr, true, false},
                         Case{"20130815 LAW !NOT INSTALLED - NOT SIGNED", false, true},
                         Case{"20130815 LAW !NOT INSTALLED - BAD SIGNATURE", false, true},
                         Case{"20130815 LAW !DONE", false, false}}) {
        SCOPED_TRACE(c.answer ? c.answer : "no answer");
        incoming->retries = FetchRetries{};
        s.VsVarno.clearRows();
        s.VsVarno.addRow({law, h("עדכוני חקיקה ") + "LAW.ZIP"});
        incoming->retries.runningUpdate = FetchRetries::updateKey("LAW", "20130815");
        s.Engine_Action = "GETLAWS";
        s.Version_Laws = "20130815";
        fs::remove(data.file("FTP/ANSWERP.DAT"));
        if (c.answer) data.write("FTP/ANSWERP.DAT", std::string(c.answer) + "\r\n");
        Timer_GetTochna_Timer(*incoming);
        // A failed update's history goes to the bureau; whatever the answer, no check follows at once.
        if (s.Engine_Action == "HISTORY") {
            waitFor("STANDIN.DONE");
            fs::remove(data.file("STANDIN.DONE"));
            fs::remove(data.file("STANDIN.ARGS"));
            desktop->Timer_send_Version_Log.stop();
            Timer_send_Version_Log_Timer(*incoming);
        }
        EXPECT_NE(s.Engine_Action, "GETLOGS");
        EXPECT_TRUE(desktop->Timer_Check_Server.isActive());
        desktop->Timer_Check_Server.stop();
        EXPECT_EQ(anyRowToFetch(*incoming), !c.heldUntilNextCheck && !c.never);
        clock.advance(5 * 60000);
        EXPECT_EQ(anyRowToFetch(*incoming), !c.never);
    }
}

// The engine of a download is killed after the server marked the package
// fetched (its log record renamed .OLDLOG) and before it answered: the
// package lies whole in the incoming folder, with the time its archive gave
// it (older than the request), and the server no longer offers it. The
// engine noted it received before it marked it: it is not told as failed,
// and the next server check gives it its row, with or without version lines
// in the list. One the server still offers is fetched again as a waiting
// file; a file of that name the engine did not note (an older one left in
// the folder) is not taken for it: said missing, as one neither offered
// nor there.
TEST_F(Downloads, APackageReceivedBeforeItsEngineWasKilledIsListed) {
    const struct {
        const char* name;
        bool arrived;      // a file of the package's name is in the incoming folder
        bool noted;        // the engine noted the package received
        bool stillOffered; // the next check lists it again
        bool versions;     // the next check's list ends in version lines
        bool listed;
        const char* event;
    } cases[] = {
        {"received, marked fetched", true, true, false, true, true, "I D046 "},
        {"received, marked fetched, no version lines", true, true, false, false, true, "I D046 "},
        {"an older file of its name, not received", true, false, false, true, false, "E D047 "},
        {"not received, marked fetched", false, false, false, false, false, "E D047 "},
        {"received in part, still offered", true, false, true, true, false, nullptr},
    };
    DesktopState& s = desktop->state;
    s.SHITAT_HORADA = 0;  // downloads a person starts: the check starts none by itself
    s.SHITAT_SHIGUR = 0;
    const std::string record = "ABC00001.PCF.PCK M:12345 D:14-12-26 T:09-30-00 R:10 L:500 S:1234";
    const std::string versions = "20260101 Version of GUI D:01-01-26\r\n20260101 Version of BRUN D:01-01-26\r\n"
                                 "20260101 Version of LAWS D:01-01-26\r\n20260101 Version of PRO D:01-01-26\r\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        layoutVsIn(s.VsIn);
        layoutVsVarno(s.VsVarno);
        fs::remove(data.file("FTPEVENT.LOG"));
        fs::remove(data.file("IN/ABC00001.PCF"));
        fs::remove(data.file("STANDIN.SEEN"));
        fs::remove(data.file("FTP/GETRECV.DAT"));
        dialogs.clear();
        s.VsVarno.addRow({record, "ABC00001.PCF.PCK"});
        s.VsVarno.setSelected(1, true);
        data.write("STANDIN.CFG", "die\n");  // killed before it answers: its flag left behind
        DO_DOWNLOAD(*incoming);
        ASSERT_TRUE(desktop->Timer_GetFiles.isActive());
        // What the engine did before it was killed: the unpacked file keeps its archive's time.
        if (c.arrived) {
            data.write("IN/ABC00001.PCF", std::string(1234, 'p'));
            fs::last_write_time(data.file("IN/ABC00001.PCF"), fs::file_time_type::clock::now() - std::chrono::hours(24 * 300));
        }
        if (c.noted) data.write("FTP/GETRECV.DAT", record + " B:1234 !RECEIVED\r\n");
        waitFor("STANDIN.SEEN");
        while (processAlive(s.Engine_Task_Id)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Timer_GetFiles_Timer(*incoming);
        std::string log = events();
        const bool received = c.arrived && c.noted;
        EXPECT_NE(log.find("E D030 "), std::string::npos) << log;
        EXPECT_EQ(log.find("D045 ") != std::string::npos, received) << log;
        // "Download failed" only when nothing came.
        EXPECT_EQ(dialogs.shown().size(), received ? 0u : 1u);
        EXPECT_EQ(log.find("E280") != std::string::npos, !received) << log;
        EXPECT_EQ(s.VsIn.rows(), 1);

        // The next server check.
        fs::remove(data.file("STANDIN.CFG"));
        data.write("STANDIN.OUT/FTPLOGS.DAT", std::string(c.stillOffered ? record + "\r\n" : "") +
                                                  "XYZ00002.PCF M:12345 D:14-12-26 S:10\r\n" + (c.versions ? versions : ""));
        desktop->Timer_GetFiles.stop();
        Get_Logs(*side);
        waitFor("STANDIN.DONE");
        fs::remove(data.file("STANDIN.DONE"));
        Timer_GetLogs_Timer(*side);
        log = events();
        EXPECT_EQ(s.VsIn.rows(), c.listed ? 2 : 1) << log;
        if (c.listed) {
            EXPECT_EQ(s.VsIn.text(1, InCol::Name), "ABC00001.PCF");
            EXPECT_EQ(s.VsIn.text(1, InCol::Answer), record);
            EXPECT_EQ(s.VsIn.text(1, InCol::Status), h("הורדת הקובץ מורנו הושלמה"));
            EXPECT_EQ(s.VsIn.text(1, InCol::Size), "1234");
            // Saved: a restart shows it.
            Grid saved;
            ASSERT_EQ(loadGrid(data.file("FTPIN.DAT").string(), saved), ListFileStatus::Loaded);
            ASSERT_EQ(saved.rows(), 2);
            EXPECT_EQ(saved.text(1, InCol::Name), "ABC00001.PCF");
        }
        if (c.event) {
            EXPECT_NE(log.find(c.event), std::string::npos) << log;
        }
        EXPECT_EQ(log.find("D047") != std::string::npos, std::string(c.event ? c.event : "") == "E D047 ") << log;
        EXPECT_FALSE(fs::exists(data.file("FTP/GETOPEN.DAT")));  // settled once
        EXPECT_FALSE(fs::exists(data.file("FTP/GETRECV.DAT")));
        desktop->Timer_GetLogs.stop();
        desktop->Timer_GetFiles.stop();
        desktop->Timer_Check_Server.stop();
        fs::remove(data.file("STANDIN.OUT/FTPLOGS.DAT"));
    }
}
