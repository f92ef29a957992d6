// The rows a person marks are the rows the commands act on: a started
// desktop with every part, its real main window (Qt Test, offscreen), the
// stand-in engine as VARNOFTP. Rows are marked with the mouse and the keys
// on the lists' viewports, the commands are pressed as a person presses
// them, and the result is read from the files, the engine's words and the
// lists. A walk over the window's controls finds each one's routine
// installed by the part that owns it.

#include "desktop/main/tests/TestApp.h"

#include "desktop/feedback/FeedbackSetup.h"
#include "desktop/feedback/FeedbackWindows.h"
#include "desktop/incoming/EngineSideSetup.h"
#include "desktop/incoming/IncomingSide.h"
#include "desktop/incoming/Sas70Intake.h"
#include "desktop/main/BusyPolling.h"
#include "desktop/main/GridLayouts.h"
#include "desktop/main/ListFile.h"
#include "desktop/main/MainCommands.h"
#include "desktop/main/MainWindow.h"
#include "desktop/operator/OperatorSetup.h"
#include "desktop/outgoing/OutgoingSetup.h"
#include "desktop/settings/app/SettingsSetup.h"
#include "platform/TextFile.h"

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#include "tests/fixtures/TestTime.h"

namespace varno::desktop::testing {
namespace {

namespace fs = std::filesystem;
using platform::DialogAnswer;
using Rows = std::vector<int>;

class MarkedRows : public DesktopFixture {
protected:
    void SetUp() override {
        DesktopFixture::SetUp();
        main = std::make_unique<MainWindow>(*desktop);
        desktop->setWindow(main.get());
        desktop->hooks.Perform_Ftp = nullptr;  // the engine side runs the engine
        // Every part, in the program's order.
        installEngineSide(*desktop);
        installMainCommands(*desktop);
        installOutgoing(*desktop);
        installAutomaticSending(*desktop);
        installSas70Intake(*desktop);
        installSettings(*desktop);
        installMaintenance(*desktop);
        installFeedback(*desktop);
        installOperator(*desktop);
        fs::create_symlink(VARNO_STANDIN_ENGINE, dir.file("data/VARNOFTP"));
        fs::create_directories(dir.file("data/STANDIN.OUT"));
        write("BUREAU.INI", "[Bureau]\r\nKey=0123456789abcdef0123456789abcdef\r\n");
        fs::permissions(dir.file("data/BUREAU.INI"), fs::perms::owner_read | fs::perms::owner_write);
    }
    void TearDown() override {
        main.reset();
        DesktopFixture::TearDown();
    }

    // Starts the desktop on the data folder and shows its window; the
    // timers' own roads (the first check, the polling) are left out.
    void start(const std::string& extra = "") {
        ASSERT_TRUE(desktop->Form_Load(clientLine("ABC0001", extra)));
        stopTimers();
        // The incoming folders, as the settings name them.
        DesktopState& s = desktop->state;
        s.FromVarno = s.Incoming_Dir_For_Engine = data() + "IN/";
        s.FromVarnoTst = data() + "INTST/";
        fs::create_directories(dir.file("data/IN"));
        fs::create_directories(dir.file("data/INTST"));
        desktop->state.settings.TRACE = "1";
        main->resize(1280, 900);
        main->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));
    }
    void stopTimers() {
        for (QTimer* t : {&desktop->Timer_Load, &desktop->Timer_Get_Users, &desktop->Timer_Check_Server,
                          &desktop->Timer_GetLogs, &desktop->Timer_GetFiles, &desktop->Timer_Send_Files,
                          &desktop->Timer_GetTochna, &desktop->Timer_send_Version_Log, &desktop->Timer_Check_Shigur})
            t->stop();
    }
    // Until a run of the stand-in that started is over (its lock let go); true when one ran.
    bool waitForEngine() {
        const auto deadline = std::chrono::steady_clock::now() + varno::fixtures::scaled(std::chrono::seconds(60));
        while (!exists("STANDIN.DONE") && std::chrono::steady_clock::now() < deadline) QTest::qWait(20);
        while (engineRunLockHeld(data()) && std::chrono::steady_clock::now() < deadline) QTest::qWait(20);
        return exists("STANDIN.DONE");
    }
    // The stand-in's words of its last run (it is waited for), then forgotten.
    // The follow-up timers of the run are stopped first: what the answers
    // bring is other tests' road.
    std::vector<std::string> engineWords() {
        stopTimers();
        EXPECT_TRUE(waitForEngine()) << "no engine run\n" << read("FTPSEND.LOG") << read("FTPEVENT.LOG");
        std::vector<std::string> words = platform::splitLines(read("STANDIN.ARGS"));
        for (const char* mark : {"STANDIN.ARGS", "STANDIN.SEEN", "STANDIN.DONE"}) fs::remove(dir.file(std::string("data/") + mark));
        return words;
    }

