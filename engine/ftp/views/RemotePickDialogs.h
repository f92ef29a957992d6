#pragma once
// The remote pick dialogs over an FTP connection: remote files
// ("Remote file selection...") and a remote folder ("Browse for Remote
// Directory"). Each shows the connection's current folder, is modal, and
// leaves the connection in the folder where it was before.

#include <QDialog>

#include <string>
#include <vector>

class QPushButton;

namespace varno::ftp {

class TKRNMFTP;
class TMFtpListView;
class TMFtpTreeView;

class TfrmSelectRemoteFile : public QDialog {
    Q_OBJECT
public:
    TfrmSelectRemoteFile(TKRNMFTP& connection, const QString& caption, QWidget* parent = nullptr);
    ~TfrmSelectRemoteFile() override;
    TMFtpListView* FTPListView() const { return m_list; }
    // The selected files (folder items left out) as full remote paths.
    std::vector<std::string> Selected() const;
    // A folder item opened: the connection changes into it and lists all files.
    void OpenFolderItem(int row);

private:
    TKRNMFTP& m_connection;
    TMFtpListView* m_list;
};

class TfrmSelectRemoteDir : public QDialog {
    Q_OBJECT
public:
    TfrmSelectRemoteDir(TKRNMFTP& connection, const QString& caption, QWidget* parent = nullptr);
    ~TfrmSelectRemoteDir() override;
    TMFtpTreeView* MFtpTreeView1() const { return m_tree; }
    void Refresh();

private:
    TKRNMFTP& m_connection;
    TMFtpTreeView* m_tree;
};

// True when the person confirmed with at least one file selected; `picked`
// holds the full remote paths.
bool SelectRemoteFiles(TKRNMFTP& connection, const std::string& caption, const std::string& mask,
                       std::vector<std::string>& picked, QWidget* parent = nullptr);
// True when confirmed; `folder` is the chosen folder without a trailing "/".
bool SelectRemoteDir(TKRNMFTP& connection, const std::string& caption, std::string& folder,
                     QWidget* parent = nullptr);

}  // namespace varno::ftp
