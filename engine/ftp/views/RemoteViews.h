#pragma once
// What an FTP connection lists, shown: TMFtpListView, a report of the
// current remote folder, and TMFtpTreeView, the tree of a site's remote
// folders. Each binds itself to a client through the client's listeners and
// rebuilds itself when a listing completes. The two pick dialogs built on
// them (RemotePickDialogs.h) let a person choose remote files or a folder.

#include <QTreeWidget>

#include <string>
#include <string_view>

namespace varno::ftp {

class TMFtp;
struct MFtpFileInfo;

// The nine permission letters after the first character of `attributes`
// (r, w, x in the owner, group and other triples, any case) as three octal
// digits: "-rwxr-xr-x" gives "755".
std::string OctalMode(std::string_view attributes);
// A listing size for the "Size" column: thousands separated by ",", "0"
// for 0 or a size that is no number.
std::string SizeText(std::string_view size);
// The site's key: "ftp://", user, ":", password and "@" unless the user is
// anonymous, the server, ":" and the port unless it is 21.
std::string SiteKey(std::string_view user, std::string_view password, std::string_view server, int port);

class TMFtpListView : public QTreeWidget {
    Q_OBJECT
public:
    enum Column { ColName, ColSize, ColModified, ColAttributes, ColType, ColDescription };
    // Item data (Qt::UserRole): -1 for "..", 100000 + index for folders, the index for files.
    static constexpr int ParentData = -1;
    static constexpr int FolderBase = 100000;

    explicit TMFtpListView(QWidget* parent = nullptr);
    ~TMFtpListView() override;

    bool DisplayDirectories = true;

    TMFtp* Client() const { return m_client; }
    void SetClient(TMFtp* client);
    // Rebuilds the items from the client's folders and files.
    void Populate();
    static bool IsFolderItem(const QTreeWidgetItem* item);

signals:
    void RePopulated();

private:
    void unbind();
    TMFtp* m_client = nullptr;
    int m_infoSlot = -1;
    int m_listingSlot = -1;
};

class TMFtpTreeView : public QTreeWidget {
    Q_OBJECT
public:
    explicit TMFtpTreeView(QWidget* parent = nullptr);
    ~TMFtpTreeView() override;

    TMFtp* Client() const { return m_client; }
    void SetClient(TMFtp* client);

    // The node's path: the site root's own text; else its text with "/" and
    // each ancestor's text in front.
    std::string NodePath(const QTreeWidgetItem* node) const;
    // Walks the "/"-separated parts from the site root, making missing
    // nodes, and makes the last one the current folder node.
    QTreeWidgetItem* SelectPath(std::string_view path);
    QTreeWidgetItem* SiteRoot() const { return m_siteRoot; }
    QTreeWidgetItem* CurrentNode() const { return m_current; }

    // Opens a node: the client changes into its folder and lists it.
    void OpenNode(QTreeWidgetItem* node);

private:
    void loggedIn();
    void listingDone();
    void unbind();
    QTreeWidgetItem* childNamed(QTreeWidgetItem* parent, const QString& name) const;

    TMFtp* m_client = nullptr;
    int m_slots[3] = {-1, -1, -1};
    QTreeWidgetItem* m_siteRoot = nullptr;
    std::string m_siteKey;
    QTreeWidgetItem* m_current = nullptr;
};

}  // namespace varno::ftp