    QTableView* view(ListId list) { return main->listView(list); }
    // A click on a cell of a data row (1 is the first), as a person clicks.
    void click(ListId list, int row, Qt::KeyboardModifiers modifiers = {}, int col = 1) {
        QTableView* v = view(list);
        v->scrollTo(v->model()->index(row - 1, col));
        const QRect cell = v->visualRect(v->model()->index(row - 1, col));
        ASSERT_TRUE(v->viewport()->rect().contains(cell.center())) << "row " << row << " col " << col;
        QTest::mouseClick(v->viewport(), Qt::LeftButton, modifiers, cell.center());
    }
    void key(ListId list, Qt::Key k, Qt::KeyboardModifiers modifiers = {}) { QTest::keyClick(view(list), k, modifiers); }
    // The rows the list shows marked.
    Rows shown(ListId list) {
        QTableView* v = view(list);
        Rows rows;
        for (int r = 0; r < v->model()->rowCount(); ++r)
            if (v->selectionModel()->isRowSelected(r, {})) rows.push_back(r + 1);
        return rows;
    }
    void press(const char* button) {
        QPushButton* b = main->button(button);
        ASSERT_NE(b, nullptr) << button;
        ASSERT_TRUE(b->isVisible()) << button;
        QTest::mouseClick(b, Qt::LeftButton);
    }
    void choose(const char* item) {
        QAction* a = main->action(item);
        ASSERT_NE(a, nullptr) << item;
        a->setEnabled(true);
        a->trigger();
    }
    std::string lastMessage() { return dialogs.shown().empty() ? std::string() : dialogs.shown().back().text; }

    // An outgoing row as adding a file leaves it.
    int outgoingRow(const std::string& name, long serial, const std::string& dest = "") {
        dir.write("files/" + name + ".SRC", "some payroll data");
        const std::string path = dir.file("files/" + name + ".SRC").string();
        Grid& out = desktop->state.VsOut;
        return out.addRow({name + ".PCF M:01234 B:17 !ID=" + std::to_string(serial) + " !FILENAME=" + path, path,
                           name, "", "", "", "17", "", "", "FTPOOL", "", std::to_string(serial), "", "",
                           dest.empty() ? cp("מאגר FTPOOL") : dest},
                          "01");
    }
    // A row of files waiting at the bureau as the server check lists it.
    int waitingRow(const std::string& name) {
        const std::string line = name + " M:01234 D:14-12-26 T:09-30 S:100";
        return desktop->state.VsVarno.addRow({line, name});
    }
    // A file of the incoming folder with its row.
    int incomingRow(const std::string& name, const std::string& bytes) {
        dir.write("data/IN/" + name, bytes);  // the incoming folder start() names
        return desktop->state.VsIn.addRow({name + " M:01234", name, "14/12/26", "09:30", cp("הקובץ התקבל")});
    }

    std::unique_ptr<MainWindow> main;
};


