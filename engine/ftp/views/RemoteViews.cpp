/*
 * Shows what an FTP client has listed, as a flat list of the current folder and as a tree of a
 * site's folders. SetClient registers listeners that capture the view, and unbinding or destroying
 * the view removes them, so a bound client must outlive its view. When a listing completes, the
 * list view rebuilds its rows, while the tree adds the new folder names below the current node.
 * The other way round, opening a tree node changes the client's folder and asks for a listing,
 * whose events then update the tree. Names are CP1255 bytes in the client and are converted at the
 * border to Qt.
 */
#include "engine/ftp/views/RemoteViews.h"

#include <QApplication>
#include <QHeaderView>
#include <QMimeDatabase>

#include <cctype>

#include "engine/ftp/FtpClient.h"
#include "engine/ftp/SyncFtp.h"
#include "platform/Cp1255.h"

namespace varno::ftp {

namespace {

QString text(std::string_view cp1255) { return platform::fromCp1255(cp1255); }

bool isRootFolder(const std::string& folder) { return folder.empty() || folder == "/"; }

// The client's current folder without its leading "/".
std::string relativeFolder(const TMFtp& client) {
    // SelectPath stops at an empty part, so a leading "/" would end its walk at the site root.
    // "/home/sub" gives "home/sub", and "/" gives an empty string.
    std::string folder = client.CurrentDirectory();
    while (!folder.empty() && folder.front() == '/') folder.erase(0, 1);
    return folder;
}

}  // namespace

std::string OctalMode(std::string_view attributes) {
    static constexpr int kBits[] = {0400, 0200, 0100, 040, 020, 010, 04, 02, 01};
    static constexpr char kLetters[] = "rwxrwxrwx";
    int mode = 0;
    // Position 0 holds the file type and is skipped. "-rw-r--r--" sets 0400, 0200, 040 and 04,
    // which gives "644". A text that is too short leaves the remaining bits clear, and any other
    // letter, such as "s" in an execute place, does not set its bit.
    for (std::size_t i = 0; i < 9 && i + 1 < attributes.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(attributes[i + 1])) == kLetters[i]) mode |= kBits[i];
    // The mode is at most 0777, so three digits and the terminator fit.
    char out[4];
    std::snprintf(out, sizeof out, "%03o", mode);
    return out;
}

// Works on the digits as text, so a size of any length cannot overflow a number type. One
// character that is no digit, a sign or a blank included, makes the whole result "0"; leading
// zeros are dropped, so "0012" gives "12".
std::string SizeText(std::string_view size) {
    std::string digits;
    for (char c : size) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return "0";
        digits += c;
    }
    while (digits.size() > 1 && digits.front() == '0') digits.erase(0, 1);
    if (digits.empty()) return "0";
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the count of digits still to come is a multiple of three:
        // "1234567" gets one with 6 left and one with 3 left, giving "1,234,567". The test on `i`
        // keeps "123" from starting with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string SiteKey(std::string_view user, std::string_view password, std::string_view server, int port) {
    std::string lower(user);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string key = "ftp://";
    if (lower != "anonymous" && lower != "ftp") key += std::string(user) + ":" + std::string(password) + "@";
    key += server;
    if (port != 21) key += ":" + std::to_string(port);
    return key;
}

// --- the list view ------------------------------------------------------------------

TMFtpListView::TMFtpListView(QWidget* parent) : QTreeWidget(parent) {
    setRootIsDecorated(false);
    setColumnCount(6);
    setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Modified"),
                     QStringLiteral("Attributes"), QStringLiteral("Type"), QStringLiteral("Description")});
    static constexpr int kWidths[] = {128, 84, 108, 80, 108, 128};
    for (int c = 0; c < 6; ++c) setColumnWidth(c, kWidths[c]);
    headerItem()->setTextAlignment(ColSize, Qt::AlignRight | Qt::AlignVCenter);
}

TMFtpListView::~TMFtpListView() { unbind(); }

// Each listener is removed under the kind it was registered for. With no client bound it does
// nothing, so SetClient and the destructor can call it at any time.
void TMFtpListView::unbind() {
    if (!m_client) return;
    m_client->RemoveEventListener(lkInfo, m_infoSlot);
    m_client->RemoveEventListener(lkListingDone, m_listingSlot);
    m_client = nullptr;
    m_infoSlot = m_listingSlot = -1;
}

void TMFtpListView::SetClient(TMFtp* client) {
    unbind();
    clear();
    m_client = client;
    if (!client) return;
    // A listing that starts empties the view; one that ends fills it.
    m_infoSlot = client->AddInfoListener([this](TMFtp&, FtpInfo info, const std::string&) {
        if (info == ftpiListingStarted) clear();
    });
    m_listingSlot = client->AddEventListener(lkListingDone, [this](TMFtp&) { Populate(); });
    // A client that was listed before the binding shows at once, without waiting for the next
    // event.
    if (client->Files().Count() > 0 || client->Folders().Count() > 0) Populate();
}

