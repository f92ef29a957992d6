// Every name of the shared table of file names through the clerk's road in
// the real window: the add-file button, the real file choice and the real
// short-name window driven by Qt Test keys and clicks, then the send-all
// button; the real VARNOFTP zips, enciphers and uploads to vsftpd on port 21
// laid out as the bureau's (inside a private network namespace), and the
// server's files are read back deciphered. A "sent" name reaches the bureau
// once, whole, answered "!DONE" and marked received; a "refused" name the
// file choice can hand over is refused with its reason and never listed.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>

#include "desktop/main/GridLayouts.h"
#include "desktop/main/MainWindow.h"
#include "desktop/outgoing/NamingWindows.h"
#include "desktop/outgoing/RowStatus.h"
#include "desktop/outgoing/tests/netns/BureauPackages.h"
#include "desktop/outgoing/tests/netns/BureauSendFixture.h"
#include "tests/fixtures/FileNames.h"

namespace varno::desktop::testing {
namespace {

namespace fs = std::filesystem;
using platform::DialogAnswer;

int countIn(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Types the text key by key as a keyboard of its language would (Qt Test's
// own key table holds ASCII only).
void typeText(QWidget* widget, const QString& text) {
    for (const QChar ch : text) QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

class FileNamesWindowRoad : public BureauSendFixture {
protected:
    void SetUp() override {
        BureauSendFixture::SetUp();
        if (IsSkipped()) return;
        windows = makeNamingWindows();
        out().setDialogs(windows.get());
        main = std::make_unique<MainWindow>(*desktop);
        desktop->setWindow(main.get());
        main->show();
    }
    void TearDown() override {
        if (main) desktop->setWindow(&window);
        main.reset();
        BureauSendFixture::TearDown();
    }

    // The clerk adds one file: the add-file button, the file's name typed
    // into the file choice in its folder, and the short name typed into its
    // window; the windows are answered as they come up. False when the file
    // choice would not take the typed name (it reads '"' as its own separator
    // of several names) and the person closed it.
    bool addThroughTheWindow(const std::string& utf8Path, const QString& shortName) {
        bool typed = false;
        bool chosen = false;
        bool named = false;
        bool closed = false;
        std::chrono::steady_clock::time_point typedAt;
        QTimer person;
        QObject::connect(&person, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal) return;
            if (auto* files = qobject_cast<QFileDialog*>(modal)) {
                auto* edit = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                auto* box = files->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
                if (!edit || !box) return;
                if (!typed) {
                    // The choice opens in the clerk's folder (the one used last); the clerk types the name.
                    const QString folder = QString::fromUtf8(fs::path(utf8Path).parent_path().c_str());
                    if (files->directory().absolutePath() != folder) files->setDirectory(folder);
                    typed = true;
                    edit->setFocus();
                    edit->clear();
                    typeText(edit, QString::fromUtf8(fs::path(utf8Path).filename().c_str()));
                    typedAt = std::chrono::steady_clock::now();
                    return;
                }
                // The choice takes the name once its folder is read (the Open button is on).
                QPushButton* open = box->button(QDialogButtonBox::Open);
                if (!chosen && open && open->isEnabled()) {
                    chosen = true;
                    QTest::keyClick(edit, Qt::Key_Return);
                    return;
                }
                if (std::chrono::steady_clock::now() - typedAt > fixtures::scaled(std::chrono::seconds(5))) {
                    closed = true;
                    QTest::keyClick(files, Qt::Key_Escape);
                }
                return;
            }
            if (auto* text = modal->findChild<QLineEdit*>(QStringLiteral("TXT_Varno_Name")); text && !named) {
                named = true;
                text->selectAll();
                typeText(text, shortName);
                QTest::mouseClick(modal->findChild<QPushButton*>(QStringLiteral("CMD_ISHUR")), Qt::LeftButton);
            }
        });
        person.start(20);
        QTest::mouseClick(main->button("CMD_OPEN"), Qt::LeftButton);
        person.stop();
        return chosen && !closed;
    }

    std::unique_ptr<NamingDialogs> windows;
    std::unique_ptr<MainWindow> main;
};

TEST_F(FileNamesWindowRoad, EveryNameAddedInTheWindowAndSentReachesTheBureauOnce) {
    std::map<std::string, std::string> sent;  // CP1255 path -> bytes
    int number = 0;
    for (const auto& c : fixtures::fileNameCases()) {
        SCOPED_TRACE(c.why);
        const std::string bytes = "window file " + std::to_string(++number) + "\r\n" + std::string(300, 'w');
        dir.write("files/" + c.name, bytes);
        const std::string utf8Path = dir.file("files/" + c.name).string();
        const QString typed = QString::fromUtf8(utf8Path.c_str());
        // A name the file choice cannot hand over as it is on disk (a control
        // character, bytes that are not UTF-8) is not a name a clerk can pick.
        if (typed.toUtf8().toStdString() != utf8Path || c.name.find('\x01') != std::string::npos) continue;
        const int rowsBefore = desktop->state.VsOut.dataRows();
        const size_t boxesBefore = dialogs.shown().size();
        if (c.sent) dialogs.pushAnswer(DialogAnswer::Ok);  // the short name confirmed
        const bool taken = addThroughTheWindow(utf8Path, QString::number(10 + number));
        if (!taken) {
            EXPECT_FALSE(c.sent) << "the file choice would not take " << c.name;
            continue;
        }
        if (c.sent) {
            EXPECT_EQ(desktop->state.VsOut.dataRows(), rowsBefore + 1) << read("FTPEVENT.LOG");
            sent[platform::utf8ToCp1255(utf8Path)] = bytes;
        } else {
            EXPECT_EQ(desktop->state.VsOut.dataRows(), rowsBefore);
            // The box says why, once.
            ASSERT_EQ(dialogs.shown().size(), boxesBefore + 1);
            EXPECT_NE(dialogs.shown().back().text.find(cp("כי שמו אינו יכול לעמוד ברשומת הבקרה")), std::string::npos)
                << platform::cp1255ToUtf8(dialogs.shown().back().text);
        }
    }
    ASSERT_FALSE(sent.empty());

    dialogs.pushAnswer(DialogAnswer::Yes);  // send every file not sent yet
    QTest::mouseClick(main->button("CMD_SEND_ALL"), Qt::LeftButton);
    EXPECT_EQ(desktop->state.Engine_Action, "PUTFILES");
    ASSERT_TRUE(awaitAnswers(300)) << read("FTPSEND.LOG") << read("VARNOFTP.History.txt");

    // Each row answered "!DONE" and marked received.
    const std::string answers = read("FTP/ANSWERO.DAT");
    EXPECT_EQ(countIn(answers, "!DONE"), static_cast<int>(sent.size())) << answers;
    Grid& list = desktop->state.VsOut;
    ASSERT_EQ(list.dataRows(), static_cast<int>(sent.size()));
    for (int r = 1; r < list.rows(); ++r) {
        SCOPED_TRACE(platform::cp1255ToUtf8(list.text(r, OutCol::Source)));
        EXPECT_EQ(list.text(r, OutCol::Status), cp("נקלט בשרת בורנו"));
        EXPECT_EQ(list.rowData(r), "51");
    }
    // At the bureau: each file's bytes once, whole; the clerk's files stay where they are.
    std::string entries;
    int packages = 0;
    for (const auto& e : fs::directory_iterator(home() / "From12345")) {
        if (e.path().extension() != ".PCK") continue;
        ++packages;
        entries += packageEntries(e.path(), kKey, kPlant, dir.file("check.zip"));
    }
    EXPECT_EQ(packages, static_cast<int>(sent.size()));
    for (const auto& [path, bytes] : sent) {
        SCOPED_TRACE(platform::cp1255ToUtf8(path));
        EXPECT_EQ(countIn(entries, "=" + bytes + "\n"), 1);
        EXPECT_TRUE(fs::exists(platform::diskPath(platform::Cp1255Path::fromText(path)).fs()));
    }
}

}  // namespace
}  // namespace varno::desktop::testing
