// The remote views and pick dialogs on a real connection to pyftpdlib, off
// screen; the dialogs are answered from a timer, as a person would.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QApplication>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/ftp/CrossServerQueue.h"
#include "engine/ftp/views/RemotePickDialogs.h"
#include "engine/ftp/views/RemoteViews.h"
#include "engine/ftp/SyncFtp.h"
#include "tests/fixtures/PyFtpServer.h"
#include "tests/fixtures/TempDir.h"

using namespace varno::ftp;
using varno::fixtures::PyFtpServer;
using varno::fixtures::TempDir;
namespace fs = std::filesystem;

namespace {

// Built on the first call and shared by each later one, since Qt allows a single QApplication per
// process. QApplication keeps references to argc and argv, so they are static and outlive this
// function.
QApplication& app() {
    static int argc = 1;
    static char name[] = "engine_view_tests";
    static char* argv[] = {name, nullptr};
    static QApplication a(argc, argv);
    return a;
}

// Runs `answer` on the dialog once it is shown.
void whenShown(std::function<void(QDialog&)> answer) {
    // Call this before the code that opens the dialog: the opening call blocks, and the dialog's
    // own event loop is what fires the timer. Each call must be matched by one dialog, because the
    // timer goes on ticking until it finds one.
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            // Stopped before the answer runs, as the answer may spin the event loop and a further
            // tick would answer twice. deleteLater is used because the timer is still emitting its
            // signal here.
            timer->stop();
            timer->deleteLater();
            answer(*dialog);
        }
    });
    timer->start();
}

// Gives each test a fresh home folder, a server on it and a logged-in client.
class RemoteViews : public ::testing::Test {
  protected:
    void SetUp() override {
        app();
        // The sizes and the mode set below are checked later as text: 1234567 bytes must show as
        // "1,234,567", and the explicit 0644 makes "644 -rw-r--r--" independent of the umask.
        home.write("sub/one.txt", "1");
        home.write("sub/two.dat", std::string(1234567, 'x'));
        home.write("top.txt", "t");
        fs::create_directories(home.file("sub/deeper"));
        ::chmod(home.file("sub/one.txt").c_str(), 0644);
        server.addUser("viewer", "view-pw", home.path());
        server.start();
        ftp.SetServer("127.0.0.1");
        ftp.Port = server.port();
        ftp.Username = "viewer";
        ftp.Password = "view-pw";
        ftp.OnLoggedIn = [this](TMFtp&) {
            ftp.SetAsynchronous(false);
            ftp.LoggedInFlag = true;
        };
        ftp.OnFtpReady = [this](TMFtp&) {
            ftp.ReadyFlag = true;
            ftp.SetAsynchronous(false);
        };
        ftp.OnFtpError = [this](TMFtp&, FtpError, const std::string&) { ftp.ErrorTrapped = true; };
        ftp.ConnectAndWait();
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without a
        // login.
        ASSERT_TRUE(ftp.LoggedIn());
    }

    // Members are destroyed in reverse order: the client goes first, then the server, and the
    // folder it serves last.
    TempDir home{"varno-view-home"};
    PyFtpServer server;
    TKRNMFTP ftp;
};

// Reads top-level rows in their current order, so callers sort the view first to get a stable
// result.
std::vector<std::string> column(const TMFtpListView& view, int col) {
    std::vector<std::string> out;
    for (int i = 0; i < view.topLevelItemCount(); ++i) out.push_back(view.topLevelItem(i)->text(col).toStdString());
    return out;
}

}  // namespace

TEST(RemoteViewTexts, OctalModeSizeSiteAndPassiveAddress) {
    // The first character is the file type; each following triple adds r=4, w=2, x=1, so
    // "rwxr-xr-x" gives 755. Capitals count too, and text too short to hold the triples gives
    // "000".
    const std::pair<const char*, const char*> modes[] = {
        {"-rwxr-xr-x", "755"}, {"-rw-r--r--", "644"}, {"d---------", "000"}, {"-RWX------", "700"}, {"d", "000"}, {"", "000"}};
    for (const auto& [attributes, octal] : modes) EXPECT_EQ(OctalMode(attributes), octal) << attributes;
    // Empty or non-numeric text counts as "0", and commas start at four digits.
    const std::pair<const char*, const char*> sizes[] = {
        {"0", "0"}, {"", "0"}, {"12a", "0"}, {"999", "999"}, {"1000", "1,000"}, {"1234567", "1,234,567"}};
    for (const auto& [size, text] : sizes) EXPECT_EQ(SizeText(size), text) << size;
    // An anonymous login on FTP's default port 21 yields the bare host; the named user on 2121
    // keeps user, password and port.
    EXPECT_EQ(SiteKey("Anonymous", "x", "ftp.example", 21), "ftp://ftp.example");
    EXPECT_EQ(SiteKey("payroll", "pw", "ftp.example", 2121), "ftp://payroll:pw@ftp.example:2121");
    // The reply must hold six numbers from 0 to 255. Five numbers, a 256 or letters give an empty
    // string.
    EXPECT_EQ(CrossServerQueue::PortArgumentOf("227 Entering Passive Mode (127,0,0,1,4,1)."), "127,0,0,1,4,1");
    for (const char* bad : {"227 no address", "227 (127,0,0,1,4)", "227 (127,0,0,1,4,256)", "227 (a,b,c,d,e,f)"})
        EXPECT_EQ(CrossServerQueue::PortArgumentOf(bad), "") << bad;
}

