// Start-up from the command line and the service: keys, the wrong-parameters
// end, the launch code, roles, folders, the settings and data files read at
// start, and the events they leave, compared byte for byte.

#include "desktop/main/tests/TestApp.h"

#include "desktop/main/BureauAccounts.h"
#include "desktop/main/ServiceLogin.h"

#include <QDateTime>
#include <QTimeZone>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varno::desktop::testing {
namespace {

namespace fs = std::filesystem;

// Start-up tests on the shared desktop fixture. The usual path is to put files into the data
// folder, call Form_Load with a command line and compare state, window, dialogs and logs. The
// fixture's clock stands at 14/12/2026 10:00:00, which makes whole log lines comparable.
class StartupTest : public DesktopFixture {
protected:
    // The program file in the data folder, dated 01/02/2026 08:30:00.
    void placeProgramFile() {
        write("VarnoFtr.exe", "program");
        const QDateTime when(QDate(2026, 2, 1), QTime(8, 30, 0));
        const auto since = std::chrono::seconds(when.toSecsSinceEpoch());
        const auto sysTime = std::chrono::system_clock::time_point(since);
        // The file clock may count from another epoch than the system clock, so the time has to be
        // converted.
        fs::last_write_time(dir.file("data/VarnoFtr.exe"), fs::file_time_type::clock::from_sys(sysTime));
    }

    // The I010 line that ends a successful client start. Its version is the date of the program
    // file, so tests that compare the line call placeProgramFile first.
    static std::string ready(const std::string& who) {
        return "I I010 14/12/2026 10:00:00 " + who +
               " - VarnoFTR Started and is ready to perform FTP actions.     Version: 01/02/2026\r\n";
    }
};

TEST_F(StartupTest, ClientWithoutSettingsIsReadyAndWaitsForTheContinuation) {
    placeProgramFile();
    ASSERT_TRUE(desktop->Form_Load(clientLine()));
    const DesktopState& s = desktop->state;
    EXPECT_EQ(read("FTPEVENT.LOG"), ready("ABC0001/1234"));
    EXPECT_EQ(read("FTPLOG.LOG"), ready("ABC0001/1234"));
    // Form_Load merely arms the timer. No event loop runs here, so the continuation has not
    // started when the checks are made.
    EXPECT_TRUE(desktop->Timer_Load.isActive());
    EXPECT_EQ(desktop->Timer_Load.interval(), 300);
    EXPECT_FALSE(desktop->Timer_Get_Users.isActive());
    EXPECT_TRUE(engineRuns.empty());
    // Plant5 is padded to five digits, while Mifal keeps the form given on the command line.
    EXPECT_EQ(s.Plant5, "01234");
    EXPECT_EQ(s.Mifal, "1234");
    EXPECT_EQ(s.IpAddr, "ftp1.example");
    EXPECT_EQ(s.IpAddr2, "ftp2.example");
    EXPECT_EQ(s.Chk_Server_Interval, 10);
    EXPECT_EQ(s.Own_User_Id, "ABC0001");
    EXPECT_EQ(s.Distrib_Dir, "D:\\GUI\\");
    // The data folder has no drive letter here, so the default folder has none either.
    EXPECT_EQ(s.FromVarno, "\\FROMVARNO\\");
    EXPECT_EQ(s.Incoming_Dir_For_Engine, "\\FROMVARNO\\");
    EXPECT_EQ(s.DLL_SubSystemPath, data());
    // The default name, since no VARNOFTP.CHM lies in the data folder.
    EXPECT_EQ(s.Help_File_Name, "VARNOFTP.HLP");
    EXPECT_EQ(s.Exe_Date_Text, "01/02/2026");
    // The logged line ends before ",SISMA=", so neither the launch code nor the text after it is
    // kept.
    EXPECT_EQ(s.Logged_Command_Line, clientLine().substr(0, clientLine().find(",SISMA=")));
    EXPECT_EQ(s.settings.PATH, "C:\\");
    EXPECT_EQ(s.settings.ACTIV, "ACTIVE");
    EXPECT_EQ(s.Product_Kind, "GUI");
    EXPECT_TRUE(fs::is_directory(dir.file("data/SAS70")));
    EXPECT_TRUE(fs::is_directory(dir.file("data/FTP/HISTORY")));
    EXPECT_TRUE(exists("EMAILVRN.DAT")); // opened for the help-desk address, so created empty
    EXPECT_FALSE(exists("VARNOFTR.INI"));
    EXPECT_FALSE(window.controlVisible("MNU_FROM_VARNO"));
    EXPECT_FALSE(window.controlEnabled("MNU_FILE_IN_BDIKA_SAS"));
    EXPECT_FALSE(window.controlVisible("MNU_FILE_IN_PRIKAT_SHEONIM")); // FILES is "1"
    EXPECT_EQ(window.controlText("LBL_PRATIM"), "ABC/ABC0001/1234");
    EXPECT_EQ(window.controlText("LBL_FROMVARNO"), "\\FROMVARNO");
    EXPECT_EQ(window.menuColour, 14998487u);
    EXPECT_EQ(window.width, 800);
    // The window leaves a twenty-fourth of the screen height free: 600 / 24 = 25.
    EXPECT_EQ(window.height, 600 - 25);
    EXPECT_TRUE(dialogs.shown().empty());
}

TEST_F(StartupTest, TheContinuationRunsOnceThroughItsHook) {
    int continuations = 0;
    desktop->hooks.Timer_Load_Timer = [&] { ++continuations; };
    ASSERT_TRUE(desktop->Form_Load(clientLine()));
    // The timer interval is 300 ms, so 700 ms leaves room for a second tick at 600 ms. A timer
    // that was not stopped after the first would give a count of 2.
    QTimer::singleShot(700, [] { QCoreApplication::exit(0); });
    app().exec();
    EXPECT_EQ(continuations, 1);
    EXPECT_FALSE(desktop->Timer_Load.isActive());
}

struct WrongLine {
    const char* name;
    std::string line;   // with <DATA> for the data folder
    std::string shown;  // the text between "==>" and "<== "
};

TEST_F(StartupTest, WrongParametersShowTheLineWithoutTheLaunchCodeAndEnd) {
    // A line without SISMA is shown with a comma added at its end. A line with it is cut before
    // the comma that precedes the key, and one that starts with the code leaves nothing to show.
    // Staff are refused too when a key such as DISTRIB is missing altogether; an empty key is
    // another matter.
    const std::vector<WrongLine> cases = {
        {"no SISMA", "MIFAL=1,USER=ABC1,VARNODIR=<DATA>,DISTRIB=D:\\G\\,HDR=ABC,HOST=h,HOST2=h,HAFAZA=5,TDIRUT=5",
         "MIFAL=1,USER=ABC1,VARNODIR=<DATA>,DISTRIB=D:\\G\\,HDR=ABC,HOST=h,HOST2=h,HAFAZA=5,TDIRUT=5,"},
        {"no HOST", "MIFAL=1,USER=ABC1,VARNODIR=<DATA>,DISTRIB=D:\\G\\,HDR=ABC,HOST2=h,HAFAZA=5,TDIRUT=5,SISMA=415096",
         "MIFAL=1,USER=ABC1,VARNODIR=<DATA>,DISTRIB=D:\\G\\,HDR=ABC,HOST2=h,HAFAZA=5,TDIRUT=5"},
        {"code first", "SISMA=415096,MIFAL=1,USER=ABC1", ""},
        {"empty HDR of a client", "MIFAL=1,USER=ABC1,VARNODIR=<DATA>,DISTRIB=x,HDR=,HOST=h,HOST2=h,HAFAZA=5",
         "MIFAL=1,USER=ABC1,VARNODIR=<DATA>,DISTRIB=x,HDR=,HOST=h,HOST2=h,HAFAZA=5,"},
        {"staff without DISTRIB", "MIFAL=1,USER=TST0001,VARNODIR=<DATA>,HDR=TST,HOST=h,HOST2=h,HAFAZA=5,TDIRUT=5,SISMA=1",
         "MIFAL=1,USER=TST0001,VARNODIR=<DATA>,HDR=TST,HOST=h,HOST2=h,HAFAZA=5,TDIRUT=5"},
    };
    for (const WrongLine& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.clear();
        listSaves = 0;
        desktop = makeDesktop();
        // The data folder is known at run time only, so the table holds a mark that is replaced in
        // both the line and the expected text.
        auto fill = [this](std::string t) {
            const size_t p = t.find("<DATA>");
            return p == std::string::npos ? t : t.replace(p, 6, data());
        };
        EXPECT_FALSE(desktop->Form_Load(fill(c.line)));
        EXPECT_EQ(desktop->exitCode(), kExitRefused);
        EXPECT_EQ(desktop->state.Wrong_Parameters, 999);
        EXPECT_EQ(desktop->state.Unload_Trace_Code, "060");
        const auto shown = dialogs.shown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].title, "VarnoFtr");
        EXPECT_EQ(shown[0].text, "VarnoFtr -  Wrong parameters ==>" + fill(c.shown) + "<== ");
        EXPECT_EQ(shown[0].text.find("415096"), std::string::npos);
        // A refused start has loaded no lists, so saving them now could replace good files by
        // empty ones.
        EXPECT_EQ(listSaves, 0);
        EXPECT_FALSE(exists("FTPEVENT.LOG"));
    }
}

