// Software updates: one run at a time, its outcome in the incoming list, a
// failure's history sent to the bureau, an update held back without the
// bureau's hash; giving up a waiting file or an offered update.

#include "desktop/incoming/SoftwareUpdates.h"
#include "desktop/incoming/tests/IncomingFixture.h"
#include "desktop/main/GridLayouts.h"
#include "desktop/main/tests/RecordingWindow.h"

using namespace varno::desktop;
using namespace varno::desktop::testing;

namespace {

class Updates : public IncomingFixture {
protected:
    void SetUp() override {
        IncomingFixture::SetUp();
        DesktopState& s = desktop->state;
        layoutVsIn(s.VsIn);
        s.Distrib_Dir = data.path().string() + "/";
        fs::create_directories(data.file("DISTRIB"));
        s.VsVarno.addRow({"20131008 Version of BRUN D:08-10-13 T:10-20 S:5", h("ברון 2000   ") + "BRN.ZIP"});
        s.VsVarno.addRow({"20131007 Version of GUI D:07-10-13 S:9", h("חלונות קלונט   ") + "GUI.ZIP"});
        s.VsVarno.addRow({"20131009 Version of LAWS D:09-10-13", h("עדכוני חקיקה ") + "LAW.ZIP"});
        s.VsVarno.addRow({"A.PCF S:10", "A.PCF"});
    }
    // An update run of the stand-in engine that answers `answer`.
    void runUpdate(const std::string& answer) {
        data.write("STANDIN.OUT/ANSWERP.DAT", answer + "\r\n");
        Idcun_Tochna(*incoming);
        waitFor("STANDIN.DONE");
        fs::remove(data.file("STANDIN.DONE"));
        fs::remove(data.file("STANDIN.OUT/ANSWERP.DAT"));
        Timer_GetTochna_Timer(*incoming);
    }
};

}  // namespace

TEST_F(Updates, OneRunAtATimeBrunFirstWithItsOutcomeInTheIncomingList) {
    DesktopState& s = desktop->state;
    s.Version_Brun = "20131008";
    s.Version_Brun_Row = 1;
    s.Version_Gui = "20131007";
    s.Version_Gui_Row = 2;
    data.write("STANDIN.OUT/ANSWERP.DAT", "20131008 BRN D:08-10-13 T:10-20 !DONE\r\n");
    Idcun_Tochna(*incoming);
    EXPECT_EQ(s.Engine_Action, "GETBRUN");
    ASSERT_EQ(s.VsIn.rows(), 2);
    EXPECT_EQ(s.VsIn.text(1, InCol::Status), h("הורדת עדכוני תוכנת ברון 2000"));
    EXPECT_EQ(s.VsIn.text(1, InCol::Remarks), h("מהדורה מספר: ") + "20131008");
    EXPECT_EQ(s.VsIn.text(1, InCol::Date), "08/10/13");
    EXPECT_EQ(s.VsIn.text(1, InCol::Time), "10:20");
    EXPECT_TRUE(desktop->Timer_GetTochna.isActive());
    waitFor("STANDIN.DONE");
    fs::remove(data.file("STANDIN.DONE"));
    fs::remove(data.file("STANDIN.OUT/ANSWERP.DAT"));
    Timer_GetTochna_Timer(*incoming);
    EXPECT_EQ(s.VsIn.text(1, InCol::Status), h("עדכון התוכנה בוצע"));
    EXPECT_EQ(s.VsIn.foreColor(1, InCol::Status), 2);
    EXPECT_NE(events().find("I PR10 "), std::string::npos);
    EXPECT_FALSE(fs::exists(data.file("FTP/ANSWERP.DAT")));
    EXPECT_EQ(s.Arrival_Notice_Due, 1);
    EXPECT_EQ(s.Engine_Action, "GETLOGS");  // the server check follows
    waitFor("STANDIN.DONE");
}