// Tells folders from files by the stored number alone, so it relies on file indexes staying below
// FolderBase. The ".." row counts as a folder.
bool TMFtpListView::IsFolderItem(const QTreeWidgetItem* item) {
    if (!item) return false;
    const int data = item->data(ColName, Qt::UserRole).toInt();
    return data == ParentData || data >= FolderBase;
}

void TMFtpListView::Populate() {
    QApplication::setOverrideCursor(Qt::BusyCursor);
    setUpdatesEnabled(false);
    clear();
    if (m_client) {
        QList<QTreeWidgetItem*> items;
        // The root has no parent, so it gets no ".." row. Elsewhere the row is there even when
        // DisplayDirectories is off.
        if (!isRootFolder(m_client->CurrentDirectory())) {
            auto* up = new QTreeWidgetItem(QStringList{QStringLiteral("..")});
            up->setData(ColName, Qt::UserRole, ParentData);
            items << up;
        }
        // The type is looked up by the name's extension alone, since the file lies on the server
        // and has no local content to examine.
        const QMimeDatabase mime;
        auto add = [&](const MFtpFileInfo& info, int data, bool folder) {
            QStringList columns{text(info.FileName),
                                folder ? QString() : text(SizeText(info.Size)),
                                text(info.Date),
                                text(OctalMode(info.Attributes) + " " + info.Attributes),
                                folder ? QStringLiteral("File Folder")
                                       : mime.mimeTypeForFile(text(info.FileName), QMimeDatabase::MatchExtension).comment(),
                                text(info.Description)};
            auto* item = new QTreeWidgetItem(columns);
            // This number, not the row, leads back to the client's entry, because sorting can
            // reorder the rows. The folder at index 2 carries 100002, the file at index 2 carries
            // 2.
            item->setData(ColName, Qt::UserRole, data);
            item->setTextAlignment(ColSize, Qt::AlignRight | Qt::AlignVCenter);
            items << item;
        };
        if (DisplayDirectories)
            for (int i = 0; i < m_client->Folders().Count(); ++i) add(m_client->Folders().GetItem(i), FolderBase + i, true);
        for (int i = 0; i < m_client->Files().Count(); ++i) add(m_client->Files().GetItem(i), i, false);
        addTopLevelItems(items);
    }
    setUpdatesEnabled(true);
    // Sent once the new rows are in place and painting is on again, also when no client is bound
    // and the view is just empty.
    emit RePopulated();
    QApplication::restoreOverrideCursor();
}

// --- the tree view ------------------------------------------------------------------

TMFtpTreeView::TMFtpTreeView(QWidget* parent) : QTreeWidget(parent) {
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setSortingEnabled(true);
    sortByColumn(0, Qt::AscendingOrder);
    connect(this, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* node) { OpenNode(node); });
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* node) {
        // An expand button on a node without children marks a folder not yet listed, so expanding
        // it fetches its contents.
        if (node != m_current && node->childCount() == 0) OpenNode(node);
    });
}

TMFtpTreeView::~TMFtpTreeView() { unbind(); }

// The nodes, the site root and the key stay. A new client for the same site thus keeps the folders
// already shown; only SetClient with null drops them.
void TMFtpTreeView::unbind() {
    if (!m_client) return;
    m_client->RemoveEventListener(lkInfo, m_slots[0]);
    m_client->RemoveEventListener(lkDirectoryChanged, m_slots[1]);
    m_client->RemoveEventListener(lkListingDone, m_slots[2]);
    m_client = nullptr;
}

void TMFtpTreeView::SetClient(TMFtp* client) {
    unbind();
    if (!client) {
        clear();
        m_siteRoot = m_current = nullptr;
        m_siteKey.clear();
        return;
    }
    m_client = client;
    m_slots[0] = client->AddInfoListener([this](TMFtp&, FtpInfo info, const std::string&) {
        if (info == ftpiLoggedIn) loggedIn();
    });
    m_slots[1] = client->AddEventListener(lkDirectoryChanged, [this](TMFtp&) {
        // Before the log-in has made a site root there is no tree to move in, so the change is
        // ignored.
        if (m_siteRoot) setCurrentItem(SelectPath(relativeFolder(*m_client)));
    });
    m_slots[2] = client->AddEventListener(lkListingDone, [this](TMFtp&) { listingDone(); });
    // Catches up with a client that is already in use. The log-in step comes first because it
    // makes the root node that the listing hangs its folders on.
    if (client->LoggedIn()) loggedIn();
    if (client->Folders().Count() > 0) listingDone();
}