TEST_F(MarkedRows, EveryControlReachesARoutineItsPartInstalledAndNoneIsTakenTwice) {
    start();
    EXPECT_EQ(desktop->refusedRoutines(), std::vector<std::string>());
    EXPECT_EQ(read("FTPSEND.LOG").find("is installed already"), std::string::npos);
    // Each control of the window, used, comes to its routine, which a part installed.
    std::vector<std::string> reached;
    desktop->beforeCommand = [&reached](std::string_view, std::string_view routine) {
        reached.emplace_back(routine);
        return false;  // not run: its own tests run it
    };
    for (const ControlRoutine& entry : controlTable()) {
        SCOPED_TRACE(entry.control);
        reached.clear();
        EXPECT_TRUE(desktop->hasRoutine(entry.routine)) << entry.routine;
        if (QAction* a = main->action(entry.control)) {
            a->setEnabled(true);
            a->trigger();
        } else if (QPushButton* b = main->button(entry.control)) {
            b->setEnabled(true);
            b->click();
        } else {
            ADD_FAILURE() << "the window has no such control";
        }
        EXPECT_EQ(reached, std::vector<std::string>{entry.routine});
    }
    desktop->beforeCommand = nullptr;
}

TEST_F(MarkedRows, SendingTheMarkedOutgoingRowsSendsThoseAndNoOther) {
    start();
    for (int i = 1; i <= 4; ++i) outgoingRow("ABC0000" + std::to_string(i), i);
    main->cmdMainTab_Click(1);
    click(ListId::VsOut, 1);
    click(ListId::VsOut, 3, Qt::ControlModifier);
    EXPECT_EQ(desktop->state.VsOut.selectedRows(), Rows({1, 3}));
    const std::string a = desktop->state.VsOut.text(1, OutCol::Control), c = desktop->state.VsOut.text(3, OutCol::Control);
    press("CMD_SEND");
    EXPECT_EQ(read("FTP/PUTFILES.DAT"), a + "\r\n" + c + "\r\nEND                   \r\n") << lastMessage();
    const auto words = engineWords();
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words[0], "PUTFILES");
    EXPECT_EQ(shown(ListId::VsOut), Rows());  // the send marks no row, and the list shows it
}

TEST_F(MarkedRows, DeletingMarkedOutgoingRowsAsksForEachAndKeepsTheFiles) {
    start();
    for (int i = 1; i <= 4; ++i) outgoingRow("ABC0000" + std::to_string(i), i);
    main->cmdMainTab_Click(1);
    // Rows 2 to 4 with Shift, then row 3 taken away with Ctrl.
    click(ListId::VsOut, 2);
    click(ListId::VsOut, 4, Qt::ShiftModifier);
    click(ListId::VsOut, 3, Qt::ControlModifier);
    dialogs.pushAnswer(DialogAnswer::Yes);
    dialogs.pushAnswer(DialogAnswer::Yes);
    choose("MNU_FILE_OUT_ERASE");
    ASSERT_EQ(dialogs.shown().size(), 2u) << lastMessage();
    EXPECT_NE(dialogs.shown()[0].text.find("ABC00002"), std::string::npos);
    EXPECT_NE(dialogs.shown()[1].text.find("ABC00004"), std::string::npos);
    const Grid& out = desktop->state.VsOut;
    ASSERT_EQ(out.dataRows(), 2);
    EXPECT_EQ(out.text(1, OutCol::BureauName), "ABC00001");
    EXPECT_EQ(out.text(2, OutCol::BureauName), "ABC00003");
    EXPECT_TRUE(fs::exists(dir.file("files/ABC00002.SRC")));
    Grid saved;
    ASSERT_EQ(loadGrid(dataFile("FTPOUT.DAT"), saved), ListFileStatus::Loaded);
    EXPECT_EQ(saved.dataRows(), 2);
    EXPECT_EQ(view(ListId::VsOut)->model()->rowCount(), 2);

    // Nothing marked: the hint, and nothing goes.
    dialogs.clear();
    press("CMD_OUT_ERASE");
    EXPECT_NE(lastMessage().find(cp("לא סומנו שורות למחיקה")), std::string::npos);
    EXPECT_EQ(out.dataRows(), 2);
}