TEST_F(RemoteViews, TheFilePickerGoesUpAndGivesFullPathsAndTheConnectionStays) {
    // Starting below the root gives the list a ".." row to go up by, and lets the last check tell
    // a restored directory from the root.
    ftp.ChangeDirectory("sub");
    std::vector<std::string> shown, attributes, sizes, afterUp;
    whenShown([&](QDialog& dialog) {
        auto& picker = static_cast<TfrmSelectRemoteFile&>(dialog);
        TMFtpListView& view = *picker.FTPListView();
        // Sorting puts ".." in row 0, the row opened below.
        view.sortItems(TMFtpListView::ColName, Qt::AscendingOrder);
        shown = column(view, TMFtpListView::ColName);
        attributes = column(view, TMFtpListView::ColAttributes);
        sizes = column(view, TMFtpListView::ColSize);
        // ".." goes up and lists every file.
        picker.OpenFolderItem(0);
        // Going up refills the list, so it is sorted and read again; at the root there is no ".."
        // row.
        view.sortItems(TMFtpListView::ColName, Qt::AscendingOrder);
        afterUp = column(view, TMFtpListView::ColName);
        // Selects the folder "sub" along with "top.txt", to show that the result drops it.
        for (int i = 0; i < view.topLevelItemCount(); ++i)
            view.topLevelItem(i)->setSelected(view.topLevelItem(i)->text(0) != "");
        dialog.accept();
    });
    std::vector<std::string> picked;
    EXPECT_TRUE(SelectRemoteFiles(ftp, "Pick", "", picked));
    EXPECT_EQ(shown, (std::vector<std::string>{"..", "deeper", "one.txt", "two.dat"}));
    ASSERT_EQ(attributes.size(), 4u);
    EXPECT_EQ(attributes[2], "644 -rw-r--r--");
    // Rows 0 and 1 are ".." and "deeper": folders have a blank size, not "0".
    EXPECT_EQ(sizes[0], "");
    EXPECT_EQ(sizes[1], "");
    EXPECT_EQ(sizes[3], "1,234,567");
    EXPECT_EQ(afterUp, (std::vector<std::string>{"sub", "top.txt"}));
    // Folders are left out even when selected.
    EXPECT_EQ(picked, std::vector<std::string>{"/top.txt"});
    // The dialog browsed up to "/", yet the connection is still in the directory it had before.
    EXPECT_EQ(ftp.CurrentDirectory(), "/sub");
}

TEST_F(RemoteViews, OnlyFoldersOrCancelPickNothing) {
    ftp.ChangeDirectory("sub");
    whenShown([&](QDialog& dialog) {
        TMFtpListView& view = *static_cast<TfrmSelectRemoteFile&>(dialog).FTPListView();
        for (int i = 0; i < view.topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = view.topLevelItem(i);
            item->setSelected(TMFtpListView::IsFolderItem(item));
        }
        dialog.accept();
    });
    // Filled beforehand to prove that a pick without files clears the caller's list, even though
    // the dialog was accepted.
    std::vector<std::string> picked{"stale"};
    EXPECT_FALSE(SelectRemoteFiles(ftp, "Pick", "", picked));
    EXPECT_TRUE(picked.empty());

    whenShown([](QDialog& dialog) { dialog.reject(); });
    EXPECT_FALSE(SelectRemoteFiles(ftp, "Pick", "", picked));
}

TEST_F(RemoteViews, TheFolderPickerGivesTheFolderWithoutItsSlashAndTheConnectionStays) {
    std::string root, nodes;
    whenShown([&](QDialog& dialog) {
        TMFtpTreeView& tree = *static_cast<TfrmSelectRemoteDir&>(dialog).MFtpTreeView1();
        ASSERT_NE(tree.SiteRoot(), nullptr);
        root = tree.SiteRoot()->text(0).toStdString();
        // Open "sub", then "deeper" below it, as clicks would.
        QTreeWidgetItem* sub = nullptr;
        for (int i = 0; i < tree.SiteRoot()->childCount(); ++i)
            if (tree.SiteRoot()->child(i)->text(0) == "sub") sub = tree.SiteRoot()->child(i);
        ASSERT_NE(sub, nullptr);
        // The children of "sub" are looked up only after it has been opened.
        tree.OpenNode(sub);
        QTreeWidgetItem* deeper = sub->childCount() > 0 ? sub->child(0) : nullptr;
        ASSERT_NE(deeper, nullptr);
        // Copied out while the dialog is open, as the nodes belong to its tree.
        nodes = tree.NodePath(deeper);
        tree.OpenNode(deeper);
        dialog.accept();
    });
    std::string folder;
    EXPECT_TRUE(SelectRemoteDir(ftp, "Folder", folder));
    EXPECT_EQ(root, "ftp://127.0.0.1/");
    EXPECT_EQ(nodes, "ftp://127.0.0.1/sub/deeper");
    EXPECT_EQ(folder, "/sub/deeper");
    EXPECT_EQ(ftp.CurrentDirectory(), "/");

    whenShown([](QDialog& dialog) { dialog.reject(); });
    EXPECT_FALSE(SelectRemoteDir(ftp, "Folder", folder));
    // Cancelling does not leave the earlier "/sub/deeper" in place; the caller gets "/", so only
    // the return value tells a cancel from a choice of the root.
    EXPECT_EQ(folder, "/");
}
