#pragma once

#include "engine/ftp/FtpFileInfo.h"
#include "platform/Clock.h"

#include <QDate>

#include <cstdio>
#include <optional>
#include <memory>
#include <string>
#include <string_view>

// The listing cache: every complete listing of a remote folder kept on disk,
// one pair of files per server, port, user and folder, so that a later
// listing or the folder tree can be served without asking the server.
// Housekeeping: every error here is swallowed; a failed read means "list live".
namespace varno::ftp {

class ListingCache {
  public:
    // `folder` is the DirCache folder beside the engine program; it is created
    // here. Today's date is taken from `clock` now and after a failed write.
    explicit ListingCache(std::string folder, const platform::Clock& clock = platform::clock());

    const std::string& folder() const { return m_folder; }
    int todayNumber() const { return m_today; }

    // Creates the folder (an existing one is fine) and takes today's date number.
    void InitCacheFolder();

    // The cache file of a folder's sub-folders (`folderList`, ".cached") or of
    // its files (".cachef"). nullopt when the server's names would not make
    // one plain file name inside the cache folder: such a folder is not cached.
    std::optional<std::string> CacheFileName(std::string_view server, std::string_view user,
                                             std::string_view folderPath, bool folderList, int port) const;

    // True when the file was read whole; `target` then holds its entries.
    // A file older than `expireDays` (counted on date numbers) is not read;
    // 0 or less never expires. On a damaged file `target` keeps what was
    // read before the damage and the result is false.
    bool ReadListingCache(const std::string& fileName, TMFtpFileInfoList& target, int expireDays) const;

    // Replaces the file at once with the whole list; on failure the previous
    // file stays and the folder is set up again.
    void WriteListingCache(const std::string& fileName, const TMFtpFileInfoList& source);

    // Both files of a folder (after the server removed it).
    void RemoveCacheFiles(std::string_view server, std::string_view user, std::string_view folderPath,
                          int port);

    // year x 10000 + month x 100 + day.
    static int DateNumber(const QDate& date);

  private:
    std::string m_folder;
    const platform::Clock* m_clock;
    int m_today = 0;
};

// The plain transcript of the last listing's raw lines ("Temp/Listing.txt"
// in the program's folder). Nothing reads it; errors are ignored.
class ListingTranscript {
  public:
    explicit ListingTranscript(std::string fileName) : m_fileName(std::move(fileName)) {}
    ~ListingTranscript() { Close(); }
    ListingTranscript(const ListingTranscript&) = delete;
    ListingTranscript& operator=(const ListingTranscript&) = delete;
    const std::string& fileName() const { return m_fileName; }
    // A listing starts: the previous transcript goes.
    void Start();
    // One raw line as the data connection delivered it (CR LF added). The
    // file stays open until Close (or the end of this object).
    void Append(std::string_view line);
    // Writes out what is held and closes the file; a later Append reopens it.
    void Close();

  private:
    std::string m_fileName;
    std::FILE* m_file = nullptr;
    // A long listing's lines go out in large writes, not one a page.
    std::unique_ptr<char[]> m_buffer;
};

} // namespace varno::ftp