TEST_F(MarkedRows, DownloadingAMarkedWaitingFileAsksForThatFileOnly) {
    start();
    waitingRow("ABC00001.PCF");
    waitingRow("ABC00002.PCF");
    waitingRow("ABC00003.PCF");
    click(ListId::VsVarno, 1);
    key(ListId::VsVarno, Qt::Key_Down, Qt::ControlModifier);  // moves on without marking
    key(ListId::VsVarno, Qt::Key_Down, Qt::ControlModifier);
    key(ListId::VsVarno, Qt::Key_Space, Qt::ControlModifier);  // marks row 3 too
    click(ListId::VsVarno, 1, Qt::ControlModifier);           // and takes row 1 away
    EXPECT_EQ(desktop->state.VsVarno.selectedRows(), Rows({3}));
    desktop->state.Test_Hafaza_Flag = "Y";  // a failed test distribution left it
    press("CMD_DOWNLOAD");
    EXPECT_EQ(read("FTP/GETFILES.DAT"), desktop->state.VsVarno.text(3, VarnoCol::Line) + "\r\nEND" + std::string(20, ' ') + "\r\n")
        << lastMessage();
    const auto words = engineWords();
    ASSERT_GT(words.size(), 13u);
    EXPECT_EQ(words[0], "GETFILES");
    EXPECT_EQ(words[12], "N");  // word 13: the regular package, not the test one
    // The request wrote the row's status: the list still shows the mark.
    EXPECT_EQ(desktop->state.VsVarno.text(3, VarnoCol::Status), cp("נתקבלה בקשה להורדת הקובץ"));
    EXPECT_EQ(shown(ListId::VsVarno), Rows({3}));

    // A click on the list's panel leaves no row current, in the list too.
    QWidget* panel = main->control("vsElastic_Varno");
    ASSERT_NE(panel, nullptr);
    QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(desktop->state.VsVarno.currentRow(), 0);
    EXPECT_FALSE(view(ListId::VsVarno)->selectionModel()->currentIndex().isValid());
}

TEST_F(MarkedRows, ADownloadWaitsWhileAnInternetUpdateRuns) {
    start();
    waitingRow("ABC00001.PCF");
    waitingRow("ABC00002.PCF");
    click(ListId::VsVarno, 2);
    // The flag of an internet update that runs now.
    write("VARNOINT.FLG", "busy");
    for (const char* how : {"CMD_DOWNLOAD", "MNU_FILE_IN_DOWNLOAD"}) {
        SCOPED_TRACE(how);
        dialogs.clear();
        desktop->state.Internet_Update_Busy = 0;  // a new attempt: the box says why
        if (main->button(how)) {
            press(how);
        } else {
            main->cmdMainTab_Click(1);
            choose(how);
        }
        ASSERT_EQ(dialogs.shown().size(), 1u);
        EXPECT_EQ(dialogs.shown()[0].title, cp("אין אפשרות לבצע פעולה זו כעת"));
        EXPECT_FALSE(exists("STANDIN.SEEN"));
        EXPECT_FALSE(exists("FTP/GETFILES.DAT"));
        if (std::string(how) == "MNU_FILE_IN_DOWNLOAD") {
            EXPECT_EQ(main->currentTab(), 1);  // refused before it shows its side
        }
    }
}

TEST_F(MarkedRows, GivingUpAWaitingFileTakesTheMarkedOne) {
    start();
    waitingRow("ABC00001.PCF");
    waitingRow("ABC00002.PCF");
    waitingRow("ABC00003.PCF");
    // Two marked: one only, says the box.
    click(ListId::VsVarno, 1);
    click(ListId::VsVarno, 2, Qt::ShiftModifier);
    choose("MNU_FILE_IN_DONT_DOWNLOAD");
    EXPECT_NE(lastMessage().find(cp("עליך לסמן שורה אחת בלבד")), std::string::npos) << lastMessage();
    EXPECT_FALSE(exists("STANDIN.SEEN"));
    // One marked with the keys: that file is deleted at the bureau.
    key(ListId::VsVarno, Qt::Key_Down);
    EXPECT_EQ(desktop->state.VsVarno.selectedRows(), Rows({3}));
    dialogs.pushAnswer(DialogAnswer::Yes);
    choose("MNU_FILE_IN_DONT_DOWNLOAD");
    const auto words = engineWords();
    ASSERT_FALSE(words.empty()) << lastMessage();
    ASSERT_GT(words.size(), 8u);
    EXPECT_EQ(words[0], "DELFILES");
    EXPECT_EQ(words[8], "ABC00003.PCF");
}

