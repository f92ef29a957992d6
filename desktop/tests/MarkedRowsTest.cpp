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
#include "desktop/incoming/IncomingList.h"
#include "desktop/incoming/MoveTargetDialog.h"
#include "desktop/incoming/IncomingSide.h"
#include "desktop/incoming/Sas70Intake.h"
#include "desktop/main/BusyPolling.h"
#include "desktop/main/EngineSide.h"
#include "desktop/main/GridLayouts.h"
#include "desktop/main/ListFile.h"
#include "desktop/main/MainCommands.h"
#include "desktop/main/MainWindow.h"
#include "desktop/operator/OperatorSetup.h"
#include "desktop/outgoing/OutgoingSetup.h"
#include "desktop/settings/SettingsSetup.h"
#include "desktop/tests/ManagedDisplay.h"
#include "platform/SmallText.h"
#include "platform/TextFile.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#include "tests/fixtures/FileNames.h"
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

// The move dialog as a person meets it from the button: in the incoming
// folder first, then where the last file went; Hebrew headings; the path
// typed (mixed case) is the path the file gets and the path the box says.
TEST_F(MarkedRows, TheMoveDialogOpensInTheIncomingFolderThenWhereTheLastFileWent) {
    setenv("VARNO_REGISTRY_DIR", dir.file("registry").c_str(), 1);
    start();
    fs::create_directories(dir.file("Target Dir"));
    incomingRow("ABC00001.PCF", "first file");
    incomingRow("ABC00002.PCF", "second file");
    // The program's own dialog, shown here although the test screen has no display.
    incomingSide(*desktop)->hooks.saveDialog = [this](const std::string& title, const std::string& name) {
        return moveTargetDialog(desktop->state, title, name);
    };
    std::string openedIn;
    QStringList headings;
    auto typeInDialog = [&](const QString& path) {
        QTimer::singleShot(0, [&, path] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            QApplication::setActiveWindow(dialog);
            ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
            openedIn = dialog->directory().absolutePath().toStdString();
            auto* tree = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
            ASSERT_NE(tree, nullptr);
            headings.clear();
            for (int c = 0; c < tree->model()->columnCount(); ++c)
                headings << tree->model()->headerData(c, Qt::Horizontal).toString();
            auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(edit, nullptr);
            edit->setFocus();
            edit->selectAll();
            QTest::keyClicks(edit, path);
            QTest::keyClick(edit, Qt::Key_Return);
        });
    };
    const std::string typed = dir.file("Target Dir").string() + "/Payroll Dec.pcf";
    typeInDialog(QString::fromStdString(typed));
    dialogs.pushAnswer(DialogAnswer::Ok);  // moved
    click(ListId::VsIn, 1);
    press("CMD_IN_SAVE_AS");
    std::string incoming = Desktop::diskFolder(desktop->state.FromVarno);
    while (incoming.size() > 1 && incoming.back() == '/') incoming.pop_back();
    EXPECT_EQ(openedIn, incoming);
    EXPECT_EQ(headings.mid(0, 4), (QStringList{QString::fromUtf8("שם"), QString::fromUtf8("גודל"),
                                               QString::fromUtf8("סוג"), QString::fromUtf8("תאריך שינוי")}));
    EXPECT_EQ(dir.read("Target Dir/Payroll Dec.pcf"), "first file");
    EXPECT_NE(lastMessage().find(cp("ונשמר בשם") + "\n" + typed), std::string::npos) << lastMessage();
    EXPECT_EQ(lastMessage().find(platform::upperAscii(typed)), std::string::npos);

    // The next move opens where the last file went.
    typeInDialog(QString::fromStdString(dir.file("Target Dir").string() + "/Second.pcf"));
    dialogs.pushAnswer(DialogAnswer::Ok);
    click(ListId::VsIn, 2);
    press("CMD_IN_SAVE_AS");
    EXPECT_EQ(openedIn, dir.file("Target Dir").string());
    EXPECT_EQ(dir.read("Target Dir/Second.pcf"), "second file");
    unsetenv("VARNO_REGISTRY_DIR");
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

// Types the text key by key as a keyboard of its language would (Qt Test's
// own key table holds ASCII only).
void typeText(QWidget* widget, const QString& text) {
    for (const QChar ch : text) QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

// A person answers the windows of the add-file road as they come up, each
// once: `answer` gets the modal window in front and says whether it acted.
class Person {
public:
    explicit Person(std::function<bool(QWidget*)> answer) : m_answer(std::move(answer)) {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal && m_answer(modal)) m_done.push_back(modal->objectName());
        });
        m_timer.start(20);
    }
    // The windows answered, by their names, in order (a window answered
    // twice in a row counts once: the file dialog's completer takes the
    // first Enter after a typed path).
    QStringList answered() const {
        QStringList once;
        for (const QString& n : m_done)
            if (once.isEmpty() || once.back() != n) once << n;
        return once;
    }

