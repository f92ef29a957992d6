// The incoming list's commands: files moved to a path the user picks (salary
// files handed to the payroll intake first, a saved archive unpacked by the
// real engine), refusals told, and rows removed while their files stay.

#include <QProcess>

#include "desktop/incoming/IncomingList.h"
#include "desktop/incoming/tests/IncomingFixture.h"
#include "desktop/main/GridLayouts.h"
#include "desktop/main/ListFile.h"

using namespace varno::desktop;
using namespace varno::desktop::testing;
using varno::platform::DialogAnswer;

namespace {

// Adds to the shared fixture an IN folder, an OUT folder to save into, the incoming grid with its
// columns, and a scripted save dialog. A test puts files in IN and rows in VsIn, queues dialog
// answers and save paths, then calls the command directly and checks the dialogs, the grid and the
// disk.
class IncomingList : public IncomingFixture {
protected:
    void SetUp() override {
        // The base has to run first: it creates the desktop, whose state is filled below, and the
        // incoming side, whose hook is set.
        IncomingFixture::SetUp();
        DesktopState& s = desktop->state;
        // The closing slash matters, since a file's full path is formed by appending the bare name
        // to FromVarno.
        s.FromVarno = s.Incoming_Dir_For_Engine = data.path().string() + "/IN/";
        s.FromVarnoTst = data.path().string() + "/TST/";
        s.DLL_SubSystemPath = data.path().string() + "/";
        fs::create_directories(data.file("IN"));
        fs::create_directories(data.file("OUT"));
        layoutVsIn(s.VsIn);
        // Each request notes the name it was offered, then takes the next path from the front of
        // savePaths. With no path left it returns nullopt, as if the person had cancelled.
        incoming->hooks.saveDialog = [this](const std::string&, const std::string& name) -> std::optional<std::string> {
            asked.push_back(name);
            if (savePaths.empty()) return std::nullopt;
            std::string p = savePaths.front();
            savePaths.erase(savePaths.begin());
            return p;
        };
    }
    // Adds a row that is already selected and returns its index. Row 0 holds the headings, so the
    // first row added to an empty list is row 1.
    int addRow(const std::string& name) {
        const int r = desktop->state.VsIn.addRow({name + " !DONE", name});
        desktop->state.VsIn.setSelected(r, true);
        return r;
    }
    std::vector<std::string> titles() const {
        std::vector<std::string> t;
        for (const auto& shown : dialogs.shown()) t.push_back(shown.title);
        return t;
    }

    std::vector<std::string> savePaths;
    // Stays empty as long as no save dialog was opened, which is how tests prove that a command
    // stopped before asking for a target.
    std::vector<std::string> asked;
};

}  // namespace

TEST_F(IncomingList, SaveAsMovesTheFileAndRefusesWhatIsGone) {
    DesktopState& s = desktop->state;
    data.write("IN/A.PCF", "payroll data");
    addRow("GUI.ZIP");
    addRow("GONE.PCF");
    const int a = addRow("A.PCF");
    // One path is enough for three rows, because the two refused ones must not reach the save
    // dialog. Had either taken it, A.PCF would find the queue empty and stay in IN.
    savePaths = {data.file("OUT/A.PCF").string()};
    CMD_IN_SAVE_AS_Click(*incoming);

    const auto shown = dialogs.shown();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_NE(shown[0].text.find(h("קובץ עדכוני התוכנה כבר אינו נמצא בתיקיית קבצים נכנסים")), std::string::npos);
    EXPECT_NE(shown[1].text.find(h("אינו קיים בתיקיית קבצים נכנסים")), std::string::npos);
    EXPECT_NE(shown[2].text.find(h("הועבר לתיקיה")), std::string::npos);
    EXPECT_EQ(data.read("OUT/A.PCF"), "payroll data");
    EXPECT_FALSE(fs::exists(data.file("IN/A.PCF")));
    EXPECT_EQ(s.VsIn.text(a, InCol::Status), h("הקובץ נשמר בשם") + " " + data.file("OUT/A.PCF").string());
    EXPECT_EQ(s.VsIn.foreColor(a, InCol::Status), 2);
    // Reading FTPIN.DAT back shows that the new status was written to disk and not only set in the
    // grid.
    Grid saved;
    ASSERT_EQ(loadGrid(data.file("FTPIN.DAT").string(), saved), ListFileStatus::Loaded);
    EXPECT_EQ(saved.text(a, InCol::Status), s.VsIn.text(a, InCol::Status));
    EXPECT_TRUE(desktop->Timer_Check_Server.isActive());
}

