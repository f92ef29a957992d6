/*
 * Two modal dialogs, and the functions that run them, let a person pick remote files or a remote
 * folder over the caller's FTP connection. The functions note the current folder, build the dialog
 * so that its view is bound to the connection, and then ask for a listing, which reaches the view
 * through its listeners. Browsing moves the connection itself, so the choice is read from its
 * current folder while the dialog still exists. Only after the dialog is gone does the connection
 * go back to the noted folder.
 */
#include "engine/ftp/views/RemotePickDialogs.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "engine/ftp/views/RemoteViews.h"
#include "engine/ftp/SyncFtp.h"
#include "platform/Cp1255.h"

namespace varno::ftp {

namespace {

QDialogButtonBox* okCancel(QDialog* dialog) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

// Back to the folder the connection was in before the dialog.
void changeBack(TKRNMFTP& connection, const std::string& folder) {
    // A connection that was lost while the dialog was open is left alone. An empty saved folder
    // stands for the root and is asked for as "/".
    if (connection.Connected() && connection.CurrentDirectory() != folder) connection.ChangeDirectory(folder.empty() ? "/" : folder);
}

}  // namespace

TfrmSelectRemoteFile::TfrmSelectRemoteFile(TKRNMFTP& connection, const QString& caption, QWidget* parent)
    : QDialog(parent), m_connection(connection), m_list(new TMFtpListView) {
    setWindowTitle(caption.isEmpty() ? QStringLiteral("Remote file selection...") : caption);
    // An empty caption does not count as right to left, so the default English title keeps the
    // layout direction as it is.
    if (caption.isRightToLeft()) setLayoutDirection(Qt::RightToLeft);
    m_list->setObjectName(QStringLiteral("FTPListView"));
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Sorting moves rows about, so a row number is good only until the next sort or listing.
    m_list->setSortingEnabled(true);
    m_list->setStyleSheet(QStringLiteral("background-color: #E5E5E5;"));  // light grey, 15066597
    auto* tabs = new QTabWidget;
    tabs->addTab(m_list, QStringLiteral("Select file(s)"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    layout->addWidget(okCancel(this));
    // Fills the view at once if the connection already holds a listing; later ones arrive through
    // the listeners.
    m_list->SetClient(&connection);
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        if (TMFtpListView::IsFolderItem(item)) OpenFolderItem(m_list->indexOfTopLevelItem(item));
    });
}

// The listeners are removed from the connection here, so the connection must outlive the dialog.
TfrmSelectRemoteFile::~TfrmSelectRemoteFile() { m_list->SetClient(nullptr); }

void TfrmSelectRemoteFile::OpenFolderItem(int row) {
    QTreeWidgetItem* item = m_list->topLevelItem(row);
    if (!TMFtpListView::IsFolderItem(item)) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The name is copied out before any command: a starting listing clears the view and deletes
    // `item`, which must not be used after that.
    const std::string name = platform::toCp1255(item->text(TMFtpListView::ColName));
    if (name == "..") m_connection.ChangeToParentDirectory();
    else m_connection.ChangeDirectory(name);
    // The empty mask lists everything, so a mask given to SelectRemoteFiles holds for its first
    // listing only.
    m_connection.ListSync("");
    QApplication::restoreOverrideCursor();
}

// Joins the connection's present folder with each name, so it must run before the connection is
// moved back. In "/home" the file a.txt gives "/home/a.txt"; in "/" or an empty folder it gives
// "/a.txt".
std::vector<std::string> TfrmSelectRemoteFile::Selected() const {
    std::string prefix = m_connection.CurrentDirectory();
    if (prefix.empty() || prefix.back() != '/') prefix += "/";
    std::vector<std::string> picked;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = m_list->topLevelItem(i);
        // Folder rows and ".." can be selected like files, but they are left out of the result.
        if (item->isSelected() && !TMFtpListView::IsFolderItem(item))
            picked.push_back(prefix + platform::toCp1255(item->text(TMFtpListView::ColName)));
    }
    return picked;
}

TfrmSelectRemoteDir::TfrmSelectRemoteDir(TKRNMFTP& connection, const QString& caption, QWidget* parent)
    : QDialog(parent), m_connection(connection), m_tree(new TMFtpTreeView) {
    setWindowTitle(caption.isEmpty() ? QStringLiteral("Browse for Remote Directory") : caption);
    if (caption.isRightToLeft()) setLayoutDirection(Qt::RightToLeft);
    m_tree->setObjectName(QStringLiteral("MFtpTreeView1"));
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->setStyleSheet(QStringLiteral("background-color: #F2F2F2;"));  // 15921906
    auto* refresh = new QPushButton(QStringLiteral("Refresh"));
    refresh->setObjectName(QStringLiteral("btnRefresh"));
    connect(refresh, &QPushButton::clicked, this, &TfrmSelectRemoteDir::Refresh);
    auto* page = new QWidget;
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->addWidget(m_tree);
    auto* tabs = new QTabWidget;
    tabs->addTab(page, QStringLiteral("Browse directories"));
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(refresh);
    bottom->addStretch(1);
    bottom->addWidget(okCancel(this));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    layout->addLayout(bottom);
    m_tree->SetClient(&connection);
}

TfrmSelectRemoteDir::~TfrmSelectRemoteDir() { m_tree->SetClient(nullptr); }

void TfrmSelectRemoteDir::Refresh() {
    // Cache stays off after a refresh; SelectRemoteDir puts the caller's value back when its
    // dialog ends.
    m_connection.Cache = false;
    m_connection.ListSync("");
}

bool SelectRemoteFiles(TKRNMFTP& connection, const std::string& caption, const std::string& mask,
                       std::vector<std::string>& picked, QWidget* parent) {
    picked.clear();
    const std::string before = connection.CurrentDirectory();
    bool confirmed = false;
    {
        TfrmSelectRemoteFile dialog(connection, platform::fromCp1255(caption), parent);
        connection.ListSync(mask);
        if (dialog.exec() == QDialog::Accepted) {
            picked = dialog.Selected();
            // Ok with nothing selected, or with folders only, counts as not confirmed.
            confirmed = !picked.empty();
        }
    }
    changeBack(connection, before);
    return confirmed;
}

bool SelectRemoteDir(TKRNMFTP& connection, const std::string& caption, std::string& folder, QWidget* parent) {
    const std::string before = connection.CurrentDirectory();
    // After a cancel the caller gets the starting folder, exactly as the connection reported it.
    folder = before;
    const bool cache = connection.Cache;
    connection.Cache = false;
    bool confirmed = false;
    {
        TfrmSelectRemoteDir dialog(connection, platform::fromCp1255(caption), parent);
        connection.ListSync("");
        if (dialog.exec() == QDialog::Accepted) {
            folder = connection.CurrentDirectory();
            // "/home/sub/" becomes "/home/sub". The root is handed back as an empty string, not as
            // "/".
            if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
            if (folder == "/") folder.clear();
            confirmed = true;
        }
    }
    connection.Cache = cache;
    changeBack(connection, before);
    return confirmed;
}

}  // namespace varno::ftp