TEST_F(StartupTest, NoFileTheProgramWritesHoldsTheLaunchCode) {
    // Every form the code may stand in, the start right or refused.
    const std::string keys = "MIFAL=1234,USER=ABC0001,VARNODIR=" + data() +
                             ",DISTRIB=D:\\GUI\\,HDR=ABC,HOST=h1,HOST2=h2,HAFAZA=5,TDIRUT=10";
    // The code at the end, in front, after NOGUI with and without a blank, in other letter cases
    // and after a blank. The last form lacks most keys and is refused in quiet mode, where the
    // message goes to a log file.
    const std::string forms[] = {
        keys + ",SISMA=415096",         "SISMA=415096," + keys,          "NOGUI" + keys + ",SISMA=415096",
        "NOGUI " + keys + ",SISMA=415096", "NOGUI SISMA=415096," + keys, "NOGUISISMA=415096," + keys,
        keys + ",sisma=415096",         "nogui" + keys + ",Sisma=415096", keys + ", SISMA=415096",
        "NOGUI MIFAL=1234,SISMA=415096", // wrong parameters, logged
    };
    for (const std::string& line : forms) {
        SCOPED_TRACE(line);
        desktop = makeDesktop();
        // The result is left unchecked, because some forms start and others are refused. What
        // counts is what they leave behind.
        desktop->Form_Load(line);
        EXPECT_EQ(desktop->state.Logged_Command_Line.find("415096"), std::string::npos);
        // Walks the whole temporary folder, not just the data folder, so files written beside it
        // are searched too.
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
            if (!e.is_regular_file()) continue;
            const std::string bytes = dir.read(std::filesystem::relative(e.path(), dir.path()).string());
            EXPECT_EQ(bytes.find("415096"), std::string::npos) << e.path();
        }
        for (const auto& shown : dialogs.shown()) {
            EXPECT_EQ(shown.text.find("415096"), std::string::npos);
        }
        // Starts the next form on an empty data folder, so that a hit belongs to the form named in
        // the trace.
        std::filesystem::remove_all(dir.file("data"));
        std::filesystem::create_directories(dir.file("data"));
        dialogs.clear();
    }
    // The text is cut from the key to its end, so later keys go as well: "A=2,sIsMa=1,B=3" leaves
    // "A=2". The comma or blank before the key goes with it, and a text without the key is
    // unchanged.
    for (const auto& [text, cut] : std::vector<std::pair<std::string, std::string>>{
             {"SISMA=1,A=2", ""}, {"A=2,SISMA=1", "A=2"}, {"NOGUI SISMA=1,A=2", "NOGUI"},
             {"NOGUISISMA=1", "NOGUI"}, {"A=2,sIsMa=1,B=3", "A=2"}, {"A=2", "A=2"}})
        EXPECT_EQ(cutLaunchCodeText(text), cut) << text;
}

TEST_F(StartupTest, QuietWrongParametersAreLoggedNotShown) {
    const std::string line = "NOGUIMIFAL=1,USER=ABC1,VARNODIR=" + data() + ",HDR=ABC";
    EXPECT_FALSE(desktop->Form_Load(line));
    EXPECT_TRUE(dialogs.shown().empty());
    // In quiet mode the text that the dialog would have shown goes to FTPSEND.LOG, with the NOGUI
    // prefix already cut off.
    EXPECT_EQ(read("FTPSEND.LOG"), "14/12/2026 10:00:00 Message not shown: VarnoFtr: VarnoFtr -  Wrong parameters ==>"
                                   "MIFAL=1,USER=ABC1,VARNODIR=" + data() + ",HDR=ABC,<== \r\n");
}

TEST_F(StartupTest, LowerCaseNoguiIsNoPrefix) {
    // The prefix counts in capitals only. Here it stays part of the line, and the window mode
    // remains.
    ASSERT_TRUE(desktop->Form_Load("nogui" + clientLine()));
    EXPECT_EQ(desktop->state.No_Gui_Mode, 0);
    EXPECT_EQ(desktop->state.Mifal, "1234"); // the key is found anywhere in the line
    EXPECT_EQ(desktop->state.Logged_Command_Line.substr(0, 11), "noguiMIFAL=");
}

TEST_F(StartupTest, AWrongLaunchCodeEndsBeforeAnythingRunsStaffIncluded) {
    for (const std::string user : {"ABC0001", "TST0001"}) {
        SCOPED_TRACE(user);
        dialogs.clear();
        desktop = makeDesktop();
        std::string line = clientLine(user);
        // Replaces the key with its six digits, 12 characters in all, by another code of the same
        // length.
        line.replace(line.find("SISMA=415096"), 12, "SISMA=999999");
        EXPECT_FALSE(desktop->Form_Load(line));
        EXPECT_EQ(desktop->exitCode(), kExitRefused);
        const auto shown = dialogs.shown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].title, cp("הפעלה שגויה"));
        EXPECT_EQ(shown[0].text, cp("תוכנה זו ניתנת להפעלה מתוך ורנו פרו או מתוך חלונות קלונט בלבד"));
        EXPECT_TRUE(engineRuns.empty());
        // The code is checked before the event log or the FTP folder is created, so a refused
        // start leaves neither.
        EXPECT_FALSE(exists("FTPEVENT.LOG"));
        EXPECT_FALSE(exists("FTP"));
    }
}

