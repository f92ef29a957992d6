/*
 * Stores FTP listings as text files in one cache folder and, separately, appends lines to a
 * transcript file. CacheFileName turns a connection and folder into a path, or nothing, and that
 * path is what the read and write methods take. A cache file holds a count line, then seven lines
 * per entry, so reader and writer must agree on the field order. The transcript opens its file on
 * the first appended line and keeps it open until it is closed or restarted.
 */
#include "engine/ftp/ListingCache.h"

#include "engine/ftp/FtpConvert.h"
#include "engine/ftp/FtpReplyReader.h"
#include "engine/ftp/TextHelpers.h"
#include "platform/Cp1255.h"
#include "platform/Paths.h"
#include "platform/TextFile.h"

#include <QFileInfo>

#include <filesystem>
#include <system_error>

namespace varno::ftp {

namespace {

bool hasLineBreak(const MFtpFileInfoView& info) {
    for (const std::string_view field : {info.FileName, info.Attributes, info.Date, info.Size, info.Link,
                                         info.Version, info.Description})
        for (const char c : field)
            if (static_cast<unsigned char>(c) <= '\r' && (c == '\r' || c == '\n'))
                return true;
    return false;
}

} // namespace

// Only the clock's address is kept, so the clock must outlive the cache.
ListingCache::ListingCache(std::string folder, const platform::Clock& clock)
    : m_folder(std::move(folder)), m_clock(&clock) {
    InitCacheFolder();
}

void ListingCache::InitCacheFolder() {
    std::error_code error;
    std::filesystem::create_directories(platform::diskPath(platform::Cp1255Path::fromText(m_folder)).fs(), error);
    // ReadListingCache measures expiry against this stored date, which changes only when this
    // method runs.
    m_today = DateNumber(m_clock->now().date());
}

// Packs the date as decimal digits, so 5 March 2024 becomes 20240305 and later dates give larger
// numbers.
int ListingCache::DateNumber(const QDate& date) {
    return date.year() * 10000 + date.month() * 100 + date.day();
}

// For server "host", port 21, user "bob" and folder "/pub", the text before SafeFileName is
// "host[21]-(bob)-/pub". The suffix keeps the two listing kinds of one folder apart.
std::optional<std::string> ListingCache::CacheFileName(std::string_view server, std::string_view user,
                                                       std::string_view folderPath, bool folderList,
                                                       int port) const {
    std::string name = std::string(server) + "[" + std::to_string(port) + "]-";
    const std::string lowerUser = LowerAscii(user);
    // The comparison ignores ASCII case, and both anonymous logins share one name without a user
    // part.
    if (lowerUser != "ftp" && lowerUser != "anonymous")
        name += "(" + std::string(user) + ")-";
    name += folderPath;
    name = SafeFileName(name, "~") + (folderList ? ".cached" : ".cachef");
    // The names come from the server and the settings: they stay one file
    // inside the cache folder or are not cached at all.
    if (!platform::isSafeOutsideName(name))
        return std::nullopt;
    return platform::joinPath(m_folder, name);
}

// Use the target only when this returns true: a file that ends early leaves the entries read so
// far in it. Failures before the Clear leave it untouched.
bool ListingCache::ReadListingCache(const std::string& fileName, TMFtpFileInfoList& target,
                                    int expireDays) const {
    const QFileInfo info(platform::diskPathQ(platform::Cp1255Path::fromText(fileName)));
    if (!info.isFile())
        return false;
    // An expireDays below 1 turns the age check off.
    if (expireDays >= 1 && DateNumber(info.lastModified().date()) + expireDays <= m_today)
        return false;
    const auto bytes = platform::readFile(fileName);
    if (!bytes)
        return false;
    const std::vector<std::string> lines = platform::splitLines(*bytes);
    target.Clear();
    if (lines.empty())
        return false;
    const auto count = ParseWholeNumber(trimBlanks(lines[0]));
    if (!count || *count < 0)
        return false;
    std::size_t at = 1;
    for (int k = 0; k < *count; ++k) {
        // Two entries need 15 lines: the count and twice seven.
        if (at + 7 > lines.size())
            return false;
        const auto field = [&](int i) -> const std::string& {
            return lines[at + static_cast<std::size_t>(i)];
        };
        // The file has Version at 5 and Description at 6, and Add is passed Description first.
        target.Add(field(0), field(1), field(2), field(3), field(4), field(6), field(5));
        at += 7;
    }
    return true;
}

void ListingCache::WriteListingCache(const std::string& fileName, const TMFtpFileInfoList& source) {
    // Written through a buffer of its own: a long listing's file is never
    // held whole in memory.
    constexpr std::size_t kFlushAt = 256 * 1024;
    platform::AtomicFileWriter file;
    bool sound = file.open(fileName);
    std::string text = std::to_string(source.Count()) + "\r\n";
    // The extra 4096 bytes let the entry that crosses the flush mark usually fit without a
    // reallocation.
    text.reserve(kFlushAt + 4096);
    for (int k = 0; k < source.Count() && sound; ++k) {
        const MFtpFileInfoView info = source.Item(k);
        // A line break inside a field would shift every later line.
        sound = !hasLineBreak(info);
        const std::string_view fields[] = {info.FileName, info.Attributes, info.Date, info.Size,
                                           info.Link,     info.Version,    info.Description};
        std::size_t length = 0;
        // The 2 is for the CR LF after each field, so an empty field still takes a line.
        for (const std::string_view field : fields)
            length += field.size() + 2;
        // The entry's seven lines made in place, one growth of the text.
        std::size_t at = text.size();
        text.resize(at + length);
        for (const std::string_view field : fields) {
            field.copy(text.data() + at, field.size());
            at += field.size();
            text[at++] = '\r';
            text[at++] = '\n';
        }
        if (text.size() >= kFlushAt) {
            sound = sound && file.write(text);
            text.clear();
        }
    }
    // Nothing is committed unless every step succeeded. A failure drops this listing without a
    // retry, but recreates the folder for later writes.
    if (!sound || !file.write(text) || !file.commit()) {
        file.discard();
        InitCacheFolder();
    }
}

void ListingCache::RemoveCacheFiles(std::string_view server, std::string_view user,
                                    std::string_view folderPath, int port) {
    for (const bool folderList : {true, false})
        if (const auto name = CacheFileName(server, user, folderPath, folderList, port))
            platform::removeFile(*name);
}

void ListingTranscript::Start() {
    // Closing comes first, since an open stream would go on writing to the removed file.
    Close();
    platform::removeFile(m_fileName);
}

void ListingTranscript::Append(std::string_view line) {
    if (!m_file) {
        if (m_fileName.empty())
            return;
        const std::string disk = platform::diskPath(platform::Cp1255Path::fromText(m_fileName)).bytes();
        // Append mode keeps earlier lines when the file is reopened after Close.
        m_file = std::fopen(disk.c_str(), "abe");
        if (!m_file) {
            std::error_code error;
            std::filesystem::create_directories(std::filesystem::path(disk).parent_path(), error);
            m_file = std::fopen(disk.c_str(), "abe");
        }
        if (!m_file)
            return;
        constexpr std::size_t kBufferSize = 256 * 1024;
        if (!m_buffer)
            m_buffer = std::make_unique<char[]>(kBufferSize);
        // setvbuf has to come before any output on the stream, and the buffer must live until
        // fclose. It is kept for later reopenings.
        std::setvbuf(m_file, m_buffer.get(), _IOFBF, kBufferSize);
    }
    // One thread writes the transcript: no lock taken a line.
    ::fwrite_unlocked(line.data(), 1, line.size(), m_file);
    ::fwrite_unlocked("\r\n", 1, 2, m_file);
}

void ListingTranscript::Close() {
    if (m_file) {
        std::fclose(m_file);
        // The null pointer makes the next Append open the file again.
        m_file = nullptr;
    }
}

} // namespace varno::ftp