TEST_F(Updates, OutcomesOfTheAnswerLine) {
    DesktopState& s = desktop->state;
    const struct {
        const char* answer;
        std::string text;
        int color;
        const char* severity;
        const char* next;  // the run that follows
    } cases[] = {
        {"20131009 LAW D:09-10-13 T:10-20 !ALLREADY UPDATED", h("לא היה צורך בעדכון חקיקה"), 0, "I PR10", "GETLOGS"},
        // A version that holds the engine's word is no version: its check failed.
        {"AB!DONE1 LAW D:09-10-13 T:10-20 !FAILED - HASH MISMATCH", h("עדכון התוכנה נכשל"), 4, "E PR10", "HISTORY"},
        {"20131009 LAW D:09-10-13 T:10-20 !FAILED - FILE TRANSFER FAILED", h("עדכון התוכנה נכשל"), 4, "E PR10",
         "HISTORY"},
        {"20131009 LAW D:09-10-13 T:10-20 !NOT INSTALLED - BAD SIGNATURE", h("עדכון חקיקה ממתין להורדה"), 0, "W PR10",
         "GETLOGS"},
    };
    for (const auto& c : cases) {
        s.Version_Laws = "20131009";
        s.Version_Laws_Row = 3;
        runUpdate(c.answer);
        EXPECT_EQ(s.VsIn.text(1, InCol::Status), c.text) << c.answer;
        EXPECT_EQ(s.VsIn.foreColor(1, InCol::Status), c.color) << c.answer;
        EXPECT_NE(events().find(c.severity), std::string::npos) << c.answer;
        std::filesystem::remove(data.file("FTPEVENT.LOG"));
        EXPECT_EQ(s.Engine_Action, c.next) << c.answer;
        waitFor("STANDIN.DONE");
        fs::remove(data.file("STANDIN.DONE"));
        desktop->Timer_GetLogs.stop();
        desktop->Timer_send_Version_Log.stop();
    }
    // The failure sent the bureau the run's history under its name.
    EXPECT_EQ(s.Engine_File_Param, "LAW.12345.ABC12345.20131009.ERR");
    EXPECT_EQ(data.read("ERROR.HST"), "LAW.12345.ABC12345.20131009.ERR - Unknown error - VARNOFTP.HISTORY.TXT not found\r\n");
    data.write("FTP/ANSWERL.DAT", "LAW.12345.ABC12345.20131009.ERR !DONE\r\n");
    Timer_send_Version_Log_Timer(*incoming);
    EXPECT_EQ(s.VsIn.text(1, InCol::Remarks), h("תאור התקלה הועבר לורנו"));
    waitFor("STANDIN.DONE");
}

TEST_F(Updates, AnUpdateWithoutTheBureausSignatureStaysOfferedAndIsNotTriedUnattendedAgain) {
    DesktopState& s = desktop->state;
    s.SHITAT_HORADA = 2;  // automatic download: nobody asked for it just now
    s.Version_Gui = "20131007";
    s.Version_Gui_Row = 2;
    data.write("STANDIN.OUT/ANSWERP.DAT", "20131007 GUI D:07-10-13 T:10-20 !NOT INSTALLED - NOT SIGNED\r\n");
    Idcun_Tochna(*incoming);
    waitFor("STANDIN.DONE");
    fs::remove(data.file("STANDIN.DONE"));
    Timer_GetTochna_Timer(*incoming);
    EXPECT_EQ(s.VsIn.text(1, InCol::Status), h("עדכון תוכנה ממתין להורדה"));
    EXPECT_EQ(s.VsIn.foreColor(1, InCol::Status), 0);
    EXPECT_NE(events().find("W PR10 "), std::string::npos);
    EXPECT_EQ(s.Arrival_Notice_Due, 0);
    EXPECT_FALSE(fs::exists(data.file("FTP/ANSWERP.DAT")));
    // No history run, and unattended no check at once: the check timer starts the next one.
    EXPECT_EQ(s.Engine_Action, "GETGUI");
    EXPECT_TRUE(desktop->Timer_Check_Server.isActive());
    desktop->Timer_Check_Server.stop();

    // Offered again, it is not started unattended again in this run of the program.
    s.Version_Gui = "20131007";
    const int rows = s.VsIn.rows();
    Idcun_Tochna(*incoming);
    EXPECT_EQ(s.VsIn.rows(), rows);
    EXPECT_FALSE(desktop->Timer_GetTochna.isActive());
}

// An update that cannot be fetched: told, nothing else starts, and its one
// row says that it failed, however many times it is tried.
TEST_F(Updates, NoAnswerIsToldAndNothingElseStartsAndTheOfferKeepsOneRow) {
    DesktopState& s = desktop->state;
    s.VsIn.addRow({"A.PCF B:5 !DONE", "A.PCF"});
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        s.Version_Laws = "20131009";
        s.Version_Laws_Row = 3;
        fs::remove(data.file("STANDIN.DONE"));
        Idcun_Tochna(*incoming);
        waitFor("STANDIN.DONE");
        Timer_GetTochna_Timer(*incoming);
        ASSERT_EQ(dialogs.shown().size(), static_cast<size_t>(attempt));
        EXPECT_EQ(dialogs.shown()[0].title, h("הורדת קבצים מהשרת בורנו"));
        EXPECT_FALSE(desktop->Timer_GetLogs.isActive());
        EXPECT_FALSE(desktop->Timer_send_Version_Log.isActive());
        ASSERT_EQ(s.VsIn.rows(), 3);
        EXPECT_EQ(s.VsIn.text(1, InCol::Name), h("עדכוני חקיקה ") + "LAW.ZIP");
        EXPECT_EQ(s.VsIn.text(1, InCol::Status), h("עדכון התוכנה נכשל"));
        EXPECT_EQ(s.VsIn.foreColor(1, InCol::Status), 4);
        EXPECT_EQ(s.VsIn.text(2, InCol::Name), "A.PCF");
        desktop->Timer_Check_Server.stop();
    }
}