private:
    std::function<bool(QWidget*)> m_answer;
    QTimer m_timer;
    QStringList m_done;
};

// The file dialog takes a typed path once its folder is read (its Open
// button is on); true once Enter is pressed.
bool openOnceReady(QFileDialog* files) {
    auto* edit = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* box = files->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    QPushButton* open = box ? box->button(QDialogButtonBox::Open) : nullptr;
    if (!edit || !open || !open->isEnabled()) return false;
    QTest::keyClick(edit, Qt::Key_Return);
    return true;
}

// A click on the window's button, once the person's look at the windows is
// over: a button that opens the next window waits in it.
void clickButton(QWidget* w, const char* name) {
    QPointer<QPushButton> b = w->findChild<QPushButton*>(QString::fromLatin1(name));
    ASSERT_NE(b, nullptr) << name;
    QTimer::singleShot(0, b, [b] { QTest::mouseClick(b, Qt::LeftButton); });
}

// Escape in the attendance-naming window cancels the addition; its close box
// keeps the name the window offers. Started where the person starts: the
// add-file button, the real file dialog with the path typed.
TEST_F(MarkedRows, EscapeInTheAttendanceWindowAddsNothingAndItsCloseBoxKeepsTheName) {
    setenv("VARNO_REGISTRY_DIR", dir.file("registry").c_str(), 1);
    start();
    desktop->state.settings.FILES = "2";  // an attendance site: each file is named for the clock intake
    main->cmdMainTab_Click(1);
    const auto names = fixtures::sentFileNames();
    ASSERT_GE(names.size(), 2u);
    struct Case {
        const char* how;
        std::string name;
        bool added;
    };
    for (const Case& c : {Case{"Escape", names[0].name, false}, Case{"close box", names[1].name, true}}) {
        SCOPED_TRACE(c.how);
        dir.write("files/" + c.name, "clock data of the day");
        const QString path = QString::fromUtf8(dir.file("files/" + c.name).c_str());
        const int before = desktop->state.VsOut.dataRows();
        QString offered;
        Person person([&](QWidget* w) {
            if (auto* files = qobject_cast<QFileDialog*>(w)) {
                auto* edit = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                if (!edit) return false;
                if (edit->text() != path) {
                    edit->setFocus();
                    edit->clear();
                    typeText(edit, path);
                }
                return openOnceReady(files);
            }
            if (w->objectName() != QStringLiteral("PRenNoh")) return false;
            offered = w->findChild<QLabel*>(QStringLiteral("LBL_NEW_FILE_NAME"))->text();
            if (c.added) w->close();  // the title bar's close box
            else QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w, Qt::Key_Escape);
            return true;
        });
        press("CMD_OPEN");
        EXPECT_EQ(person.answered(), (QStringList{QStringLiteral("CommonDialog1"), QStringLiteral("PRenNoh")}));
        ASSERT_FALSE(offered.isEmpty());
        const Grid& out = desktop->state.VsOut;
        if (c.added) {
            ASSERT_EQ(out.dataRows(), before + 1);
            EXPECT_EQ(out.text(1, OutCol::Source), platform::utf8ToCp1255(path.toStdString()));
            EXPECT_EQ(out.text(1, OutCol::BureauName), offered.toStdString());
            EXPECT_EQ(out.text(1, OutCol::Kind), "TORVEX");
        } else {
            EXPECT_EQ(out.dataRows(), before);
        }
        // Nothing goes to the bureau: no request, no engine run.
        EXPECT_FALSE(exists("FTP/PUTFILES.DAT"));
        EXPECT_FALSE(exists("STANDIN.SEEN"));
        EXPECT_TRUE(fs::exists(dir.file("files/" + c.name)));
    }
    unsetenv("VARNO_REGISTRY_DIR");
}

// What the program does in the background while a person types a path into
// the add-file dialog, under a real window manager: a server check ends (the
// download setting at 2, nothing waiting), the polling it starts again ticks
// with a file of automatic intake in the sending folder. The dialog keeps
// its typed text, its focus and its place in front; the intake waits until
// the person's road has ended and then runs once.
TEST(PersonsDialogUnderManager, TheBackgroundWaitsForThePersonsDialog) {
    if (const auto why = noManagedDisplay()) GTEST_SKIP() << *why;
    runUnderManager(QSize(1024, 768), QStringLiteral("PersonsDialog.*"));
}