void TMFtpTreeView::loggedIn() {
    const std::string key = SiteKey(m_client->Username, m_client->Password, m_client->Server(), m_client->Port);
    // The key covers user, password, server and port, so logging in to the same server as someone
    // else starts a fresh tree.
    if (key != m_siteKey || !m_siteRoot) {
        // A new site: its root node.
        clear();
        m_siteKey = key;
        m_siteRoot = new QTreeWidgetItem(this, QStringList{text("ftp://" + m_client->Server() + "/")});
        m_siteRoot->setData(0, Qt::UserRole, -1);
        m_siteRoot->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    }
    // Expanding the root would otherwise reach the itemExpanded handler, which could send the
    // client off to open a folder.
    const QSignalBlocker quiet(this);
    m_siteRoot->setExpanded(true);
    // After a clear, m_current still points at a deleted node; SelectPath gives it a valid one.
    setCurrentItem(SelectPath(relativeFolder(*m_client)));
}

// The comparison is exact, so names that differ only in case get separate nodes.
QTreeWidgetItem* TMFtpTreeView::childNamed(QTreeWidgetItem* parent, const QString& name) const {
    for (int i = 0; i < parent->childCount(); ++i)
        if (parent->child(i)->text(0) == name) return parent->child(i);
    return nullptr;
}

std::string TMFtpTreeView::NodePath(const QTreeWidgetItem* node) const {
    if (!node) return {};
    if (node == m_siteRoot) return platform::toCp1255(node->text(0));
    std::string path = platform::toCp1255(node->text(0));
    const QTreeWidgetItem* top = node;
    for (const QTreeWidgetItem* up = node->parent(); up; up = up->parent()) {
        std::string part = platform::toCp1255(up->text(0));
        if (part.empty() || part.back() != '/') part += "/";
        path = part + path;
        top = up;
    }
    if (top != m_siteRoot && platform::toCp1255(top->text(0)).rfind("ftp://", 0) != 0) return {};
    return path;
}

// For "home/sub" it finds or makes "home" under the root, then "sub" under that, so a folder can
// be shown before its parent was ever listed. An empty path or "/" gives the root itself. Only
// m_current is set; the callers here move the visible selection with setCurrentItem.
QTreeWidgetItem* TMFtpTreeView::SelectPath(std::string_view path) {
    if (!m_siteRoot) return nullptr;
    QTreeWidgetItem* node = m_siteRoot;
    std::size_t start = 0;
    while (path != "/" && start <= path.size()) {
        const std::size_t end = path.find('/', start);
        const std::string part(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        bool blank = true;
        for (char c : part) blank = blank && c == ' ';
        // An empty or blank part ends the walk: "home/" stops at "home", and so does "home//sub".
        if (blank) break;
        QTreeWidgetItem* child = childNamed(node, text(part));
        if (!child) {
            child = new QTreeWidgetItem(node, QStringList{text(part)});
            child->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        }
        node = child;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    m_current = node;
    return node;
}

void TMFtpTreeView::listingDone() {
    if (!m_current) loggedIn();
    QTreeWidgetItem* node = SelectPath(relativeFolder(*m_client));
    if (!node) return;
    for (int i = 0; i < m_client->Folders().Count(); ++i) {
        const MFtpFileInfo info = m_client->Folders().GetItem(i);
        bool blank = true;
        for (char c : info.FileName) blank = blank && c == ' ';
        if (blank || info.FileName == "." || info.FileName == "..") continue;
        // A folder already shown keeps its node, and with it the subfolders found by earlier
        // listings.
        if (childNamed(node, text(info.FileName))) continue;
        auto* child = new QTreeWidgetItem(node, QStringList{text(info.FileName)});
        // A link shows no button: it may lead anywhere.
        child->setChildIndicatorPolicy(info.Link.empty() ? QTreeWidgetItem::ShowIndicator
                                                         : QTreeWidgetItem::DontShowIndicator);
    }
    if (node->childCount() > 0) {
        const QSignalBlocker quiet(this);
        node->setExpanded(true);
    } else {
        // The listing found no subfolders, so the expand button goes away.
        node->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
    }
    setCurrentItem(node);
}

void TMFtpTreeView::OpenNode(QTreeWidgetItem* node) {
    // The current node is not fetched again, and a click during a running command or without a
    // connection is ignored.
    if (!node || !m_client || node == m_current || m_client->Busy() || !m_client->Connected()) return;
    std::string path = NodePath(node);
    // The folder on the server: the path below the site root.
    const std::string root = platform::toCp1255(m_siteRoot->text(0));
    path = path.rfind(root, 0) == 0 ? "/" + path.substr(root.size()) : std::string("/");
    m_client->ChangeDirectory(path);
    // Either way the listing-done event, not this method, adds the subfolders to the tree.
    if (auto* sync = dynamic_cast<TKRNMFTP*>(m_client)) sync->ListSync("");
    else m_client->List();
}

}  // namespace varno::ftp
