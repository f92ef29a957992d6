/*
 * Checks how the desktop tests a folder before using it, deletes a file under guard, trims its
 * send log and refuses work during an internet update. The routines answer through the shared
 * desktop state, with Folder_Ok_Flag at -1 for success and 0 for failure, so the tests read the
 * state, the dialogs shown and the log files after a call. A failure may give a box, log lines
 * and, after a number of repeats, a mail with a table attached; the sending mode, the caller and
 * the action text decide which. Mail is replaced by a recorder, so nothing leaves the machine.
 */
#include "desktop/outgoing/FolderChecks.h"

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <functional>

#include "desktop/main/EngineRun.h"
#include "desktop/main/EventReports.h"
#include "desktop/outgoing/tests/OutgoingFixture.h"

namespace varno::desktop::testing {
namespace {

// Keeps the mails in the order they were asked for, as pairs of mail kind and attachment path, so
// that a test can tell after which failures one was due.
class FolderChecks : public OutgoingFixture {
protected:
    void SetUp() override {
        OutgoingFixture::SetUp();
        // Stands in for the mail routine and reports success at once. The state is set before
        // done() is called, since the caller's continuation reads the outcome from there and
        // writes its log line from it.
        desktop->routines.Send_Email = [this](int kind, std::function<void()> done) {
            mails.push_back({kind, desktop->state.Mail_Attachment_Path});
            desktop->state.Mail_Sent = 1;
            desktop->state.Mail_Recipients_Text = "a@b.c  ";
            done();
        };
    }
    // The defaults are those of the sending timer, a caller whose failures are logged and counted.
    // Tests of the quiet paths pass another caller or action.
    void test(const std::string& folder, const std::string& caller = "Timer_Check_Shigur_Timer",
              const std::string& action = cp("נסיון שיגור קבצים לורנו")) {
        desktop->routines.Bdika_Haim_HaTikiya_Kayemet(folder, caller, action);
    }
    // Neither the folder nor its parent exists, so the check fails with error 76, path not found.
    std::string missing() const { return dir.file("gone").string() + "/sub/"; }
    std::vector<std::pair<int, std::string>> mails;
};

// A file with a name the probe might pick is put there beforehand; it must keep its text and stay
// the one entry in the folder.
TEST_F(FolderChecks, ReachableFoldersAndTheDriveShortcut) {
    std::filesystem::create_directories(dir.file("share"));
    dir.write("share/TEST.OLD", "mine");
    test(dir.file("share").string() + "/");
    EXPECT_EQ(desktop->state.Folder_Ok_Flag, -1);
    // The probe leaves nothing behind and touches no file of the folder.
    EXPECT_EQ(dir.read("share/TEST.OLD"), "mine");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("share")), {}), 1);

    // A path that starts with a drive letter passes without being looked for, even where no such
    // folder exists. The flag is set to 0 before each call so that the -1 can't be left over from
    // the last one.
    for (const char* shortcut : {"c:\\out\\", "D:\\NOWHERE\\"}) {
        desktop->state.Folder_Ok_Flag = 0;
        test(shortcut);
        EXPECT_EQ(desktop->state.Folder_Ok_Flag, -1) << shortcut;
    }
    EXPECT_TRUE(dialogs.shown().empty());
}

// Two ways to keep a failure out of the logs. The kNoLog action gives nothing but the flag; the
// maintenance caller still gets a box, yet its failure is not added to Folder_Alert_Count and so
// brings no mail nearer.
TEST_F(FolderChecks, SilentAndMaintenanceCallsReportNothing) {
    test(missing(), "X", kNoLog);
    EXPECT_EQ(desktop->state.Folder_Ok_Flag, 0);
    EXPECT_TRUE(dialogs.shown().empty());
    EXPECT_FALSE(exists("FTPEVENT.LOG"));
    EXPECT_FALSE(exists("FTPSEND.LOG"));

    desktop->state.SHITAT_SHIGUR = 2;
    desktop->state.settings.SNDEMAIL = "1";
    test(missing(), kMaintenanceCaller, "x");
    ASSERT_EQ(dialogs.shown().size(), 1u);  // the box, also in automatic sending
    EXPECT_FALSE(exists("FTPEVENT.LOG"));
    EXPECT_EQ(desktop->state.Folder_Alert_Count, 0);
}