TEST_F(IncomingList, ReplacingAnExistingTargetAsksFirst) {
    data.write("IN/B.PCF", "new content");
    data.write("OUT/B.PCF", "older content");
    addRow("B.PCF");
    savePaths = {data.file("OUT/B.PCF").string()};
    dialogs.pushAnswer(DialogAnswer::No);
    CMD_IN_SAVE_AS_Click(*incoming);
    EXPECT_EQ(data.read("OUT/B.PCF"), "older content");
    EXPECT_TRUE(fs::exists(data.file("IN/B.PCF")));
    EXPECT_NE(dialogs.shown().back().text.find(h("לא נשמר לפי בקשתך")), std::string::npos);

    dialogs.clear();
    savePaths = {data.file("OUT/B.PCF").string()};
    dialogs.pushAnswer(DialogAnswer::Yes);
    // Selects B.PCF again, so the second call doesn't depend on what the first one left selected.
    desktop->state.VsIn.setSelected(1, true);
    CMD_IN_SAVE_AS_Click(*incoming);
    EXPECT_EQ(data.read("OUT/B.PCF"), "new content");
    EXPECT_FALSE(fs::exists(data.file("IN/B.PCF")));
}

TEST_F(IncomingList, NothingSelectedOrAFeedbackFileEndTheCommand) {
    // Added straight to the grid and so not selected, unlike rows made with addRow. The command
    // then only explains how to select with Ctrl.
    desktop->state.VsIn.addRow({"X", "X.PCF"});
    CMD_IN_SAVE_AS_Click(*incoming);
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_NE(dialogs.shown()[0].text.find(h("את המקש") + " Ctrl"), std::string::npos);

    // A feedback file ends the command before the rows after it.
    dialogs.clear();
    desktop->state.VsIn.clearRows();
    // X.PCF really exists, so it would reach the save dialog if the command went on past F.S70.
    // The single dialog and the empty asked list show that it didn't.
    data.write("IN/X.PCF", "data");
    addRow("F.S70");
    addRow("X.PCF");
    CMD_IN_SAVE_AS_Click(*incoming);
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].title, h("העברה לתיקיית יעד"));
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(desktop->Timer_Check_Server.isActive());
}

TEST_F(IncomingList, ASalaryFileGoesToThePayrollIntakeFirst) {
    data.write("IN/S.BRN", "salary components");
    // Both pcfile and Pcfile are present on purpose: only the lower-case line may be rewritten,
    // while the other, the user line and the order of the lines stay as they are.
    data.write("KALBRIX.INI", "user=1\r\npcfile=old\r\nsource=1\r\nPcfile=kept\r\n");
    data.write("KALBRIX.ANS", "OK from an earlier intake\r\n");
    addRow("S.BRN");
    dialogs.pushAnswer(DialogAnswer::No);  // not moved now
    CMD_IN_SAVE_AS_Click(*incoming);
    const std::string source = desktop->state.FromVarno + "S.BRN";
    // The pcfile line must carry the full path inside the incoming folder, not the bare name from
    // the grid.
    EXPECT_EQ(data.read("KALBRIX.INI"), "user=1\r\npcfile=" + source + "\r\nsource=2 - " +
                                             h("קובץ PC (על דיסק או על תקליטון)") + "\r\nPcfile=kept\r\n");
    EXPECT_FALSE(fs::exists(data.file("KALBRIX.ANS")));  // an old answer is never read as this one's
    EXPECT_NE(events().find("E P004 "), std::string::npos);  // no kalbrix.exe here
    EXPECT_EQ(desktop->state.VsIn.text(1, InCol::Status), "");
    // Answering No ends the work on this row before a save path is asked for, so its status stays
    // empty and the file stays in IN.
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(fs::exists(data.file("IN/S.BRN")));
}