TEST_F(StartupTest, TheLaunchCodeIsASettingOfTheBureauFile) {
    // Once the file sets its own code, the usual one in clientLine() is refused. The file is found
    // although its name is in small letters.
    write("bureau.ini", "[Bureau]\r\nLaunchCode=777\r\n");
    EXPECT_FALSE(desktop->Form_Load(clientLine()));
    desktop = makeDesktop();
    std::string line = clientLine();
    line.replace(line.find("SISMA=415096"), 12, "SISMA=777");
    EXPECT_TRUE(desktop->Form_Load(line));
}

TEST_F(StartupTest, KeyValuesDefaultsAndPayMonth) {
    struct Case {
        const char* name;
        std::string user;
        std::string extra;
        std::function<void(const DesktopState&)> check;
    };
    // IBUDLAST is the last closed month, so the pay month is the one after it: 12/2012 gives
    // 01/2013, across the year's end. A value that is not in the form MM/YYYY is ignored and IBUD
    // holds. HARSHAA counts as a capital Y only.
    const std::vector<Case> cases = {
        {"IBUDLAST 12/2012 wins over IBUD", "ABC0001", ",IBUD=05/2012,IBUDLAST=12/2012",
         [](const DesktopState& s) { EXPECT_EQ(s.Pay_Month, "01/2013"); }},
        {"IBUDLAST of another form keeps IBUD", "ABC0001", ",IBUD=05/2012,IBUDLAST=2012/12",
         [](const DesktopState& s) { EXPECT_EQ(s.Pay_Month, "05/2012"); }},
        {"IBUDLAST not numeric keeps IBUD", "ABC0001", ",IBUD=05/2012,IBUDLAST=ab/2012",
         [](const DesktopState& s) { EXPECT_EQ(s.Pay_Month, "05/2012"); }},
        {"HARSHAA=y is no grant", "ABC0001", ",HARSHAA=y",
         [](const DesktopState& s) { EXPECT_EQ(s.Harshaa_Granted, ""); }},
        {"HARSHAA=Y grants", "ABC0001", ",HARSHAA=Y",
         [](const DesktopState& s) { EXPECT_EQ(s.Harshaa_Granted, "1"); }},
        {"FTPZAND sets the client plant", "ABC0001", ",FTPZAND=D:\\ZAND\\",
         [](const DesktopState& s) {
             EXPECT_EQ(s.Zandlor_Folder, "D:\\ZAND\\");
             EXPECT_EQ(s.Current_Mifal, "01234");
             EXPECT_EQ(s.Users_Workbook_Path, kUsersWorkbookPath);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        desktop = makeDesktop();
        ASSERT_TRUE(desktop->Form_Load(clientLine(c.user, c.extra)));
        c.check(desktop->state);
    }
}

TEST_F(StartupTest, StaffGetDefaultsForEmptyKeysOnly) {
    // The staff's default servers come from this file. They fill in for HOST= and HOST2= on the
    // line below, which are present but empty.
    write("BUREAU.INI", "[Bureau]\r\nStaffHost=ftp.bureau.test\r\nStaffHost2=127.0.0.2\r\n");
    const std::string line = "MIFAL=01234,USER=TST0001,VARNODIR=" + data() +
                             ",DISTRIB=,HDR=TST,HOST=,HOST2=,HAFAZA=5,TDIRUT=,SISMA=415096";
    ASSERT_TRUE(desktop->Form_Load(line));
    const DesktopState& s = desktop->state;
    EXPECT_EQ(s.Distrib_Dir, "C:\\GUI\\");
    EXPECT_EQ(s.IpAddr, "ftp.bureau.test");
    EXPECT_EQ(s.IpAddr2, "127.0.0.2");
    // An empty TDIRUT gives staff 60, not the 0 of an empty number.
    EXPECT_EQ(s.Chk_Server_Interval, 60);
}

TEST_F(StartupTest, AKeyInsideAnEarlierValueIsFoundThere) {
    // Keys are searched as plain text from the start of the line, and a value runs to the next
    // comma. "HDR=" is first met inside VARNODIR, which gives "Q/", and the real HDR=ABC further
    // on is not reached.
    const std::string folder = data() + "XHDR=Q/";
    fs::create_directories(folder);
    const std::string line = "MIFAL=1234,USER=ABC0001,VARNODIR=" + folder +
                             ",DISTRIB=D:\\G\\,HDR=ABC,HOST=h,HOST2=h,HAFAZA=5,TDIRUT=5,SISMA=415096";
    ASSERT_TRUE(desktop->Form_Load(line));
    EXPECT_EQ(desktop->state.Hdr, "Q/");
}

TEST_F(StartupTest, StaffTestUserActsForTheClientAndFetchesTheUsersList) {
    ASSERT_TRUE(desktop->Form_Load(clientLine("TST0001")));
    const DesktopState& s = desktop->state;
    EXPECT_TRUE(window.controlVisible("MNU_FROM_VARNO"));
    // The client's plant moves to Current_Mifal, padded to five digits, while Mifal and Plant5
    // take the staff plant 08888. The label shows both.
    EXPECT_EQ(s.Current_Mifal, "01234");
    EXPECT_EQ(s.Mifal, "08888");
    EXPECT_EQ(s.Plant5, "08888");
    EXPECT_EQ(s.User, "TST0001");
    EXPECT_EQ(s.Distrib_Dir, "D:\\GUI\\");
    EXPECT_EQ(s.Users_Workbook_Path, kUsersWorkbookPath);
    EXPECT_EQ(window.controlText("LBL_PRATIM"), "ABC/TST0001/08888/01234");
    EXPECT_EQ(window.controlText("Lbl_Mifal"), "01234");
    EXPECT_EQ(engineRuns, std::vector<std::string>{"FTPUSERS"});
    EXPECT_EQ(s.Engine_Title, cp(" הורדת רשימת משתמשי FTP "));
    // For staff the continuation has to wait for the users list, so the users timer runs first and
    // starts Timer_Load when the wait is over.
    EXPECT_TRUE(desktop->Timer_Get_Users.isActive());
    EXPECT_FALSE(desktop->Timer_Load.isActive());
    EXPECT_FALSE(exists("FTPEVENT.LOG")); // no I010 for staff

    // The users-list wait: the flag still holds the run, then it is gone.
    const int lock = ::open(dataFile("VARNOFTP.LCK").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);  // an engine runs
    write("VARNOFTP.FLG", "run running\r\n");
    desktop->Timer_Get_Users_Timer();
    EXPECT_TRUE(desktop->Timer_Get_Users.isActive());
    // An empty flag file counts as no flag, so the wait ends although the file still exists.
    write("VARNOFTP.FLG", "");
    ::close(lock);
    desktop->Timer_Get_Users_Timer();
    EXPECT_FALSE(desktop->Timer_Get_Users.isActive());
    EXPECT_TRUE(desktop->Timer_Load.isActive());
}

TEST_F(StartupTest, TheUsersListWaitEndsOnAStaleFlagOrAfterHalfAnHour) {
    ASSERT_TRUE(desktop->Form_Load(clientLine("TST0001")));
    ASSERT_TRUE(desktop->Timer_Get_Users.isActive());
    // A flag that no engine holds: logged, removed, start-up goes on.
    write("VARNOFTP.FLG", "run running\r\n");
    // The flag alone does not hold up the start. With no engine holding the lock it is taken as
    // left over, even though it was just written.
    desktop->Timer_Get_Users_Timer();
    EXPECT_TRUE(desktop->Timer_Load.isActive());
    EXPECT_FALSE(exists("VARNOFTP.FLG"));
    EXPECT_NE(read("FTPEVENT.LOG").find("P005"), std::string::npos);

    // An engine that holds its lock for ever: 30 minutes, then P008.
    desktop->Timer_Load.stop();
    const int lock = ::open(dataFile("VARNOFTP.LCK").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    write("VARNOFTP.FLG", "run running\r\n");
    // Moves the fixture's clock, so no real time passes. After 29 minutes the wait goes on; the
    // next minute reaches the limit of 30.
    clock.advance(29 * 60 * 1000);
    desktop->Timer_Get_Users_Timer();
    EXPECT_TRUE(desktop->Timer_Get_Users.isActive());
    clock.advance(60 * 1000);
    desktop->Timer_Get_Users_Timer();
    ::close(lock);
    EXPECT_FALSE(desktop->Timer_Get_Users.isActive());
    EXPECT_TRUE(desktop->Timer_Load.isActive());
    EXPECT_NE(read("FTPEVENT.LOG").find("P008 "), std::string::npos) << read("FTPEVENT.LOG");
}

TEST_F(StartupTest, Roles) {
    struct Case {
        const char* name;
        std::string user;
        std::string extra;
        std::string fileInData; // a marker file in the data folder
        bool bureauMenu;
        std::string user_after, hdr_after, mifal_after, distrib_after, own_id;
        bool usersRun;
    };
    // Each row gives the command-line user and the identity that results from it. Own_User_Id
    // keeps the given id even where User changes, as with OZM0001, which becomes TST0020 unless
    // HARSHAA=Y is given. The Zandlor row must stay last, because the checks after the loop look
    // at the window and state it leaves.
    const std::vector<Case> cases = {
        {"OZM staff runs as the test identity", "OZM0001", "", "", true, "TST0020", "OZM", "08888", "C:\\GUI\\",
         "OZM0001", true},
        {"OZM staff with HARSHAA keeps its id", "OZM0001", ",HARSHAA=Y", "", true, "OZM0001", "ABC", "08888",
         "C:\\GUI\\", "OZM0001", true},
        {"QZT account keeps its plant", "QZT00002", "", "", true, "QZT00002", "ABC", "1234", "D:\\GUI\\", "QZT00002",
         false},
        {"PTL user with PETLA.FTP", "PTL0001", "", "PETLA.FTP", true, "PTL0001", "ABC", "08888", "D:\\GUI\\",
         "PTL0001", false},
        {"PTL user without PETLA.FTP", "PTL0001", "", "", false, "PTL0001", "ABC", "1234", "D:\\GUI\\", "PTL0001",
         false},
        {"excluded test account", "TST0099", "", "", false, "TST0099", "ABC", "1234", "D:\\GUI\\", "TST0099", false},
        {"own-plant staff keeps the client plant", "OZM0201", "", "", true, "OZM0201", "ABC", "01234", "C:\\GUI\\",
         "OZM0201", true},
        {"Zandlor operator", "OZMZND1", "", "", false, "OZMZND1", "ABC", "08888", "C:\\GUI\\", "OZMZND1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the marker of an earlier row, or the PTL user without the file would be tested
        // with it.
        fs::remove(dir.file("data/PETLA.FTP"));
        if (!c.fileInData.empty())
            write(c.fileInData, "x");
        engineRuns.clear();
        // A fresh window, so that a menu shown for the row before does not count for this one.
        window = RecordingWindow();
        desktop = makeDesktop();
        ASSERT_TRUE(desktop->Form_Load(clientLine(c.user, c.extra)));
        const DesktopState& s = desktop->state;
        EXPECT_EQ(window.controlVisible("MNU_FROM_VARNO"), c.bureauMenu);
        EXPECT_EQ(s.User, c.user_after);
        EXPECT_EQ(s.Hdr, c.hdr_after);
        EXPECT_EQ(s.Mifal, c.mifal_after);
        EXPECT_EQ(s.Distrib_Dir, c.distrib_after);
        EXPECT_EQ(s.Own_User_Id, c.own_id);
        // Whether the engine was started for the users list depends on the role and does not
        // follow the bureau menu: the QZT account has the menu but starts no run.
        EXPECT_EQ(!engineRuns.empty(), c.usersRun);
    }
    // The Zandlor operator gets its own menu instead.
    EXPECT_TRUE(window.controlVisible("MNU_ZANDLOR"));
    EXPECT_EQ(desktop->state.Zandlor_Mode, -1);
}

TEST_F(StartupTest, NoSendAccountsCannotAddFiles) {
    ASSERT_TRUE(desktop->Form_Load(clientLine("qxb0001")));
    EXPECT_FALSE(window.controlEnabled("CMD_OPEN"));
    EXPECT_FALSE(window.controlEnabled("CMD_SEND"));
    EXPECT_FALSE(window.controlEnabled("MNU_FILES_OUT"));
    // Sending what is already listed remains possible; adding and choosing files is what the
    // account loses.
    EXPECT_TRUE(window.controlEnabled("CMD_SEND_ALL"));
}

TEST_F(StartupTest, InstallationKindAndFolders) {
    // Three bytes are too few to mark the other product: the file is removed and the kind stays
    // GUI. The five bytes written further down give PRO.
    write("NEWTREE.DAT", "abc");
    fs::create_directories(dir.file("ContrastColor.txt").parent_path());
    // This file lies in the folder above the data folder and is empty, so its presence alone
    // switches the contrast mode on.
    dir.write("ContrastColor.txt", "");
    write("VARNOFTP.CHM", "help");
    write("FTP/SAS70.DAT", "SAS70 EXISTS");
    ASSERT_TRUE(desktop->Form_Load(clientLine()));
    EXPECT_FALSE(exists("NEWTREE.DAT"));
    EXPECT_EQ(desktop->state.Product_Kind, "GUI");
    EXPECT_EQ(desktop->state.Contrast_Mode, -1);
    EXPECT_GE(window.contrastCalls, 1);
    // The .CHM file, when present, takes the place of the default .HLP name.
    EXPECT_EQ(desktop->state.Help_File_Name, "VARNOFTP.CHM");
    EXPECT_EQ(desktop->state.EMU_SystemPath, dir.path().string() + "/");
    EXPECT_FALSE(exists("FTP/SAS70.DAT"));

    // A second start in the same data folder, now with a marker that is long enough. It also
    // changes the subfolder and the name of the download request file.
    write("NEWTREE.DAT", "12345");
    desktop = makeDesktop();
    ASSERT_TRUE(desktop->Form_Load(clientLine()));
    EXPECT_EQ(desktop->state.Product_Kind, "PRO");
    EXPECT_EQ(desktop->state.Distrib_Subfolder, "NEWKLUNT");
    EXPECT_EQ(desktop->state.Download_Request_File, "DOWNPRO.FLG");
}

TEST_F(StartupTest, ADriveLetterGivesTheIncomingFolderOnThatDrive) {
    setenv("VARNO_DRIVE_ROOT", dir.path().c_str(), 1);
    fs::create_directories(dir.file("DATA"));
    std::string line = clientLine();
    line.replace(line.find(data()), data().size(), "C:\\DATA\\");
    ASSERT_TRUE(desktop->Form_Load(line));
    unsetenv("VARNO_DRIVE_ROOT");
    EXPECT_EQ(desktop->state.FromVarno, "C:\\FROMVARNO\\");
    EXPECT_EQ(desktop->state.FromVarnoSas, "C:\\DATA\\SAS70\\");
    EXPECT_EQ(desktop->state.EMU_SystemPath, "C:\\");
    EXPECT_TRUE(fs::exists(dir.file("DATA/FTPEVENT.LOG")));
}

// ---------------------------------------------------------------- settings

TEST_F(StartupTest, SettingsLinesAreReportedAndRead) {
    placeProgramFile();
    // The lines mix letter cases, a key with blanks before it, a number written as 1.0, a server
    // and an empty line. Each of them must show up in the log, applied or not.
    write("VARNOFTR.INI", "SHITA=2\r\ntovarno=c:\\%username%\\Out\r\n  SHITAS=2\r\nSHITAS=2\r\nTDIRUTS=60\r\n"
                          "HOUR=07:30\r\nEVENTLOG=1.0\r\nHOST=ftp9.example\r\nTRACE=1\r\nactiv=passive\r\n\r\n");
    ASSERT_TRUE(desktop->Form_Load(clientLine("abc0001")));
    const DesktopState& s = desktop->state;
    const std::string who = " 14/12/2026 10:00:00 ABC0001/1234 - ";
    // I001 comes first, then one I002 for each line in file order, trimmed but otherwise as
    // written, the empty one included. I010 closes the start.
    const std::string expected =
        "I I001" + who + "VarnoFTR Started   Command line: " + s.Logged_Command_Line + "\r\n" +
        "I I002" + who + "Reading VARNOFTR.INI - SHITA=2\r\n" +
        "I I002" + who + "Reading VARNOFTR.INI - tovarno=c:\\%username%\\Out\r\n" +
        "I I002" + who + "Reading VARNOFTR.INI - SHITAS=2\r\n" +
        "I I002" + who + "Reading VARNOFTR.INI - SHITAS=2\r\n" +
        "I I002" + who + "Reading VARNOFTR.INI - TDIRUTS=60\r\n" +
        "I I002" + who + "Reading VARNOFTR.INI - HOUR=07:30\r\n" +
        "I I002" + who + "Reading VARNOFTR.INI - EVENTLOG=1.0\r\n" +
        "I I002" + who + "Reading VARNOFTR.INI - HOST=ftp9.example\r\n" +
        "I I002" + who + "Reading VARNOFTR.INI - TRACE=1\r\n" +
        "I I002" + who + "Reading VARNOFTR.INI - activ=passive\r\n" +
        "I I002" + who + "Reading VARNOFTR.INI - \r\n" + ready("ABC0001/1234");
    EXPECT_EQ(read("FTPEVENT.LOG"), expected);
    EXPECT_EQ(s.SHITAT_HORADA, 2);
    // Set by the second SHITAS line; the one with blanks before its key was reported but not
    // applied.
    EXPECT_EQ(s.SHITAT_SHIGUR, 2);
    EXPECT_EQ(s.Tovarno, "c:\\abc0001\\Out"); // the path keeps its case, the user id too
    EXPECT_EQ(s.Fixed_Hour_Count, 1);
    EXPECT_EQ(s.Fixed_Hours[1], "07:30");
    // TDIRUTS=60 was given together with an HOUR line, and the interval comes out as 1.
    EXPECT_EQ(s.Chk_Shigur_Interval, 1);
    EXPECT_EQ(s.settings.EVENTLOG, "1");
    EXPECT_EQ(s.Error_Trap_On, -1);
    EXPECT_EQ(s.settings.ACTIV, "PASSIVE");
    EXPECT_EQ(s.IpAddr, "ftp1.example"); // HOST= counts only in quiet mode
    // The procedure name an error message would report from here on.
    EXPECT_EQ(s.Current_Procedure, "Form_Load_Eof_Ini");
    EXPECT_TRUE(desktop->Timer_Check_Shigur.isActive());
    EXPECT_EQ(desktop->Timer_Check_Shigur.interval(), 30000);
    EXPECT_TRUE(window.controlVisible("LBL_Shigur"));
    EXPECT_EQ(window.controlText("LBL_Shigur"), "1");
    // The event-log stand-in took I010 (EVENTLOG is "1").
    EXPECT_EQ(read("VARNOFTR.EventLog.txt"),
              "14/12/2026 10:00:00 INFORMATION 1 VARNOFTR:     VarnoFTP - I I010 14/12/2026 10:00:00 ABC0001/1234 -     "
              "VarnoFTR Started and is ready to perform FTP actions.     Version: 01/02/2026\r\n");
}

TEST_F(StartupTest, QuietModeTakesTheServersFromTheSettings) {
    write("VARNOFTR.INI", "HOST=ftp9.example\r\n");
    ASSERT_TRUE(desktop->Form_Load("NOGUI " + clientLine()));
    EXPECT_EQ(desktop->state.IpAddr, "ftp9.example");
    // The file has no HOST2 line, and the second server from the command line is kept. It does not
    // follow the first, as an empty one would.
    EXPECT_EQ(desktop->state.IpAddr2, "ftp2.example");
    // The prefix is cut, the blank after it stays in the logged line.
    EXPECT_EQ(desktop->state.Logged_Command_Line.substr(0, 7), " MIFAL=");
}

TEST_F(StartupTest, ATinySettingsFileIsDeletedWithoutAStartEvent) {
    // Three bytes are too few for a settings file. It is removed, and the start goes on as if
    // there had been none, which is why I001 is missing.
    write("VARNOFTR.INI", "X\r\n");
    ASSERT_TRUE(desktop->Form_Load(clientLine()));
    EXPECT_FALSE(exists("VARNOFTR.INI"));
    EXPECT_EQ(read("FTPEVENT.LOG").find("I001"), std::string::npos);
}

TEST_F(StartupTest, PlantsOfMultiPlantOperationGetTheirFolders) {
    const std::string in = dir.file("in").string() + "/";
    // Both SHITA and SHITAS must be 2 for several plants to be served. A plant number is padded to
    // five digits before its folder is made, so MIF=1234 gives 01234.
    write("VARNOFTR.INI", "SHITA=2\r\nSHITAS=2\r\nFROMVRN=" + in + "\r\nMIF=1234\r\nMIF=56789\r\n");
    ASSERT_TRUE(desktop->Form_Load(clientLine()));
    EXPECT_EQ(desktop->state.Plant_Count, 2);
    EXPECT_EQ(desktop->state.Plant_Index, 2);
    EXPECT_TRUE(fs::is_directory(in + "01234"));
    EXPECT_TRUE(fs::is_directory(in + "56789"));

    // With SHITAS=1 the MIF line is dropped: no count, no list and no folder.
    write("VARNOFTR.INI", "SHITA=2\r\nSHITAS=1\r\nFROMVRN=" + in + "\r\nMIF=11111\r\n");
    desktop = makeDesktop();
    ASSERT_TRUE(desktop->Form_Load(clientLine()));
    EXPECT_EQ(desktop->state.Plant_Count, 0);
    EXPECT_EQ(desktop->state.Plant_List, "");
    EXPECT_FALSE(fs::exists(in + "11111"));
}

TEST_F(StartupTest, AFortyNinthHourLineIsIgnoredWithATraceLine) {
    // TRACE=1 is needed, since the ignored line is reported through the trace log.
    std::string ini = "TRACE=1\r\n";
    // The hours wrap after 23:00. The 49th line has i=48, and 48 % 24 is 0, so the line ignored is
    // HOUR=00:00.
    for (int i = 0; i < 49; ++i)
        ini += "HOUR=" + std::string(i % 24 < 10 ? "0" : "") + std::to_string(i % 24) + ":00\r\n";
    write("VARNOFTR.INI", ini);
    ASSERT_TRUE(desktop->Form_Load(clientLine()));
    EXPECT_EQ(desktop->state.Fixed_Hour_Count, 48);
    EXPECT_EQ(read("FTPSEND.LOG"),
              "14/12/2026 10:00:00 ---- 1095 - More than 48 HOUR= lines in VARNOFTR.INI, ignored: HOUR=00:00\r\n");
}

TEST_F(StartupTest, DataFilesAreReportedAndTheProxyPasswordHidden) {
    write("VARNOFTR.INI", "SHITA=1\r\n");
    write("emailftp.dat", "EXTENSION     .DOC\r\nEmailServer   mail.example\r\nEnd\r\n");
    write("EMAILVRN.DAT", "  desk@varno.example  \r\n");
    // END does not stop the reading of this file: PROXYUSER after it is still reported, while END
    // itself is not. The password line is logged with its value replaced.
    write("FTPPROXY.DAT", "PROXYSERVER    proxy.example\r\nPROXYPASSWORD  s3cret\r\nEND\r\nPROXYUSER      u\r\n");
    // The masks come from this hook, so the text written to VARNOFTR.FIL does not matter. The
    // blank mask is left out of the log and "A*.TXT " is trimmed.
    desktop->hooks.loadSendFilter = [] { return std::vector<std::string>{"*.DAT", "  ", "A*.TXT "}; };
    write("VARNOFTR.FIL", "grid");
    ASSERT_TRUE(desktop->Form_Load(clientLine()));
    const std::string log = read("FTPEVENT.LOG");
    const std::string who = " 14/12/2026 10:00:00 ABC0001/1234 - ";
    // The order in which the files are read: mail settings, help-desk address, proxy, then filter.
    const std::string tail = "I I005" + who + "Reading EMAIL.DAT parameters: EXTENSION     .DOC\r\n" + "I I005" + who +
                             "Reading EMAIL.DAT parameters: EmailServer   mail.example\r\n" + "I I006" + who +
                             "Reading EMAILVRN.DAT Email of moked in Varno: desk@varno.example\r\n" + "I I016" + who +
                             "Reading PROXY.DAT parameters: PROXYSERVER    proxy.example\r\n" + "I I016" + who +
                             "Reading PROXY.DAT parameters: PROXYPASSWORD  <hidden>\r\n" + "I I016" + who +
                             "Reading PROXY.DAT parameters: PROXYUSER      u\r\n" + "I I017" + who +
                             "Reading FILTER definitions: *.DAT\r\n" + "I I017" + who +
                             "Reading FILTER definitions: A*.TXT\r\n";
    EXPECT_NE(log.find(tail), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
    EXPECT_EQ(desktop->state.Siyomet_Email_File, ".DOC");
    EXPECT_EQ(desktop->state.Help_Desk_Address, "desk@varno.example");
}

TEST_F(StartupTest, IntakeStampAndAutFiles) {
    write("VARNOFTR.INI", "KLITAKLT=1\r\n");
    // Files with the extension .AUT are removed at start in either letter case; other files in the
    // folder stay.
    write("FTP/A.AUT", "x");
    write("FTP/b.aut", "x");
    write("FTP/KEEP.DAT", "x");
    // The date starts after the 13 characters "0000001 KLITA" and is overwritten in place as
    // month-day-year, so 14/12/2026 becomes 12-14-2026. The bytes before and after it must not
    // move.
    write("SIFRURKL.DAT", "0000001 KLITA01-01-2020XXXXXXXtail");
    ASSERT_TRUE(desktop->Form_Load(clientLine()));
    EXPECT_FALSE(exists("FTP/A.AUT"));
    EXPECT_FALSE(exists("FTP/b.aut"));
    EXPECT_TRUE(exists("FTP/KEEP.DAT"));
    EXPECT_EQ(read("SIFRURKL.DAT"), "0000001 KLITA12-14-2026XXXXXXXtail");
}

TEST_F(StartupTest, VaultModeRenamesTheTitle) {
    // The title has to be set before the start, because vault mode replaces the word FTP inside
    // the title it finds.
    window.setWindowTitle(cp("העברת קבצים אל ומורנו באמצעות FTP"));
    write("VARNOFTR.INI", "MELOVINH=1\r\n");
    ASSERT_TRUE(desktop->Form_Load(clientLine()));
    EXPECT_EQ(desktop->state.Vault_Mode, -1);
    EXPECT_EQ(window.windowTitle(), cp("העברת קבצים אל ומורנו באמצעות מלובין"));
}

// ---------------------------------------------------------------- service mode

TEST_F(StartupTest, ServiceStartLogsInByItselfAndHidesTheLaunchCode) {
    placeProgramFile();
    // The plant and user that the first service start takes from a plain log-in file.
    write("VARNOFTS.INI", "MIFAL=01234\r\nUSER=abc0001\r\n");
    ASSERT_TRUE(desktop->Form_Load(data() + ",SERVICE"));
    const DesktopState& s = desktop->state;
    EXPECT_EQ(s.Service_Mode, -1);
    EXPECT_EQ(s.No_Gui_Mode, 1);
    // The line the service start builds for itself from the log-in: the plant without its leading
    // zero, HDR from the first three letters of the user, and fixed values for the rest. It is
    // logged without its launch code.
    const std::string keys = "VARNODIR=" + data() + ",DISTRIB=" + data() +
                             ",MIFAL=1234,HDR=ABC,USER=ABC0001,HOST=*,HOST2=*,HAFAZA=5,TDIRUT=5";
    // Plant and user are not known yet when these lines are written, so dashes stand in their
    // places. The I010 line comes after the log-in and has both.
    const std::string who = " 14/12/2026 10:00:00 -------/----- - ";
    EXPECT_EQ(read("FTPEVENT.LOG"),
              "I 0001" + who + "VarnoFTR has been activated by service  - 14/12/2026 - 14/12/2026 10:00:00 Command line: " +
                  data() + ",SERVICE\r\n" + "I 0002" + who + "VarnoFTR initializing        cc=" + keys + "\r\n" +
                  "I 0003" + who + "VarnoFTR reading parameters  cc=" + keys + "\r\n" + ready("ABC0001/1234"));
    EXPECT_EQ(read("FTPLOG.LOG"), "I 0001" + who +
                                      "VarnoFTR has been activated by service  - 14/12/2026 - 14/12/2026 10:00:00 "
                                      "Command line: " + data() + ",SERVICE\r\n" + ready("ABC0001/1234"));
    EXPECT_EQ(s.IpAddr, "*");
    EXPECT_EQ(s.Chk_Server_Interval, 5);
    EXPECT_TRUE(dialogs.shown().empty());

    // The log-in file now holds the store only, readable by its owner only.
    const std::string ini = read("VARNOFTS.INI");
    ASSERT_EQ(ini.substr(0, 6), "OTHER=");
    // Leaves out the six characters of "OTHER=" and the two of the line end, eight in all.
    const std::string store = ini.substr(6, ini.size() - 8);
    // The characters of plant and user are spread over the store at fixed positions. The user
    // field is eight wide, so ABC0001 is read back with a blank after it.
    EXPECT_EQ(ServiceLogin::readPositions(store, kPlantPositions.data(), 5), "01234");
    EXPECT_EQ(ServiceLogin::readPositions(store, kUserPositions.data(), 8), "ABC0001 ");
    struct stat st{};
    ASSERT_EQ(::stat(dataFile("VARNOFTS.INI").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The next service start takes plant and user from the store.
    desktop = makeDesktop();
    fs::remove(dir.file("data/FTPEVENT.LOG"));
    // The plain MIFAL and USER lines are gone by now, so these values can come from the store
    // only. A further word between the folder and SERVICE does no harm.
    ASSERT_TRUE(desktop->Form_Load(data() + ",token,SERVICE"));
    EXPECT_EQ(desktop->state.User, "ABC0001");
    EXPECT_EQ(desktop->state.Mifal, "1234");
}

// A service run has nobody at its screen: a log-in that does not confirm by
// itself (no log-in file, or the operator who must type a password) fails
// with its message logged, asks nobody, and the program ends.
TEST_F(StartupTest, AServiceLogInThatCannotConfirmByItselfFailsAndEnds) {
    const struct {
        const char* loginFile; // nullptr: none
        const char* message;
    } cases[] = {
        {nullptr, "יש למלא מספר מפעל"},
        {"MIFAL=08888\r\nUSER=OZM7052\r\n", "יש למלא סיסמה"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Starts from an empty folder, since the first case depends on there being no log-in file.
        fs::remove_all(dir.file("data"));
        fs::create_directories(dir.file("data"));
        if (c.loginFile)
            write("VARNOFTS.INI", c.loginFile);
        desktop = makeDesktop();
        listLoads = listSaves = 0;
        EXPECT_FALSE(desktop->Form_Load(data() + ",SERVICE"));
        EXPECT_EQ(desktop->exitCode(), kExitRefused);
        EXPECT_TRUE(dialogs.shown().empty());
        const std::string log = read("FTPSEND.LOG");
        EXPECT_NE(log.find("Message not shown: " + cp("העברת קבצים אל ומורנו") + ": " + cp(c.message)),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("The service log-in failed; the program ends"), std::string::npos);
        EXPECT_NE(read("FTPEVENT.LOG").find("I 0001"), std::string::npos);
        // A failed log-in leaves the log-in file as it was and does not create one.
        EXPECT_EQ(read("VARNOFTS.INI"), c.loginFile ? c.loginFile : "");
        // The program ends before the lists are loaded, so there is nothing to save either.
        EXPECT_EQ(listLoads, 0);
        EXPECT_EQ(listSaves, 0);
    }
}

// ---------------------------------------------------------------- the end

TEST_F(StartupTest, TheExitButtonSavesTheListsAndLogsTheEnd) {
    ASSERT_TRUE(desktop->Form_Load(clientLine()));
    write("FTPZAND.FLG", "x");
    int polls = 0;
    desktop->hooks.Stop_Server_Polling = [&] { ++polls; };
    // 61 seconds on, so the end lines must carry 10:01:01 and cannot be mistaken for lines of the
    // start.
    clock.advance(61000);
    // The click ends the program, so a false result from guarded is accepted as long as the
    // desktop says it has ended.
    ASSERT_TRUE(desktop->guarded([&] { desktop->CMD_BITUL_IN_Click(); }) || desktop->ended());
    EXPECT_EQ(polls, 1);
    EXPECT_EQ(listSaves, 1);
    EXPECT_FALSE(exists("FTPZAND.FLG"));
    const std::string log = read("FTPEVENT.LOG");
    const std::string who = " 14/12/2026 10:01:01 ABC0001/1234 - ";
    EXPECT_NE(log.find("I I998" + who + "VarnoFTR Ended       - Unload mode = 1   Unload trace code = 040\r\nI I999" +
                       who + "--------------\r\n"),
              std::string::npos)
        << log;
    EXPECT_TRUE(desktop->ended());
    EXPECT_EQ(desktop->exitCode(), kExitNormal);
    EXPECT_FALSE(desktop->Timer_Load.isActive());
}

TEST_F(StartupTest, AnErrorWithTrappingOnIsReportedOnceAsE999) {
    // EVENTLOG=1 turns error trapping on, and with it the E999 report instead of the run-time
    // message.
    write("VARNOFTR.INI", "EVENTLOG=1\r\n");
    ASSERT_TRUE(desktop->Form_Load(clientLine()));
    EXPECT_FALSE(desktop->guarded([&] {
        // The procedure entered last is named as the place of the error and the one before it as
        // its parent. step() supplies the line number.
        desktop->enterProcedure("Get_Logs");
        desktop->enterProcedure("Read_Answers");
        desktop->step(6120);
        throw DesktopError(70, "Permission denied");
    }));
    EXPECT_EQ(desktop->exitCode(), kExitFatal);
    const std::string line = "E E999 14/12/2026 10:00:00 ABC0001/1234 - VarnoFTR Failed --- Error 70 - Permission "
                             "denied, at subroutine Read_Answers, at Line 6120 - Parent subroutine = Get_Logs";
    EXPECT_NE(read("FTPEVENT.LOG").find(line + "\r\n"), std::string::npos);
    EXPECT_NE(read("FTPLOG.LOG").find(line + "\r\n"), std::string::npos);
    // The same line is also put into a notice for the user, in Windows-1255 and with the path of
    // the event log.
    const std::string notice = read("FTPERROR.DAT");
    EXPECT_EQ(notice, " \r\n" + cp("נתגלתה בעיה בשיגור קובץ לורנו או בהורדת קובץ מורנו") + "\r\n \r\n" +
                          cp("להלן שורת הודעת השגיאה שנוספה ל") + "\r\nEVENT LOG\r\n" + cp("של המערכת וגם לקובץ") +
                          "\r\n" + data() + "FtpEvent.LOG\r\n \r\n \r\n" + line + "\r\n \r\n \r\n \r\n" +
                          cp("נא לבדוק.") + "\r\n");
    EXPECT_NE(read("VARNOFTR.EventLog.txt").find("ERROR 3 VARNOFTR:     VarnoFTP - E E999"), std::string::npos);
    // Nothing runs after the end.
    EXPECT_FALSE(desktop->guarded([] { FAIL() << "ran after the end"; }));
    // The lists are not saved after an error, unlike after the exit button.
    EXPECT_EQ(listSaves, 0);
}

TEST_F(StartupTest, AnErrorWithTrappingOffEndsWithTheRunTimeMessage) {
    // Without a settings file error trapping stays off, so the error is shown in a dialog and no
    // E999 is logged.
    ASSERT_TRUE(desktop->Form_Load(clientLine()));
    EXPECT_FALSE(desktop->guarded([&] { throw DesktopError(53, "File not found"); }));
    EXPECT_EQ(desktop->exitCode(), kExitRuntimeError);
    EXPECT_EQ(read("FTPEVENT.LOG").find("E999"), std::string::npos);
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_NE(dialogs.shown()[0].text.find("Run-time error '53': File not found"), std::string::npos);
}

TEST_F(StartupTest, ADataFolderThatCannotBeWrittenEndsWithoutACrash) {
    dir.write("file", "x");
    std::string line = clientLine();
    // Puts the data folder below a regular file, so it cannot be created whatever rights the test
    // runs with. The first write, to the event log, then fails.
    line.replace(line.find(data()), data().size(), dir.file("file").string() + "/data/");
    EXPECT_FALSE(desktop->Form_Load(line));
    EXPECT_EQ(desktop->exitCode(), kExitRuntimeError);
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_NE(dialogs.shown()[0].text.find("Path not found (FTPEVENT.LOG)"), std::string::npos);
}

TEST_F(StartupTest, ASecondInstanceEndsAtOnceButTwoListedPlantsMayRunTwice) {
    ASSERT_TRUE(desktop->Form_Load(clientLine()));
    // The first desktop must stay alive, as it is what makes the second start end. That end is
    // silent: no dialog is shown.
    auto second = makeDesktop();
    EXPECT_FALSE(second->Form_Load(clientLine()));
    EXPECT_EQ(second->exitCode(), kExitRefused);
    EXPECT_TRUE(dialogs.shown().empty());

    std::string line = clientLine();
    // 2617 is one of the plants that may run beside another instance, so this start succeeds while
    // the first still runs.
    line.replace(line.find("MIFAL=1234"), 10, "MIFAL=2617");
    auto third = makeDesktop();
    EXPECT_TRUE(third->Form_Load(line));
    // Destroying the desktops gives up their hold, after which the same command line starts again.
    desktop.reset();
    second.reset();
    third.reset();
    auto again = makeDesktop();
    EXPECT_TRUE(again->Form_Load(clientLine()));
}

TEST_F(StartupTest, APlantSwitchOfThePayrollProductEndsTheProgram) {
    ASSERT_TRUE(desktop->Form_Load(clientLine("ABC0001")));
    // The payroll product leaves its current plant in this file. The same plant changes nothing,
    // and "567" is too short to count as a plant, so just the four-digit 5678 ends the program.
    write("MIFALFTP.DAT", "1234");
    EXPECT_TRUE(desktop->guarded([&] { desktop->Check_Plant_Switch(); }));
    write("MIFALFTP.DAT", "567");
    EXPECT_TRUE(desktop->guarded([&] { desktop->Check_Plant_Switch(); }));
    write("MIFALFTP.DAT", "5678");
    EXPECT_FALSE(desktop->guarded([&] { desktop->Check_Plant_Switch(); }));
    EXPECT_EQ(desktop->exitCode(), kExitRefused);
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].title, cp("מעבר למפעל אחר במערכת ורנו פרו"));
    EXPECT_NE(dialogs.shown()[0].text.find("\n1234\n" + cp("למפעל") + "\n5678\n"), std::string::npos);
}

TEST_F(StartupTest, MenuHandlersAndHelp) {
    ASSERT_TRUE(desktop->Form_Load(clientLine("TST0001")));
    desktop->MNU_FROM_VARNO_Click();
    // A second click must not switch the buttons on again.
    desktop->MNU_FROM_VARNO_Click();
    for (const char* b : {"CMD_OPEN", "CMD_SEND", "CMD_SEND_ALL", "CMD_DOWNLOAD"})
        EXPECT_FALSE(window.controlEnabled(b)) << b;
    EXPECT_EQ(desktop->state.Bureau_Menu_Used, -1);

    // Old Windows help has no viewer here: nothing opens.
    write("FTPNEWS.HLP", "help");
    desktop->MNU_HELP_NEWS_Click();
    EXPECT_TRUE(opened.empty());
}

} // namespace
} // namespace varno::desktop::testing

namespace varno::desktop::testing {
namespace {

TEST_F(StartupTest, ScreenFactorsAndTheListFont) {
    struct Case {
        int width, height;
        float heightRatio, fontFactor, listFont;
    };
    // The ratio is the screen height over 480: 1024 / 480 = 2.133. The font factor follows it up
    // to 1.6, and the list font is 7.8 times the factor, so 600 lines give 1.25 and 9.75, and both
    // larger screens give 12.48.
    for (const Case c : {Case{1280, 1024, 2.1333333f, 1.6f, 12.48f}, Case{800, 600, 1.25f, 1.25f, 9.75f},
                         Case{1024, 768, 1.6f, 1.6f, 12.48f}}) {
        SCOPED_TRACE(c.height);
        window.setScreen(c.width, c.height);
        desktop = makeDesktop();
        ASSERT_TRUE(desktop->Form_Load(clientLine()));
        EXPECT_FLOAT_EQ(desktop->state.Screen_Height_Ratio, c.heightRatio);
        EXPECT_FLOAT_EQ(desktop->state.Font_Factor, c.fontFactor);
        EXPECT_FLOAT_EQ(desktop->state.List_Font_Size, c.listFont);
        EXPECT_FLOAT_EQ(desktop->state.List_Font_Size2, c.listFont);
        // Whole-number division: 1024 / 24 is 42, which gives 982.
        EXPECT_EQ(window.height, c.height - c.height / 24);
    }
}

} // namespace
} // namespace varno::desktop::testing

namespace varno::desktop::testing {
namespace {

TEST_F(StartupTest, DamagedDataFilesDoNotStopTheStart) {
    std::string garbage;
    // Multiplying by an odd number makes each run of 256 steps hit every byte value once, control
    // characters and line ends included. The bytes are the same in each run, so a failure can be
    // repeated.
    for (int i = 0; i < 4096; ++i)
        garbage += static_cast<char>((i * 131 + 7) % 256);
    // Known keys with empty or non-numeric values follow the garbage, to show that reading goes on
    // after it. One line of 10000 characters tests the length.
    write("VARNOFTR.INI", garbage + "\r\nSHITA=\r\nHOUR=\r\nMIF=\r\nTDIRUT=abc\r\n" + std::string(10000, 'A') + "\r\n");
    write("EMAILFTP.DAT", "EXTENSION\r\n" + garbage);
    write("FTPPROXY.DAT", "PASSWORD\r\nX\r\n" + garbage);
    write("EMAILVRN.DAT", "\r\n\r\n\r\n\r\n");
    write("VARNOFTS.INI", "OTHER=zz\r\n" + garbage);
    write("SIFRURKL.DAT", "short");
    ASSERT_TRUE(desktop->Form_Load(clientLine()));
    // TDIRUT=abc was read and gave 0; without that line the interval would be the 10 of the
    // command line.
    EXPECT_EQ(desktop->state.Chk_Server_Interval, 0);
    EXPECT_EQ(desktop->state.SHITAT_HORADA, 0);
    // An HOUR line without a time still takes a place in the list.
    EXPECT_EQ(desktop->state.Fixed_Hour_Count, 1);
    EXPECT_EQ(desktop->state.Help_Desk_Address, "");
    EXPECT_NE(read("FTPEVENT.LOG").find("I010"), std::string::npos);

    // The service log-in with a damaged store still asks for its plant.
    desktop = makeDesktop();
    // The store yields no plant, and a service run cannot ask for one, so the start is refused.
    EXPECT_FALSE(desktop->Form_Load(data() + ",SERVICE"));
    EXPECT_EQ(desktop->exitCode(), kExitRefused);
}

} // namespace
} // namespace varno::desktop::testing

namespace varno::desktop::testing {
namespace {

TEST_F(StartupTest, ATerminalServerFolderTakesTheProgramFolderAndTheLoginName) {
    // A data folder of this name changes two sources: the subsystem path is the program's folder
    // instead of the data folder, and %USERNAME% becomes the login name CLERK instead of the user
    // id on the command line.
    const std::string folder = dir.file("VRNTSR").string() + "/";
    std::filesystem::create_directories(folder);
    dir.write("VRNTSR/VARNOFTR.INI", "TOVARNO=/send/%USERNAME%/\r\n");
    std::string line = clientLine();
    line.replace(line.find(data()), data().size(), folder);
    ASSERT_TRUE(desktop->Form_Load(line));
    EXPECT_EQ(desktop->state.DLL_SubSystemPath, dir.file("program").string() + "/");
    EXPECT_EQ(desktop->state.UserName_Replacement, "CLERK");
    EXPECT_EQ(desktop->state.Tovarno, "/send/CLERK/");
}

} // namespace
} // namespace varno::desktop::testing