class PersonsDialog : public MarkedRows {
protected:
    void SetUp() override {
        if (!std::getenv("VARNO_TEST_MANAGED")) GTEST_SKIP() << "runs under the window manager only";
        MarkedRows::SetUp();
        setenv("VARNO_REGISTRY_DIR", dir.file("registry").c_str(), 1);
    }
    void TearDown() override {
        if (!std::getenv("VARNO_TEST_MANAGED")) return;
        unsetenv("VARNO_REGISTRY_DIR");
        MarkedRows::TearDown();
    }

    void typeWhileACheckEnds(bool operatorRoad) {
        start();
        DesktopState& s = desktop->state;
        s.settings.KLITAKLT = "1";
        s.SHITAT_HORADA = 2;
        s.Pay_Month = "12/2026";
        s.Tovarno = data() + "send/";
        dir.write("data/send/PAY.AUT", "intake data");
        if (operatorRoad) {
            write("ZANDFTLP.XLS", "ddd00001\t01234\tx\tA\t1\tDana\r\n");
            s.Users_Workbook_Path = dataFile("ZANDFTLP.XLS");
            s.Current_Mifal = "01234";  // the plant the operator works on
        }
        // A Hebrew name; the operator's file keeps its own name at the bureau, where a blank cannot stand.
        std::string name;
        for (const auto& c : fixtures::sentFileNames())
            if (name.empty() && (!operatorRoad || c.name.find(' ') == std::string::npos)) name = c.name;
        ASSERT_NE(name.find("\xd7"), std::string::npos) << name;
        dir.write("files/" + name, "payroll data");
        const QString path = QString::fromUtf8(dir.file("files/" + name).c_str());
        // The check's answer: a whole list with nothing waiting.
        write("STANDIN.OUT/FTPLOGS.DAT", "00000000 Version of GUI\r\n");
        int ticks = 0;
        QObject::connect(&desktop->Timer_Check_Server, &QTimer::timeout, [&ticks] { ++ticks; });
        if (!operatorRoad) dialogs.pushAnswer(DialogAnswer::No);  // not for the client's own intake
        if (!operatorRoad) dialogs.pushAnswer(DialogAnswer::Ok);  // the short name confirmed
        const int before = s.VsOut.dataRows();

        QFileDialog* dialog = nullptr;
        QLineEdit* edit = nullptr;
        bool checkEnded = false, judged = false, dialogOpen = false;
        int ticksAtEnd = 0;
        std::chrono::steady_clock::time_point giveUp;
        QString textAfter;
        QWidget* focusAfter = nullptr;
        QWidget* activeAfter = nullptr;
        QStringList inFront;  // the windows that came up while the dialog was open
        int rowsDuring = -1;
        bool autDuring = false;
        int namings = 0;
        size_t shownBefore = 0, shownDuring = 0;
        Person person([&](QWidget* w) {
            if (auto* files = qobject_cast<QFileDialog*>(w); files && !judged) {
                if (!dialog) {
                    dialog = files;
                    dialogOpen = true;
                    edit = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                    if (!edit) return false;
                    files->activateWindow();
                    EXPECT_TRUE(QTest::qWaitForWindowActive(files));
                    edit->setFocus();
                    edit->clear();
                    typeText(edit, path);
                    // The server check the polling started ends now, behind the dialog,
                    // and so do a download and a send whose engines gave no answer
                    // (their boxes wait).
                    shownBefore = dialogs.shown().size();
                    engineSide(*desktop)->hooks.Get_Logs();
                    engineSide(*desktop)->hooks.Timer_GetFiles_Timer();
                    desktop->Timer_Send_Files.start(0);
                    giveUp = std::chrono::steady_clock::now() + varno::fixtures::scaled(std::chrono::seconds(30));
                    return true;
                }
                if (!checkEnded) {
                    const bool ended = s.Reading_Logs_Flag == 0 && !desktop->Timer_GetLogs.isActive() && exists("STANDIN.DONE");
                    if (!ended && std::chrono::steady_clock::now() < giveUp) return false;
                    EXPECT_TRUE(ended) << "the check did not end\n" << read("FTPSEND.LOG");
                    checkEnded = true;
                    ticksAtEnd = ticks;
                    // The polling the check's end started ticks now rather than in 10 s.
                    if (desktop->Timer_Check_Server.isActive()) desktop->Timer_Check_Server.start(50);
                    giveUp = std::chrono::steady_clock::now() + varno::fixtures::scaled(std::chrono::seconds(5));
                    return false;
                }
                if (ticks < ticksAtEnd + 3 && std::chrono::steady_clock::now() < giveUp) return false;
                judged = true;
                QTest::qWait(varno::fixtures::scaledMs(300));  // what the ticks set off has come up
                textAfter = edit->text();
                focusAfter = QApplication::focusWidget();
                activeAfter = QApplication::activeWindow();
                rowsDuring = s.VsOut.dataRows();
                shownDuring = dialogs.shown().size() - shownBefore;
                autDuring = fs::exists(dir.file("data/send/PAY.AUT"));
                dialogOpen = false;
                return false;
            }
            if (auto* files = qobject_cast<QFileDialog*>(w)) return openOnceReady(files);
            const QString n = w->objectName();
            if (dialogOpen) inFront << (n.isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : n);
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                inFront << box->text();
                box->done(QMessageBox::No);
                return true;
            }
            if (n == QStringLiteral("ShowUsr")) {
                auto* grid = w->findChild<QTableWidget*>(QStringLiteral("vs"));
                if (!grid || grid->rowCount() < 1) return false;
                QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualItemRect(grid->item(0, 1)).center());
                return true;
            }
            if (n == QStringLiteral("GetUser") && w->findChild<QLineEdit*>(QStringLiteral("TXT_USER"))->text().isEmpty())
                return false;  // its list opens by itself
            if (n == QStringLiteral("GetUser") || n == QStringLiteral("Confirm") || n == QStringLiteral("PKlita")) {
                clickButton(w, "CMD_ISHUR");
                return true;
            }
            if (n == QStringLiteral("PRename")) {
                auto* text = w->findChild<QLineEdit*>(QStringLiteral("TXT_Varno_Name"));
                if (!text) return false;
                if (++namings > 2) {  // asked again and again: the person gives up
                    QTest::keyClick(text, Qt::Key_Escape);
                    return true;
                }
                text->selectAll();
                typeText(text, QStringLiteral("12345"));
                clickButton(w, "CMD_ISHUR");
                return true;
            }
            return false;
        });
        main->cmdMainTab_Click(1);
        if (operatorRoad) choose("MNU_FILE_OUT_LIST_FROM_VARNO");
        else press("CMD_OPEN");
        ASSERT_NE(dialog, nullptr) << person.answered().join(u' ').toStdString() << platform::cp1255ToUtf8(lastMessage()) << " " << s.Current_Mifal;
        ASSERT_TRUE(judged);
        // While the dialog was open: nothing came up over it, and it kept what the person typed.
        EXPECT_EQ(inFront, QStringList());
        EXPECT_EQ(textAfter, path);
        EXPECT_EQ(focusAfter, edit);
        EXPECT_EQ(activeAfter, dialog);
        EXPECT_EQ(rowsDuring, before);
        EXPECT_EQ(shownDuring, 0u) << lastMessage();
        EXPECT_TRUE(autDuring);
        EXPECT_GE(ticks, ticksAtEnd + 3);  // the polling did tick meanwhile
        // The person's file is listed.
        const Grid& out = s.VsOut;
        const std::string chosen = platform::utf8ToCp1255(path.toStdString());
        auto listed = [&out](const std::string& source) {
            int n = 0;
            for (int r = 1; r < out.rows(); ++r) n += out.text(r, OutCol::Source) == source;
            return n;
        };
        EXPECT_EQ(listed(chosen), 1) << lastMessage();
        // The intake held runs once the road has ended: its window comes up once, its file is listed once.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !fs::exists(dir.file("data/send/PAY.AUT")); },
                                    varno::fixtures::scaledMs(30000)))
            << person.answered().join(u' ').toStdString() << "\n" << read("FTPSEND.LOG");
        QTest::qWait(varno::fixtures::scaledMs(500));
        EXPECT_EQ(person.answered().count(QStringLiteral("PKlita")), 1) << person.answered().join(u' ').toStdString();
        // The download's and the send's failures are told once each, after the person's road.
        for (const char* failed : {"הורדת הקבצים מהשרת בורנו נכשלה", "שיגור הקבצים נכשל"}) {
            size_t told = 0;
            for (const auto& box : desktop->tells().told())
                told += box.shown && box.text.find(cp(failed)) != std::string::npos;
            EXPECT_EQ(told, 1u) << failed << " " << lastMessage();
        }
        EXPECT_EQ(out.dataRows(), before + 2);
        // The person's row goes where the person chose; the intake's is the site's own.
        int intakeRows = 0;
        for (int r = 1; r < out.rows(); ++r) {
            const bool intake = out.text(r, OutCol::Source).find("PAY") != std::string::npos;
            intakeRows += intake;
            const bool forClient = out.text(r, OutCol::Destination).rfind("USER=DDD00001", 0) == 0;
            EXPECT_EQ(forClient, operatorRoad && !intake) << out.text(r, OutCol::Destination);
        }
        EXPECT_EQ(intakeRows, 1);
        EXPECT_EQ(s.Operator_Mode, 0);
    }
};

TEST_F(PersonsDialog, TheClerksAddFileRoad) { typeWhileACheckEnds(false); }
TEST_F(PersonsDialog, TheOperatorsAddFileRoad) { typeWhileACheckEnds(true); }

}  // namespace
}  // namespace varno::desktop::testing