TEST_F(Updates, GivingUpAWaitingFileOrAnOfferedUpdate) {
    DesktopState& s = desktop->state;
    // None or two marked: told, nothing starts.
    MNU_FILE_IN_DONT_DOWNLOAD_Click(*incoming);
    s.VsVarno.setSelected(1, true);
    s.VsVarno.setSelected(4, true);
    MNU_FILE_IN_DONT_DOWNLOAD_Click(*incoming);
    ASSERT_EQ(dialogs.shown().size(), 2u);
    EXPECT_EQ(dialogs.shown()[1].text, h("עליך לסמן שורה אחת בלבד ברשימת הקבצים הזמינים להורדה בשרת של ורנו"));

    // An update: its decline marker, then a server check without an arrival notice.
    s.VsVarno.setSelected(4, false);
    dialogs.clear();
    dialogs.pushAnswer(varno::platform::DialogAnswer::Yes);
    s.Arrival_Notice_Due = 1;
    MNU_FILE_IN_DONT_DOWNLOAD_Click(*incoming);
    EXPECT_EQ(data.read("DISTRIB/BRN.20131008.VER"), "The user did not want to download this file\r\n");
    EXPECT_EQ(s.Arrival_Notice_Due, 0);
    EXPECT_EQ(s.Engine_Action, "GETLOGS");
    waitFor("STANDIN.DONE");
    fs::remove(data.file("STANDIN.DONE"));
    desktop->Timer_GetLogs.stop();

    // A data file: "no" changes nothing; "yes" deletes it on the server.
    s.VsVarno.addRow({"A.PCF S:10", "A.PCF"});
    const int row = s.VsVarno.rows() - 1;
    s.VsVarno.clearSelection();
    s.VsVarno.setSelected(row, true);
    s.Engine_Action.clear();
    dialogs.pushAnswer(varno::platform::DialogAnswer::No);
    MNU_FILE_IN_DONT_DOWNLOAD_Click(*incoming);
    EXPECT_EQ(s.Engine_Action, "");
    dialogs.pushAnswer(varno::platform::DialogAnswer::Yes);
    MNU_FILE_IN_DONT_DOWNLOAD_Click(*incoming);
    EXPECT_EQ(s.Engine_Action, "DELFILES");
    EXPECT_EQ(s.Engine_File_Param, "A.PCF");
    EXPECT_TRUE(incoming->Timer_DelFiles.isActive());
    waitFor("STANDIN.DONE");
    fs::remove(data.file("STANDIN.DONE"));
    Timer_DelFiles_Timer(*incoming);
    EXPECT_EQ(s.Engine_Action, "GETLOGS");
    waitFor("STANDIN.DONE");
}

// An update whose engine gave no answer is told in a box of the background:
// over a dialog the person has open it waits, and comes once it has closed.
TEST_F(Updates, TheFailureBoxWaitsForThePersonsOpenDialog) {
    DesktopState& s = desktop->state;
    s.Version_Gui = "20131007";
    s.Version_Gui_Row = 2;
    Idcun_Tochna(*incoming);
    ASSERT_EQ(s.Engine_Action, "GETGUI");
    waitFor("STANDIN.DONE");
    auto& window = dynamic_cast<RecordingWindow&>(desktop->window());
    window.personInDialog = true;
    Timer_GetTochna_Timer(*incoming);
    EXPECT_EQ(s.VsIn.text(1, InCol::Status), h("עדכון התוכנה נכשל"));
    EXPECT_TRUE(desktop->Timer_Check_Server.isActive());  // the polling goes on meanwhile
    EXPECT_TRUE(dialogs.shown().empty());
    EXPECT_EQ(desktop->tells().waiting(), 1u);
    window.personInDialog = false;
    desktop->tells().drain();  // as the window does once the person's dialog has closed
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].title, h("הורדת קבצים מהשרת בורנו"));
    EXPECT_NE(dialogs.shown()[0].text.find(h("כנראה בעיית תקשורת")), std::string::npos);
    ASSERT_FALSE(desktop->tells().told().empty());
    EXPECT_TRUE(desktop->tells().told().back().shown);
}