// An empty list gives only a message. After that A is selected and confirmed, B is selected but
// declined, and C is not selected, so two answers serve three rows.
TEST_F(IncomingList, EraseRemovesOnlyTheConfirmedRowsAndKeepsTheFiles) {
    CMD_IN_ERASE_Click(*incoming);
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].text, h("אין מה למחוק כי רשימת קבצים נכנסים ריקה"));
    dialogs.clear();
    data.write("IN/A.PCF", "a");
    addRow("A.PCF");
    addRow("B.PCF");
    desktop->state.VsIn.addRow({"C", "C.PCF"});
    dialogs.pushAnswer(DialogAnswer::Yes);
    dialogs.pushAnswer(DialogAnswer::No);
    CMD_IN_ERASE_Click(*incoming);
    const Grid& in = desktop->state.VsIn;
    // Three rows are the headings plus B and C. With A gone, B moves up from row 2 to row 1 and C
    // from row 3 to row 2.
    ASSERT_EQ(in.rows(), 3);
    EXPECT_EQ(in.text(1, InCol::Name), "B.PCF");
    EXPECT_EQ(in.text(2, InCol::Name), "C.PCF");
    EXPECT_TRUE(fs::exists(data.file("IN/A.PCF")));
    Grid saved;
    ASSERT_EQ(loadGrid(data.file("FTPIN.DAT").string(), saved), ListFileStatus::Loaded);
    EXPECT_EQ(saved.rows(), 3);
}

TEST_F(IncomingList, ASavedArchiveIsUnpackedByTheEngineIntoAFolderWithABlank) {
    fs::remove(data.file("VARNOFTP"));
    fs::create_symlink(VARNO_ENGINE, data.file("VARNOFTP"));
    fs::create_directories(data.file("OUT/with blank"));
    // A small archive made by the engine's own zip action.
    data.write("PAY.TXT", "pay lines\r\n");
    // execute waits for the engine to exit and returns its exit code, so the archive is complete
    // before the next line looks for it. This run uses Z.FLG and Z.ANS, which keeps it apart from
    // the P.ZIP.FLG and P.ZIP.ANS checked at the end.
    ASSERT_EQ(QProcess::execute(QString::fromStdString(data.file("VARNOFTP").string()),
                                {"ZZIP", QString::fromStdString(data.file("IN/P.ZIP").string()),
                                 QString::fromStdString(data.file("PAY.TXT").string()),
                                 QString::fromStdString(data.file("Z.FLG").string()),
                                 QString::fromStdString(data.file("Z.ANS").string()), "/hide"}),
              0);
    ASSERT_TRUE(fs::exists(data.file("IN/P.ZIP")));
    addRow("P.ZIP");
    savePaths = {data.file("OUT/with blank/P.ZIP").string()};
    dialogs.pushAnswer(DialogAnswer::Yes);  // unzip it too
    CMD_IN_SAVE_AS_Click(*incoming);
    // The original PAY.TXT lies in the data folder itself, so a copy in this folder can only come
    // from unpacking. On failure the engine's history is printed with the result.
    EXPECT_EQ(data.read("OUT/with blank/PAY.TXT"), "pay lines\r\n") << data.read("VARNOFTP.History.txt");
    EXPECT_NE(desktop->state.VsIn.text(1, InCol::Status).find(h(" ובוצע UNZIP")), std::string::npos);
    EXPECT_FALSE(fs::exists(data.file("P.ZIP.FLG")));
    EXPECT_FALSE(fs::exists(data.file("P.ZIP.ANS")));
    EXPECT_NE(dialogs.shown().back().text.find(h("וגם נפתח לתיקייה")), std::string::npos);
}