TEST_F(MarkedRows, TheMarkedIncomingFilesAreMovedOrTakenOffTheList) {
    start();
    fs::create_directories(dir.file("target"));
    incomingRow("ABC00001.PCF", "first file");
    incomingRow("ABC00002.PCF", "second file");
    incomingRow("ABC00003.ZIP", "not really a zip");
    incomingRow("ABC00004.PCF", "fourth file");
    incomingRow("ABC00005.BRN", "salary components");
    std::vector<std::string> asked;
    incomingSide(*desktop)->hooks.saveDialog = [&](const std::string&, const std::string& name) {
        asked.push_back(name);
        return std::optional<std::string>(dir.file("target").string() + "/" + name);
    };
    // Rows 1, 3 and 5 with Ctrl; the ZIP is offered to be unpacked: yes; the
    // salary file goes to the payroll intake first: yes, then it is moved.
    click(ListId::VsIn, 1);
    click(ListId::VsIn, 3, Qt::ControlModifier);
    click(ListId::VsIn, 5, Qt::ControlModifier);
    dialogs.pushAnswer(DialogAnswer::Ok);   // moved
    dialogs.pushAnswer(DialogAnswer::Yes);  // unpack the ZIP
    dialogs.pushAnswer(DialogAnswer::Ok);   // moved
    dialogs.pushAnswer(DialogAnswer::Yes);  // the salary file to the intake
    press("CMD_IN_SAVE_AS");
    EXPECT_EQ(asked, (std::vector<std::string>{"ABC00001.PCF", "ABC00003.ZIP", "ABC00005.BRN"}));
    EXPECT_EQ(dir.read("target/ABC00001.PCF"), "first file");
    EXPECT_EQ(dir.read("target/ABC00003.ZIP"), "not really a zip");
    EXPECT_EQ(dir.read("target/ABC00005.BRN"), "salary components");
    EXPECT_NE(read("KALBRIX.INI").find("pcfile=" + data() + "IN/ABC00005.BRN\r\n"), std::string::npos)
        << read("KALBRIX.INI");
    const std::string in = Desktop::diskFolder(desktop->state.FromVarno) + "/";
    EXPECT_FALSE(fs::exists(in + "ABC00001.PCF"));
    EXPECT_TRUE(fs::exists(in + "ABC00002.PCF"));
    EXPECT_FALSE(fs::exists(in + "ABC00003.ZIP"));
    EXPECT_FALSE(fs::exists(in + "ABC00005.BRN"));
    const auto words = engineWords();  // the unpacking went to the engine
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words[0], "ZUNZIP");
    const Grid& list = desktop->state.VsIn;
    EXPECT_NE(list.text(1, InCol::Status).find(cp("הקובץ נשמר בשם")), std::string::npos);
    EXPECT_EQ(list.text(2, InCol::Status), cp("הקובץ התקבל"));

    // Erase: rows 2 and 4 marked with the keys, yes to both; their files stay.
    click(ListId::VsIn, 2);
    key(ListId::VsIn, Qt::Key_Down, Qt::ControlModifier);
    key(ListId::VsIn, Qt::Key_Down, Qt::ControlModifier);
    key(ListId::VsIn, Qt::Key_Space, Qt::ControlModifier);
    EXPECT_EQ(list.selectedRows(), Rows({2, 4}));
    dialogs.clear();
    dialogs.pushAnswer(DialogAnswer::Yes);
    dialogs.pushAnswer(DialogAnswer::Yes);
    choose("MNU_FILE_IN_ERASE");
    ASSERT_EQ(dialogs.shown().size(), 2u) << lastMessage();
    ASSERT_EQ(list.dataRows(), 3);
    EXPECT_EQ(list.text(1, InCol::Name), "ABC00001.PCF");
    EXPECT_EQ(list.text(2, InCol::Name), "ABC00003.ZIP");
    EXPECT_EQ(list.text(3, InCol::Name), "ABC00005.BRN");
    EXPECT_TRUE(fs::exists(in + "ABC00002.PCF"));
    Grid saved;
    ASSERT_EQ(loadGrid(dataFile("FTPIN.DAT"), saved), ListFileStatus::Loaded);
    EXPECT_EQ(saved.dataRows(), 3);
}

