#pragma once
// Whole-file reads and writes. A file that others rely on (a list, a
// running number, settings) is replaced only once its new content is
// complete on disk: writeFileAtomic.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sys/stat.h>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace varno::platform {

// The whole file as bytes; nullopt when it cannot be read (missing, a folder, no right).
std::optional<std::string> readFile(const std::string& path);

// Lines ended by CR LF, LF or a lone CR; a final terminator gives no empty last line.
std::vector<std::string> splitLines(std::string_view text);

// Writes a new file beside the target, syncs it and renames it over the
// target. A new file gets mode 0640 less the umask, or 0600 with ownerOnly;
// a replaced file keeps its mode but never more than 0640 (0600 with
// ownerOnly). False on any
// failure, with the old file untouched and no temporary left behind.
bool writeFileAtomic(const std::string& path, std::string_view bytes, bool ownerOnly = false);

// writeFileAtomic for a file written in pieces: open, write as often as
// needed, commit. A writer left without commit takes its temporary file
// away and leaves the target as it was.
class AtomicFileWriter {
public:
    AtomicFileWriter() = default;
    ~AtomicFileWriter() { discard(); }
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
    bool open(const std::string& path, bool ownerOnly = false);
    // False once any write has failed; the commit then fails too.
    bool write(std::string_view bytes);
    bool commit();
    void discard();

private:
    int m_fd = -1;
    bool m_ok = false;
    std::string m_target;
    std::string m_dir;
    std::string m_temp;
};

// Opens for append (creating the file), writes, closes; false on failure.
bool appendToFile(const std::string& path, std::string_view bytes);
// appendToFile(line + "\r\n").
bool appendLine(const std::string& path, std::string_view line);

// A file kept open for a run of appends by one writer. Each append looks
// once whether the name still leads to the open file; one removed, renamed
// or replaced meanwhile is opened again by its name, as appendToFile opens
// it. The bytes land where appendToFile would put them, at once, without an
// open and a close each.
class HeldAppend {
public:
    HeldAppend() = default;
    ~HeldAppend() { close(); }
    HeldAppend(const HeldAppend&) = delete;
    HeldAppend& operator=(const HeldAppend&) = delete;

    // The size of the file the name leads to now, as append looks at it
    // before a write (-1 when there is none or it is no regular file; a
    // file held that the name no longer leads to is let go). The next
    // append to the same name, with nothing done to the file in between
    // by this program, takes this look as its own.
    long long look(const std::string& path);
    // False on failure (the file is then let go).
    bool append(const std::string& path, std::string_view bytes);
    // append(line + "\r\n").
    bool appendLine(const std::string& path, std::string_view line);
    // Lets the file go; false when its close failed.
    bool close();
    // With `on`, the name is looked at when the file is opened and not again
    // until it is let go: for a run of lines that nobody else replaces the
    // file under (a file removed meanwhile takes the rest of the run with
    // it, as though removed at its end; this program lets the file go
    // whenever it removes it).
    void lookOnce(bool on) { m_lookOnce = on; }

private:
    bool writeHeld(std::string_view bytes);
    // The name as it stands leads to the open file (an lstat; a link there is not it).
    bool nameLeadsHere(const std::string& disk, struct stat& named) const;
    int m_fd = -1;
    std::string m_disk;
    std::string m_text;  // the path as given, while m_fd is held
    bool m_lookOnce = false;
    unsigned long long m_device = 0;
    unsigned long long m_inode = 0;
    bool m_looked = false;  // look() has just found the name leading to the open file
};

// A log that gets a line at a time. Lines are gathered and reach the file
// together, as appendToFile would put them there, at the latest
// kFlushMs after they were given (a writer thread sees to it, whatever the
// program is doing meanwhile), at once with flush() and close(), and at
// once for the first line, so that a file that cannot be opened is known
// at that line. The file stays open between writes; when the name no
// longer leads to the open file (removed, renamed, replaced), the next
// write opens the name again.
class LineAppender {
public:
    static constexpr int kFlushMs = 50;
    LineAppender() = default;
    ~LineAppender() { close(); }
    LineAppender(const LineAppender&) = delete;
    LineAppender& operator=(const LineAppender&) = delete;

    // Sets the file's name; the file opens with its first line.
    void setPath(std::string path);
    const std::string& path() const { return m_path; }
    // line + "\r\n"; false when the file cannot be opened or an earlier
    // write failed (the lines not written are dropped).
    bool appendLine(std::string_view line);
    // Writes the lines given so far; false on failure.
    bool flush();
    // Writes what is left and closes the file.
    void close();
    // Drops the lines not yet written and closes the file.
    void discard();

private:
    static constexpr std::size_t kFullBytes = 64 * 1024;
    bool writePending();
    void writeInTime();
    void closeFile();
    void stopWriter();
    bool stillOurs();
    bool nameLeadsHere() const;
    void watch();
    std::string m_path;
    // Lines given and not yet written, under m_queueLock.
    std::mutex m_queueLock;
    std::condition_variable m_wake;
    std::string m_pending;
    bool m_stop = false;
    bool m_writerIdle = false;
    std::atomic<bool> m_failed{false};
    std::thread m_writer;
    // The open file, under m_fileLock (the writer thread and flush()).
    std::mutex m_fileLock;
    std::string m_batch;
    int m_fd = -1;
    // Told by the kernel when the open file is renamed, loses a name or
    // changes its attributes: only then is the name looked at again.
    int m_watchFd = -1;
    unsigned long long m_device = 0;
    unsigned long long m_inode = 0;
};

} // namespace varno::platform