// The failure shown in a box counts towards the mails too: one in mode 1 and seven in mode 2 make
// eight, so mails fall due at the 4th and the 8th.
TEST_F(FolderChecks, FailuresAreShownLoggedReportedAndEveryFourthMailed) {
    DesktopState& s = desktop->state;
    s.settings.SNDEMAIL = "1";
    s.SHITAT_SHIGUR = 1;
    test(missing());
    ASSERT_EQ(dialogs.shown().size(), 1u);
    const auto box = dialogs.shown()[0];
    EXPECT_EQ(box.title, "VARNOFTR");
    EXPECT_EQ(box.text, "Varnoftr - Error accessing " + missing() +
                            "\nSubroutine: Timer_Check_Shigur_Timer\nError number: 76\nPath not found\n" +
                            cp("התקלה ארעה בזמן נסיון שיגור קבצים לורנו"));
    EXPECT_EQ(countOf("FTPEVENT.LOG", "E E100"), 1);
    EXPECT_EQ(countOf("FTPSEND.LOG", "Subroutine: Timer_Check_Shigur_Timer  Error number: 76"), 1);

    s.SHITAT_SHIGUR = 2;  // automatic sending: no box
    for (int i = 0; i < 7; ++i) test(missing());
    EXPECT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(countOf("FTPEVENT.LOG", "E E100"), 8);
    ASSERT_EQ(mails.size(), 2u);  // the 4th and the 8th
    EXPECT_EQ(mails[0].first, 2);
    EXPECT_EQ(mails[1].second, dataFile("FTP/FTPALERT2.XLS"));
    // The attachment is plain text, one label and value to a line with a tab between them. Its
    // number rises with each mail, so the second does not overwrite the first.
    const auto table = platform::splitLines(read("FTP/FTPALERT1.XLS"));
    ASSERT_EQ(table.size(), 8u);
    EXPECT_EQ(table[1], cp("תאור התקלה\tכשלון גישה אל תיקייה ברשת"));
    EXPECT_EQ(table[3], cp("שם תיקייה\t") + missing());
    EXPECT_EQ(table[7], cp("שם השיגרה\tTimer_Check_Shigur_Timer"));
    EXPECT_EQ(countOf("FTPSEND.LOG", "Email message has been sent to a@b.c"), 2);
}

// Deleting shares the flag and the alert table with the folder check but mails far less often:
// sixty failures give sixty event lines and one mail, where sixty missing folders at one in four
// would give fifteen.
TEST_F(FolderChecks, GuardedDelete) {
    DesktopState& s = desktop->state;
    dir.write("data/DOOMED.DAT", "x");
    desktop->routines.Delete_File_With_Alert(dataFile("DOOMED.DAT"), "Caller", "act");
    EXPECT_EQ(s.Folder_Ok_Flag, -1);
    EXPECT_FALSE(exists("DOOMED.DAT"));

    // A file that is not there is a failure too.
    s.SHITAT_SHIGUR = 2;
    s.settings.SNDEMAIL = "1";
    for (int i = 0; i < 60; ++i) desktop->routines.Delete_File_With_Alert(dataFile("DOOMED.DAT"), "Caller", "act");
    EXPECT_EQ(s.Folder_Ok_Flag, 0);
    EXPECT_EQ(countOf("FTPEVENT.LOG", "E 0000"), 60);
    EXPECT_EQ(countOf("FTPEVENT.LOG", "Varnoftr - Error deleting file " + dataFile("DOOMED.DAT")), 60);
    EXPECT_EQ(countOf("FTPEVENT.LOG", "Error number: 53"), 60);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(platform::splitLines(read("FTP/FTPALERT1.XLS"))[1], cp("תאור התקלה\tכשלון מחיקת קובץ"));
}