TEST_F(MarkedRows, AClickInTheFeedbackColumnOpensTheViewerOnThatRow) {
    start();
    DesktopState& s = desktop->state;
    layoutVsOut(s.VsOut, true);
    outgoingRow("ABC00001", 1);
    const int r = outgoingRow("ABC00017", 17);
    s.VsOut.setText(r, OutCol::FeedbackCopy, "ABC00017.S70");
    fs::create_directories(Desktop::diskFolder(s.FromVarnoSas));
    std::ofstream(Desktop::diskFolder(s.FromVarnoSas) + "/ABC00017.S70", std::ios::binary)
        << "ABC000170001714123456789" "01/02/2024" "10:30\r\n";
    main->cmdMainTab_Click(1);
    std::string summary;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* viewer = qobject_cast<feedback::Sas70Window*>(QApplication::activeModalWidget());
        if (!viewer) return;
        poll.stop();
        for (int c = 0; c < viewer->summary()->columnCount(); ++c)
            if (QTableWidgetItem* item = viewer->summary()->item(0, c)) summary += item->text().toStdString() + "|";
        viewer->reject();
    });
    poll.start();
    click(ListId::VsOut, r, {}, 15);
    EXPECT_NE(summary.find("ABC00017.S70|ABC00017|17|"), std::string::npos) << summary << lastMessage();
}

TEST_F(MarkedRows, TheOperatorSendsTheRowsMarkedForAClient) {
    start();
    const std::string client = "USER=DDD00001/01234";
    outgoingRow("DDD00001", 1, client);
    outgoingRow("DDD00002", 2, client);
    outgoingRow("DDD00003", 3, client);
    main->cmdMainTab_Click(1);
    click(ListId::VsOut, 2);
    key(ListId::VsOut, Qt::Key_Down, Qt::ShiftModifier);
    const Grid& out = desktop->state.VsOut;
    EXPECT_EQ(out.selectedRows(), Rows({2, 3}));
    const std::string b = out.text(2, OutCol::Control), c = out.text(3, OutCol::Control);
    choose("MNU_FILE_OUT_SEND_FROM_VARNO");
    EXPECT_NE(lastMessage(), cp("לא נבחרו קבצים לשיגור"));
    EXPECT_EQ(read("FTP/PUTFILES.DAT"), b + "\r\n" + c + "\r\nEND                   \r\n") << lastMessage();
    const auto words = engineWords();
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words[0], "FROMVARNO");
}

TEST_F(MarkedRows, TheOperatorSendsTheMarkedVaultRowsThroughTheVault) {
    start();
    setenv("VARNO_DRIVE_U", dir.file("share").c_str(), 1);
    fs::create_directories(dir.file("share/VARNOSHR/MVNT"));
    DesktopState& s = desktop->state;
    s.Vault_Share_Dir = "U:\\VARNOSHR\\MVNT\\";
    s.Own_User_Id = "TST0001";
    for (int i = 1; i <= 3; ++i) outgoingRow("VLT0000" + std::to_string(i), i, "MELOVIN=V0" + std::to_string(i));
    main->cmdMainTab_Click(1);
    click(ListId::VsOut, 1);
    click(ListId::VsOut, 3, Qt::ControlModifier);
    dialogs.pushAnswer(DialogAnswer::Ok);
    choose("MNU_Shigur_Derech_Melovin");
    std::vector<std::string> copied;
    for (const auto& e : fs::directory_iterator(dir.file("share/VARNOSHR/MVNT"))) copied.push_back(e.path().filename());
    std::sort(copied.begin(), copied.end());
    unsetenv("VARNO_DRIVE_U");
    ASSERT_EQ(copied.size(), 2u) << lastMessage();
    EXPECT_NE(copied[0].find("V01"), std::string::npos) << copied[0];
    EXPECT_NE(copied[1].find("V03"), std::string::npos) << copied[1];
}

}  // namespace
}  // namespace varno::desktop::testing