// The limit itself is still allowed: 100000 bytes stay, and one byte more removes the whole file
// instead of shortening it.
TEST_F(FolderChecks, TheSendLogIsTrimmedAbove100000Bytes) {
    write("FTPSEND.LOG", std::string(100000, 'x'));
    desktop->routines.Trim_Send_Log();
    EXPECT_TRUE(exists("FTPSEND.LOG"));
    write("FTPSEND.LOG", std::string(100001, 'x'));
    desktop->routines.Trim_Send_Log();
    EXPECT_FALSE(exists("FTPSEND.LOG"));
    desktop->routines.Trim_Send_Log();  // a missing log is no error

    // A run of free lines held open goes on into the log as it stands once
    // the program removed the full one: no line goes with the old file.
    const struct {
        const char* what;
        size_t size;
        std::function<void()> removal;
    } removals[] = {
        {"the send log's trim", 100001, [&] { desktop->routines.Trim_Send_Log(); }},
        {"the trace's limit", 500001,
         [&] {
             // The trace is on for this one call, which finds the log over its own, higher limit
             // and removes it.
             desktop->state.settings.TRACE = "1";
             desktop->events().Write_Log("1000", "trace");
             desktop->state.settings.TRACE.clear();
         }},
    };
    for (const auto& r : removals) {
        SCOPED_TRACE(r.what);
        write("FTPSEND.LOG", std::string(r.size, 'x'));
        // Opens the run before the removal, so that the log is held open when its file goes.
        ASSERT_TRUE(desktop->events().writeFreeLine("before the removal"));
        r.removal();
        ASSERT_TRUE(desktop->events().writeFreeLine("after the removal"));
        const std::string log = read("FTPSEND.LOG");
        // Far below the filling of either case, so the second line must have gone into a new file
        // and not into the removed one.
        EXPECT_LT(log.size(), 200u);
        EXPECT_NE(log.find("after the removal"), std::string::npos) << log;
        // Ends the run so that the next case starts with a log of its own.
        desktop->events().endFreeLines();
    }
}

// Two files decide. VARNOINT.FLG with text in it means an update is running and refuses the call;
// the engine's flag file is a leftover to be cleared, unless the engine's run lock shows that it
// is alive.
TEST_F(FolderChecks, TheUpdateTest) {
    DesktopState& s = desktop->state;
    write("VARNOINT.FLG", "UPDATE");
    write(kFlagFile, "engine flag text");
    EXPECT_FALSE(desktop->routines.Bdika_Haim_Ovedet_Kaet_Hafaza_Ba_Internet());
    EXPECT_EQ(s.Internet_Update_Busy, 1);
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].title, cp("אין אפשרות לבצע פעולה זו כעת"));
    // A caller that leaves the flag at 1 is refused without a second box.
    EXPECT_FALSE(desktop->routines.Bdika_Haim_Ovedet_Kaet_Hafaza_Ba_Internet());
    EXPECT_EQ(dialogs.shown().size(), 1u);
    EXPECT_TRUE(exists(kFlagFile));

    // Emptying the file is enough to end the update. Internet_Update_Busy is still 1 at this
    // point, so the next call must look at the file again and not trust the old answer.
    write("VARNOINT.FLG", "");
    {
        // An engine that holds its run lock keeps its flag.
        const int fd = ::open(dataFile(kRunLockFile).c_str(), O_RDWR | O_CREAT, 0644);
        // flock belongs to the open file, not to the process, so a lock taken here also stands
        // against a second open by the routine under test. Closing the descriptor lets it go, and
        // the next call then removes the flag.
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        EXPECT_TRUE(desktop->routines.Bdika_Haim_Ovedet_Kaet_Hafaza_Ba_Internet());
        EXPECT_TRUE(exists(kFlagFile));
        ::close(fd);
    }
    EXPECT_TRUE(desktop->routines.Bdika_Haim_Ovedet_Kaet_Hafaza_Ba_Internet());
    EXPECT_EQ(s.Internet_Update_Busy, 0);
    EXPECT_FALSE(exists(kFlagFile));
}

}  // namespace
}  // namespace varno::desktop::testing
