// Send preparation, the send commands and the send answers.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <set>
#include <unordered_map>

#include "desktop/main/BusyPolling.h"
#include "desktop/main/Desktop.h"
#include "desktop/main/EngineAnswer.h"
#include "desktop/main/EngineRun.h"
#include "desktop/main/EngineSide.h"
#include "desktop/main/EventReports.h"
#include "desktop/main/GridLayouts.h"
#include "desktop/outgoing/FolderChecks.h"
#include "desktop/outgoing/Outgoing.h"
#include "desktop/outgoing/OutgoingText.h"
#include "desktop/outgoing/RowStatus.h"
#include "desktop/outgoing/SendFiles.h"
#include "desktop/outgoing/SentSources.h"
#include "desktop/outgoing/WatchedFolderScan.h"
#include "desktop/outgoing/ToldOnce.h"
#include "platform/PathTypes.h"
#include "desktop/outgoing/TriggerRule.h"
#include "platform/Clock.h"
#include "platform/Cp1255.h"
#include "platform/DateText.h"
#include "platform/DialogService.h"
#include "platform/FileOps.h"
#include "platform/Paths.h"
#include "platform/TextFile.h"

namespace varno::desktop {

using namespace out;
using platform::DialogAnswer;
using platform::DialogButtons;
using platform::DialogIcon;

namespace {

// The pause between two looks at a running engine, used again each time the engine is found still
// at work.
constexpr int kFollowUpMs = 3000;
// Counted from SendFiles_Start, and applied only when SHITAT_SHIGUR is 2; otherwise the follow-up
// waits without a limit.
constexpr double kSendTimeOutSeconds = 1800;
const char* kEndLine = "END                   ";  // "END" and 19 blanks

// Both settings are needed. The answer decides how a send ends: with the trigger file and the
// countdown timer, or with message boxes and polling.
bool automaticSending(const DesktopState& s) { return s.SHITAT_SHIGUR == 2 && s.Chk_Shigur_Interval > 0; }

}  // namespace

// ------------------------------------------------------------ trailer and checksum

std::string trailerRecord(const DesktopState& s, const std::string& serial, long lineCount, bool withCount,
                          const QDateTime& now) {
    const std::string user = upperAscii(s.User);
    std::string t = "***1234***TST 06-10-1998 12:17:14=====>   28<=========!" + user + "!=================================";
    // The user's name makes the template longer or shorter; this brings it to exactly 80
    // characters before the fields are placed.
    t.resize(80, '=');
    // Positions count from 1, as in the record's description. A value replaces just as many
    // characters as it brings, so the length stays 80 and a short value leaves template characters
    // behind it.
    auto put = [&t](size_t position, const std::string& value, size_t length) {
        t.replace(position - 1, std::min(length, value.size()), value.substr(0, std::min(length, value.size())));
    };
    put(4, right(s.Mifal, 4), 4);
    put(11, upperAscii(s.Hdr), 3);
    put(15, now.toString("MM-dd-yyyy").toStdString(), 10);
    put(26, now.toString("HH:mm:ss").toStdString(), 8);
    const std::string id = trim(serial);
    // Right-aligned in five places: "123" becomes two blanks and "123", while "1234567" keeps
    // "34567".
    put(40, right(std::string(5, ' ') + id, 5), 5);
    if (withCount) {
        // A count of 42 becomes "00000042". It is placed last, so it overwrites a user name long
        // enough to reach position 73.
        const std::string count = "00000000" + std::to_string(lineCount);
        put(73, right(count, 8), 8);
    }
    return t;
}

CheckSum Calculate_CheckSum(const std::string& diskPath) {
    CheckSum result;
    std::ifstream in(platform::diskPath(platform::Cp1255Path::fromText(diskPath)).bytes(), std::ios::binary);
    if (!in) return result;
    in.seekg(0, std::ios::end);
    const auto size = static_cast<long long>(in.tellg());
    // A file that cannot be opened, is shorter than 60 bytes or does not begin with two lines of
    // fitting length keeps the default: ten zeros and 0 lines.
    if (size < 60) return result;
    in.seekg(0);
    // 260 bytes are two lines of 128 characters with their line ends. The first CR LF must start
    // by offset 128 and a second one must follow within this head.
    std::string head(static_cast<size_t>(std::min<long long>(size, 260)), '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    const size_t first = head.find("\r\n");
    if (first == std::string::npos || first > 128 || head.find("\r\n", first + 2) == std::string::npos) return result;

    in.clear();
    in.seekg(0);
    long long sum = 0;
    long count = 0;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Counted before the test below, so lines beginning with "110" or "800" are in the line
        // count but not in the sum.
        ++count;
        if (line.rfind("110", 0) == 0 || line.rfind("800", 0) == 0) continue;
        // Longer lines are cut and shorter ones filled with blanks, which gives exactly 62 pairs
        // of characters and keeps the indexes below in range.
        line.resize(124, ' ');
        for (int k = 0; k < 62; ++k) {
            const long long c1 = static_cast<unsigned char>(line[static_cast<size_t>(2 * k)]);
            const long long c2 = static_cast<unsigned char>(line[static_cast<size_t>(2 * k + 1)]);
            // The weight runs from 1 to 9 and starts over. "AB" as the first pair adds (66 * 256 +
            // 67) * 1 = 16963; the same pair in the ninth place adds nine times that.
            sum += ((c1 + 1) * 256 + (c2 + 1)) * ((k % 9) + 1);
            // Halving during the count keeps the sum within ten digits. It also ties the result to
            // the order of the lines, so the steps cannot be regrouped.
            if (sum > 2000000000LL) sum /= 2;
        }
    }
    const std::string digits = "0000000000" + std::to_string(sum);
    result.checksum = right(digits, 10);
    result.lines = count;
    return result;
}

bool appendTrailer(const std::string& diskPath, const std::string& text, std::string& error) {
    // Opened without O_CREAT: the file must be there already, and a missing one is an error and
    // not a new file.
    const int fd = ::open(platform::diskPath(platform::Cp1255Path::fromText(diskPath)).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    const off_t size = ::lseek(fd, 0, SEEK_END);
    off_t at = size;
    unsigned char last = 0;
    if (size > 0) {
        unsigned char tail[3] = {0, 0, 0};
        const off_t from = size >= 3 ? size - 3 : 0;
        const ssize_t got = ::pread(fd, tail, static_cast<size_t>(size - from), from);
        const int n = got > 0 ? static_cast<int>(got) : 0;
        last = n > 0 ? tail[n - 1] : 0;
        // Writing starts on the Ctrl-Z (26), and the byte before it then decides about the CR LF.
        // For "A", CR, LF, Ctrl-Z the text goes to offset 3 with no extra line end.
        if (last == 26) {
            at = size - 1;
            last = n > 1 ? tail[n - 2] : 0;
        }
    }
    std::string bytes = (size > 0 && last != '\n') ? "\r\n" : "";
    bytes += text + "\r\n";
    // A short write counts as failure too.
    const bool ok = ::pwrite(fd, bytes.data(), bytes.size(), at) == static_cast<ssize_t>(bytes.size());
    if (!ok) error = std::strerror(errno);
    ::close(fd);
    return ok;
}

std::string stampSource(const std::string& record, long long size, const QDateTime& modified) {
    // Only the record of a plain file carries its time as " D:dd/mm/yyyy T:hh:mm:ss".
    const size_t b = record.find(" B:");
    const size_t dt = record.find(" D:");
    const size_t t = record.find(" T:");
    const size_t fn = record.find(" !FILENAME=");
    if (b == std::string::npos || dt == std::string::npos || t == std::string::npos || !modified.isValid() ||
        !(b < dt && dt < t && (fn == std::string::npos || t < fn)))
        return record;
    const size_t dEnd = record.find(' ', dt + 1);
    const size_t tEnd = record.find(' ', t + 1);
    const size_t bEnd = record.find(' ', b + 1);
    // A date with no blank after it makes dEnd npos, and that difference is not 10 either, so it
    // is refused here as well. The slash is looked for after the two digits of the day.
    if (dEnd - (dt + 3) != 10 || record[dt + 5] != '/' || tEnd == std::string::npos || bEnd == std::string::npos)
        return record;
    std::string r = record;
    // Replaced from the back to the front: a size going from 999 to 1000 moves everything behind
    // it, which would spoil the positions of the date and time if it were done first.
    r.replace(t + 3, tEnd - (t + 3), platform::formatTime(modified.time()));
    r.replace(dt + 3, dEnd - (dt + 3), platform::formatDate(modified.date()));
    r.replace(b + 3, bEnd - (b + 3), std::to_string(size));
    return r;
}

namespace {

// The source a row's record names ("!FILENAME="); none for an empty record,
// one that starts with a blank (no name for the copy) or names no file.
std::optional<std::string> recordSource(const std::string& record) {
    // The name for the working copy is what stands before the first blank, so a record that begins
    // with a blank has none.
    if (record.empty() || record.find(' ') == 0) return std::nullopt;
    const size_t fn = record.find("!FILENAME=");
    if (fn == std::string::npos || fn == 0) return std::nullopt;
    // The path runs to the end of the record, so blanks inside it belong to it.
    return trim(std::string_view(record).substr(fn + 10));
}

// A source that is copied as it stands (not a bureau archive or an archive's member).
bool copiedAsItStands(const std::string& sourcePath) {
    // For the others the preparation makes no copy and adds no trailer; their record goes into the
    // request as it stands.
    return !(sourcePath.rfind("7XX", 0) == 0 || containsNoCase(sourcePath, "ZIP#"));
}

// Below this free room in the working folder no copy is made ahead: what
// the copies ahead take is never what decides whether a file fits.
constexpr std::uint64_t kRoomForCopiesAhead = std::uint64_t{1} << 30;

}  // namespace

// ------------------------------------------------------------ send preparation

void Outgoing::Hachanat_Kovets_LeShigur_El_Varno() {
    // Works on the row in Current_Out_Row, which the caller sets first. A prepared row has its
    // record added to m_putFiles, Files_Prepared set and a "sending" status; a row whose file is
    // missing or cannot be copied gets a status that says so and stays out of the request. A row
    // without a usable record is left untouched.
    Desktop& d = m_desktop;
    DesktopState& s = d.state;
    Grid& list = s.VsOut;
    const int row = s.Current_Out_Row;
    const char* trace = "Hachanat_Kovets_LeShigur";
    d.Write_Log("1860", trace);
    std::string record = trim(list.text(row, OutCol::Control));
    const std::optional<std::string> source = recordSource(record);
    if (!source) return;
    const std::string& sourcePath = *source;
    // The name is up to the record's first blank (all of it when it has none).
    std::string copyName = trim(std::string_view(record).substr(0, std::min(record.find(' '), record.size())));
    // In this mode the working copy takes the source's own file name instead of the name in the
    // record.
    if (s.Operator_Mode == 999) copyName = lastComponent(sourcePath);

    // Cleared for each row, so the user of an earlier row does not stay for one without a USER=
    // destination. "USER=AB12/6253" sets the user to AB12 and the plant to 6253; Current_Mifal
    // keeps its value when there is no slash.
    s.Chosen_User_Id.clear();
    const std::string_view dest = platform::trimView(list.text(row, OutCol::Destination));
    if (dest.size() > 10 && dest.starts_with("USER=")) {
        const std::string_view rest = dest.substr(5);
        const size_t slash = rest.find('/');
        if (slash != std::string_view::npos) {
            s.Chosen_User_Id = rest.substr(0, slash);
            s.Current_Mifal = rest.substr(slash + 1);
        }
    }
    d.Write_Log("1870", trace);

    const QDateTime now = platform::clock().now();
    if (copiedAsItStands(sourcePath)) {
        // One look at the source tells its kind, size, time and room. It is
        // opened as the copy opens it and copied from that same descriptor;
        // one that does not open so at once (a link not followed, a file
        // another holds a lease on) is looked at by its name (a link
        // followed) and copied by its name, which says what is wrong.
        const platform::Cp1255Path sourceText = platform::Cp1255Path::fromText(Desktop::diskFolder(sourcePath));
        // Links are not followed for sources inside the sending folder, only for those elsewhere.
        // The copy ahead must have been made by the same rule to be accepted.
        const bool followLink = !inSendingFolder(s, sourcePath);
        // Its copy may have been made ahead already (SEND_ALL): from the
        // source opened the same way, and looked at once.
        platform::AheadCopy ahead = takeCopyAhead(row, sourceText, followLink);
        // Closes the descriptor on every way out, thrown errors included. It stays at -1 when a
        // copy made ahead brings its own descriptor, which is not closed here.
        struct Source {
            int fd;
            ~Source() {
                if (fd >= 0) ::close(fd);
            }
        } opened{ahead.looked ? -1 : platform::openCopySource(sourceText, followLink)};
        const int sourceFd = ahead.looked ? ahead.source : opened.fd;
        struct stat info {};
        const bool looked = ahead.looked ? (info = ahead.status, true)
                            : sourceFd >= 0 ? ::fstat(sourceFd, &info) == 0
                                            : ::stat(platform::toDisk(sourceText).c_str(), &info) == 0;
        // Anything but an ordinary file, and a file of 2 bytes or fewer, is treated like a missing
        // one.
        if (!looked || !S_ISREG(info.st_mode) || info.st_size <= 2) {
            list.setText(row, OutCol::Status, heb(rowstatus::kTextMissing));
            return;
        }
        const long long size = static_cast<long long>(info.st_size);
        d.Write_Log("1880", trace);
        // The record carries the source's size and time as it is copied now:
        // the engine renames the source only while it is still that file.
        const std::string stamped =
            stampSource(record, size,
                        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(info.st_mtim.tv_sec) * 1000 +
                                                       info.st_mtim.tv_nsec / 1000000));
        // A record whose fields do not have the expected form comes back unchanged, and the row is
        // then not written again.
        if (stamped != record) {
            record = stamped;
            list.setText(row, OutCol::Control, record);
        }
        const std::string copy = d.dataPath("FTP/" + copyName);
        // Asked before the copy is named or made. In automatic sending the trigger file is written
        // again, so that a later round returns to this file.
        if (!roomForSend(sourcePath, size, info, ahead.room)) {
            list.setText(row, OutCol::Status, heb(rowstatus::kTextCopyFailed));
            if (automaticSending(s)) rewriteTrigger();
            return;
        }
        std::string error;
        // The copy's name must be one name in the working folder, never a path.
        // The round's copies reach the disk together, before the request
        // names them (writePutFiles).
        const platform::Cp1255Path copyText = platform::Cp1255Path::fromText(copy);
        // The name is tested first, so nothing is copied under a name that is a path. Then the
        // finished copy is named, or the open descriptor is copied, or the copy goes by the
        // source's name.
        const bool copied = platform::isSafeOutsideName(copyName) &&
                            (ahead.copy >= 0 ? platform::nameCopyAhead(ahead, sourceText, copyText, error)
                             : sourceFd >= 0 ? platform::copyOpenFile(sourceFd, info, sourceText, copyText, error, false)
                                             : platform::copyFile(sourceText, copyText, error, false, followLink));
        if (!copied) {
            // The name test fills in no error text, so an empty one here gets its reason from this
            // line.
            if (error.empty()) error = "the name " + copyName + " is not one file name";
            list.setText(row, OutCol::Status, heb(rowstatus::kTextCopyFailed));
            if (automaticSending(s)) {
                Trim_Send_Log(d);
                const RuntimeError e = runtimeError(errno ? errno : EIO, true);
                d.events().writeFreeLine("Could not send file " + sourcePath + " Error  " + std::to_string(e.number) + " " +
                                         e.description);
                // The file did not go: the next round looks for it again.
                rewriteTrigger();
            }
            return;
        }
        d.Write_Log("1890", trace);
        const std::string& kind = list.text(row, OutCol::Kind);
        const std::string_view kindTrim = platform::trimView(kind);
        // Intake kinds get a checksum and a trailer with the line count, TORVEX a trailer without
        // it, and other kinds go as copied. FTPOOL counts as intake only with SAS70 set to "1",
        // ORC only for one plant, and every kind beginning with K does.
        const bool intake = (kind == "FTPOOL" && s.settings.SAS70 == "1") || kind == "WIT" || kind == "KLT" ||
                            (kind == "ORC" && s.Mifal == "6253") || (!kindTrim.empty() && kindTrim[0] == 'K');
        if (kind == "TORVEX") {
            // The trailer goes into the working copy, so the source stays as it was. A failure
            // here is thrown and not set as the row's status, so it also leaves the caller's loop
            // over the rows.
            if (!appendTrailer(copy, trailerRecord(s, list.text(row, OutCol::Serial), 0, false, now), error))
                throw DesktopError(75, "Path/File access error (" + copy + "): " + error);
            d.Write_Log("1900", trace);
        } else if (intake) {
            // Taken before the trailer is appended; the other way round the trailer would be part
            // of its own line count and of the checksum.
            const CheckSum sum = Calculate_CheckSum(copy);
            // The column takes the last nine of the ten digits. A grid with too few columns goes
            // without it.
            if (list.cols() > OutCol::Checksum) list.setText(row, OutCol::Checksum, right(sum.checksum, 9));
            saveOutgoing();
            std::string text = trailerRecord(s, list.text(row, OutCol::Serial), sum.lines, true, now);
            // With this setting the destination cell's data stands before the 80 characters, so
            // the appended line is longer than the trailer alone.
            if (s.settings.BAKARA2 == "1") text = list.cellData(row, OutCol::Destination) + text;
            if (!appendTrailer(copy, text, error)) throw DesktopError(75, "Path/File access error (" + copy + "): " + error);
            d.Write_Log("1910", trace);
        }
    }

    // The bureau's payslips go out as their deciphered copies; a row the
    // hand-off leaves out has its status set there.
    if (s.Operator_Mode == 999 && d.callRoutine(d.routines.Prepare_Pdf_For_Client, "Prepare_Pdf_For_Client", row, record))
        return;
    // Only a mark that at least one row is ready, not a count. The callers set it to 0 before
    // their loop and write a complete request only when it is set.
    s.Files_Prepared = 1;
    m_putFiles += record + "\r\n";
    d.Write_Log("1920", trace);
    fileEvent("S080", "I", "Sending file " + record);
    static const std::string sending = heb(rowstatus::kTextSending), sendingOperator = heb(rowstatus::kTextSendingOperator);
    // These texts also serve as a mark: returnUnanswered looks for rows that still show one of
    // them and takes them back to unsent.
    list.setText(row, OutCol::Status, s.Operator_Mode == 999 ? sendingOperator : sending);
    list.setText(row, OutCol::SendDate, platform::formatDate(now.date()));
    list.setText(row, OutCol::SendTime, platform::formatTime(now.time()).substr(0, 5));
}

std::unique_ptr<platform::CopiesAhead> Outgoing::copiesAheadFor(const std::vector<int>& rows) {
    // Gives the object that copies the rows' sources ahead, and fills m_aheadOf with each row's
    // place in its list. With nullptr the map is empty and each row is copied during its own
    // preparation.
    Desktop& d = m_desktop;
    const DesktopState& s = d.state;
    m_aheadOf.clear();
    // A single file gains nothing from it; the bureau's own sends go their way.
    if (rows.size() < 2 || s.Operator_Mode == 999) return nullptr;
    const std::optional<std::uint64_t> room = platform::freeRoom(d.dataPath("FTP"));
    // Unknown free room is treated like too little: the rows are then copied one after another.
    if (!room || *room < kRoomForCopiesAhead) return nullptr;
    std::vector<platform::AheadSource> sources;
    for (const int r : rows) {
        const std::optional<std::string> source = recordSource(trim(s.VsOut.text(r, OutCol::Control)));
        if (!source || !copiedAsItStands(*source)) continue;
        // The size before the push is the index the new source gets, and take() is later called
        // with that index. Skipped rows have no entry, so row numbers and indexes differ.
        m_aheadOf[r] = sources.size();
        sources.push_back({platform::toDisk(platform::Cp1255Path::fromText(Desktop::diskFolder(*source))),
                           !inSendingFolder(s, *source)});
    }
    // The map is emptied along with the refusal, so no row points into a list that is not used.
    if (sources.size() < 2) {
        m_aheadOf.clear();
        return nullptr;
    }
    return std::make_unique<platform::CopiesAhead>(platform::toDisk(platform::Cp1255Path::fromText(d.dataPath("FTP"))),
                                                   std::move(sources));
}

platform::AheadCopy Outgoing::takeCopyAhead(int row, const platform::Cp1255Path& source, bool followLink) {
    // An empty result means that nothing was prepared for the row; the caller then opens and looks
    // at the source itself.
    if (!m_ahead) return {};
    const auto at = m_aheadOf.find(row);
    if (at == m_aheadOf.end()) return {};
    // Made of the very source this preparation copies, or not used.
    platform::AheadCopy made = m_ahead->take(at->second);
    const platform::AheadSource& ahead = m_ahead->source(at->second);
    // Compared in disk form together with the link rule. On a difference the copy taken is dropped
    // and the row goes the ordinary way.
    if (ahead.followLink != followLink || ahead.from.bytes() != platform::toDisk(source).bytes()) return {};
    return made;
}

// The room a send of the file takes in the working folder: its working
// copy (made sparse: the source's data, not its holes) and the package the
// engine zips from it beside it (at most that data again, and a thousandth
// of the file's size for the runs of zeros its holes read as), with a
// margin. A file there is no room for stays where it is, said once a
// version of it (S095), and goes once there is room.
bool Outgoing::roomForSend(const std::string& sourcePath, long long size, const struct stat& st,
                           std::uint64_t madeAhead) {
    Desktop& d = m_desktop;
    // The blocks tell what is really stored: less than the size for a file with holes. For a
    // 100-byte file in a 4096-byte block the smaller value, 100, counts.
    const std::uint64_t data = std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_blocks) * 512,
                                                       static_cast<std::uint64_t>(st.st_size));
    // A file of 100 MiB without holes needs 209715200 bytes for copy and package, 102400 for the
    // thousandth and 1048576 as margin: 210866176 in all.
    const std::uint64_t needed = 2 * data + static_cast<std::uint64_t>(st.st_size) / 1024 + (1u << 20);
    // What this send's copies left of the room last seen; a file that might
    // not fit there is measured against the disk as it is now. The copies
    // made ahead and not yet named (this file's own among them) are room
    // this send counts on already: the disk has that much more for them.
    if (!m_roomLeft || needed > *m_roomLeft) {
        m_roomLeft = platform::freeRoom(d.dataPath("FTP"));
        // Room held by copies made ahead is added back because each row takes its own share off
        // below; without this those bytes would count twice.
        if (m_roomLeft) *m_roomLeft += madeAhead + (m_ahead ? m_ahead->roomAhead() : 0);
    }
    const std::optional<std::uint64_t> free = m_roomLeft;
    if (!free) return true;  // the copy says what is wrong
    // The deduction goes in blocks of 4096: 5000 bytes of data take 8192 off. It stops at 0, since
    // the unsigned value would otherwise wrap to a huge one.
    if (needed <= *free) {
        // The copy takes its data, in whole blocks.
        const std::uint64_t taken = (data + 4095) / 4096 * 4096;
        *m_roomLeft = *free > taken ? *free - taken : 0;
        return true;
    }
    const platform::DiskPath disk = platform::toDisk(platform::Cp1255Path::fromText(Desktop::diskFolder(sourcePath)));
    // The size is the version that is told once, so the same file with another size is reported
    // again.
    if (ToldOnce(d).firstTime("ROOM", disk, std::to_string(size)))
        d.Report_Event("S095", "W",
                       "File " + sourcePath + " waits - sending it needs " + std::to_string(needed) + " bytes in " +
                           d.dataPath("FTP") + " and " + std::to_string(*free) +
                           " bytes are free there - it is sent once there is room");
    return false;
}

// ------------------------------------------------------------ send commands

// Before anything of a send is touched: an engine of this data folder that
// runs, or a send whose answers are still awaited, refuses the send.
bool Outgoing::sendBlocked() {
    Desktop& d = m_desktop;
    // The follow-up timer runs from the start of a send until its answers are taken up, so an
    // active timer means a send still under way.
    if (d.Timer_Send_Files.isActive()) {
        d.Report_Event("P002", "W", "VARNOFTP is still running - PUTFILES was not started");
        return true;
    }
    EngineSide* side = engineSide(d);
    // With no engine side there is nothing to ask, and the send is not held back.
    return side && !engineMayStart(d.state, side->pollingHooks(), "PUTFILES");
}

void Outgoing::fileEvent(const char* code, const char* severity, const std::string& text) {
    Desktop& d = m_desktop;
    // The first kFileEventsPerStep lines of a step become full events. Those after them go only to
    // the log, and fileEventsEnd reports how many there were.
    if (m_fileEvents < kFileEventsPerStep) {
        ++m_fileEvents;
        // The step's error notice is written once, at its end.
        struct Deferred {
            // Turns the deferral off even when Report_Event throws, so that later events get their
            // notices at once again.
            EventReports& events;
            ~Deferred() { events.deferNotices(false); }
        } deferred{d.events()};
        d.events().deferNotices(true);
        d.Report_Event(code, severity, text);
        return;
    }
    // The log is trimmed before the first of these lines only, not for each file of a large send.
    if (m_fileLinesLogged++ == 0) Trim_Send_Log(d);
    std::string line = severity;
    line += ' ';
    line += code;
    line += " - ";
    line += EventReports::flatten(text);
    d.events().writeRunLine(line);
}

void Outgoing::fileEventsEnd(const char* step) {
    // Must close each step that used fileEvent: it writes the notice held back and sets both
    // counters to 0. Without it the next step would begin with its events already used up.
    m_desktop.events().endFreeLines();
    m_desktop.events().writeDeferredNotice();
    // Saved before the reset, since the event below still needs the number.
    const int logged = m_fileLinesLogged;
    m_fileEvents = 0;
    m_fileLinesLogged = 0;
    if (logged > 0)
        m_desktop.Report_Event("S085", "I",
                               std::to_string(logged) + " more " + step + " lines of this send's files are in FTPSEND.LOG");
}

bool Outgoing::writePutFiles(bool withEnd) {
    // With withEnd the request gets its END line and the working copies are synced first. The
    // callers pass false when no row was prepared, and the file is then written empty.
    fileEventsEnd("send");
    if (withEnd) m_putFiles += std::string(kEndLine) + "\r\n";
    // The working copies this request names are on disk before it is.
    std::string error;
    // The order of the two calls counts: when the sync fails the request is not written, so it
    // never names copies that may not be on disk.
    const bool ok = (!withEnd || platform::syncFileSystem(m_desktop.dataPath("FTP"), error)) &&
                    platform::writeFileAtomic(m_desktop.dataPath("FTP/PUTFILES.DAT"), m_putFiles);
    // Emptied on failure too, so the next send does not repeat these records; the room is measured
    // anew as well.
    m_putFiles.clear();
    m_roomLeft.reset();
    // A full or failing disk skips the run; it never ends the program.
    if (!ok) m_desktop.Report_Event("F006", "E", "PUTFILES.DAT could not be written - the run is skipped and its files wait");
    return ok;
}

// Starts the engine for the prepared rows and arms the follow-up; true
// when answers are awaited.
bool Outgoing::startSendRun(const char* panelText) {
    Desktop& d = m_desktop;
    DesktopState& s = d.state;
    s.VsOut.clearSelection();
    s.VsOut.setCurrentRow(0);
    // Without an engine side the hook gives no outcome, so the run is then taken as started unless
    // the share flag below says otherwise.
    bool started = true;
    bool handed = false;
    bool refused = false;
    if (EngineSide* side = engineSide(d)) {
        const EngineRunOutcome outcome = side->Perform_Ftp();
        started = outcome.started();
        handed = outcome.end == EngineRunEnd::HandedToShare;
        refused = outcome.end == EngineRunEnd::EngineBusy;
    } else {
        d.callRoutine(d.hooks.Perform_Ftp, "Perform_Ftp");
    }
    // A hand-over to the share shows in either of two ways, the state's flag or the outcome. The
    // rows keep their sending status here, and no timer is armed.
    if (s.Melovin_Share_Done == -1 || handed) {
        // Copied to the share: no engine runs and no answer is awaited.
        s.Melovin_Share_Done = 0;
        s.Send_Run_Pending = 0;
        return false;
    }
    if (!started) {
        // Nothing runs: the rows marked as going out return to unsent.
        noAnswerEnding(refused);
        return false;
    }
    d.window().setControlText("Msg_Out", heb(panelText));
    d.window().setControlVisible("PNL_MSG_OUT", true);
    // The start from which the follow-up measures its time-out.
    s.SendFiles_Start = watchStart();
    // Started before followEngineEnd, which sets the wait to 0 when the engine is already gone;
    // the other way round this line would put the full period back.
    d.Timer_Send_Files.start(kFollowUpMs);
    followEngineEnd();
    return true;
}

// The follow-up runs as soon as the engine of the send has ended, not up to
// a period later; without a watch on its process the periods alone find it.
void Outgoing::followEngineEnd() {
    // Drops the watch on the engine of an earlier run before a new one is made.
    m_engineEnd.reset();
    const long pid = m_desktop.state.Engine_Task_Id;
    if (pid <= 0) return;
    // A process descriptor becomes readable when its process ends, which lets a socket notifier
    // report it. The call goes through syscall(), and any failure other than ESRCH leaves the
    // timer's period in charge.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (fd < 0) {
        // Ended already (a refused or failed start ends at once).
        if (errno == ESRCH) m_desktop.Timer_Send_Files.start(0);
        return;
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    m_engineEnd = std::make_unique<EngineEndWatch>(fd);
    connect(&m_engineEnd->notifier, &QSocketNotifier::activated, this, [this] {
        // The descriptor stays readable once the process has ended, so an enabled notifier would
        // fire again and again.
        m_engineEnd->notifier.setEnabled(false);
        // If the follow-up has already run, its timer is stopped and must not be started again by
        // a late notice.
        if (m_desktop.Timer_Send_Files.isActive()) m_desktop.Timer_Send_Files.start(0);
    });
}

void Outgoing::CMD_SEND_ALL_Click() {
    Desktop& d = m_desktop;
    DesktopState& s = d.state;
    d.enterProcedure("CMD_SEND_ALL_Click");
    d.Write_Log("2190", "CMD_SEND_ALL");
    s.Internet_Update_Busy = 0;
    if (!Bdika_Haim_Ovedet_Kaet_Hafaza_Ba_Internet(d)) return;
    // While the countdown timer runs, the click sets the counter to the full interval and runs
    // that timer's own routine, so the send does not come from here as well.
    if (d.Timer_Check_Shigur.isActive() && d.Timer_Check_Shigur.interval() > 0) {
        s.Shigur_Counter = static_cast<int>(s.Chk_Shigur_Interval);
        d.callRoutine(d.hooks.Timer_Check_Shigur_Timer, "Timer_Check_Shigur_Timer");
        return;
    }
    // Only a method other than 2 asks first. The default answer is No, and anything but Yes ends
    // here.
    if (s.SHITAT_SHIGUR != 2 &&
        d.ui().message(heb("שיגור קבצים לורנו טק"), heb("האם לשגר לורנו טק את כל הקבצים שטרם שוגרו"),
                       DialogIcon::Question, DialogButtons::YesNo, DialogAnswer::No) != DialogAnswer::Yes)
        return;
    SEND_ALL();
}

void Outgoing::SEND_ALL() {
    // Sends every row that has not gone out. Each is prepared in turn, then the request is
    // written, the list saved and the engine started; with nothing prepared it ends with a message
    // or, in automatic sending, with a new countdown.
    Desktop& d = m_desktop;
    DesktopState& s = d.state;
    d.enterProcedure("SEND_ALL");
    stopPolling();
    if (sendBlocked()) return;
    if (s.VsOut.dataRows() == 0) {
        info(heb("שיגור כל הקבצים"), heb("טרם נבחרו קבצים לשיגור"));
        return;
    }
    s.Files_Prepared = 0;
    m_putFiles.clear();
    m_roomLeft.reset();
    {
        // The rows are chosen before the first one is prepared: their code must not show them as
        // gone out, and they must have no intake date. The copies ahead are planned from this same
        // list.
        std::vector<int> rows;
        for (int r = 1; r < s.VsOut.rows(); ++r)
            if (!rowstatus::hasGoneOut(s.VsOut.rowData(r)) && trim(s.VsOut.text(r, OutCol::IntakeDate)).empty())
                rows.push_back(r);
        // The copies are made ahead while the rows before them are prepared;
        // those not named are gone (and the workers done) before the request.
        const std::unique_ptr<platform::CopiesAhead> ahead = copiesAheadFor(rows);
        // m_ahead is a plain pointer to the object above. This guard is declared after that object
        // and so destroyed before it, which clears the pointer first, also when a preparation
        // throws.
        struct Ahead {
            Outgoing& out;
            ~Ahead() {
                out.m_ahead = nullptr;
                out.m_aheadOf.clear();
            }
        } aheadInUse{*this};
        m_ahead = ahead.get();
        for (const int r : rows) {
            s.Current_Out_Row = r;
            Hachanat_Kovets_LeShigur_El_Varno();
        }
    }
    // The request file is still written, without records, so the records of an earlier send do not
    // stay in it.
    if (s.Files_Prepared == 0) {
        writePutFiles(false);
        saveOutgoing();
        if (automaticSending(s)) {
            Trim_Send_Log(d);
            d.events().writeFreeLine(heb("לא נמצאו קבצים לשיגור"));
            // The countdown starts from the beginning, with a tick every 30 seconds and the full
            // interval on show.
            s.Shigur_Counter = 0;
            d.window().setControlText("LBL_Shigur", std::to_string(s.Chk_Shigur_Interval));
            d.Timer_Check_Shigur.start(30000);
            d.window().setControlVisible("PIC_SHAON_SHIGUR_AUTO", true);
        } else {
            info(heb("שיגור כל הקבצים"), heb("לא נמצאו קבצים לשיגור"));
        }
        return;
    }
    if (!writePutFiles(true)) {
        // The rows already carry the sending status, and this ending takes them back to unsent.
        noAnswerEnding();
        return;
    }
    // Saved with the sending status before the engine starts, so that a list read after a cut-off
    // run still shows which rows were on their way.
    saveOutgoing();
    s.Engine_Action = "PUTFILES";
    s.Engine_Title = heb("שיגור קבצים לורנו");
    // Set before the start: returnCutOffRows leaves the rows alone while it is set.
    s.Send_Run_Pending = 1;
    startSendRun("שיגור קבצים מתבצע כעת");
}

void Outgoing::CMD_SEND_Click() {
    Desktop& d = m_desktop;
    DesktopState& s = d.state;
    Grid& list = s.VsOut;
    d.enterProcedure("CMD_SEND_Click");
    Bdika_Haim_HaTikiya_Kayemet(d, s.FromVarnoTst, "CMD_SEND_Click", heb("נסיון שיגור יזום לפי סימון"));
    // The folder check gives its result through this flag, and -1 is the value that lets the send
    // go on.
    if (s.Folder_Ok_Flag != -1) return;
    s.Internet_Update_Busy = 0;
    if (!Bdika_Haim_Ovedet_Kaet_Hafaza_Ba_Internet(d)) return;
    stopPolling();
    if (sendBlocked()) return;

    // This first pass only counts and prepares nothing, so every refusal below comes before a file
    // is copied. Rows without a record or with a MELOVIN= destination do not count.
    int counted = 0;
    std::set<std::string> users;
    for (int r = 1; r < list.rows(); ++r) {
        if (!list.isSelected(r) || trim(list.text(r, OutCol::Control)).empty()) continue;
        const std::string dest = trim(list.text(r, OutCol::Destination));
        if (dest.find("MELOVIN=") != std::string::npos) continue;
        ++counted;
        // A set, so ten rows for one client make one entry and its size is the number of different
        // clients.
        if (dest.size() > 5 && dest.rfind("USER=", 0) == 0) users.insert(dest);
    }
    if (counted == 0) {
        info(heb("שיגור קבצים מסומנים"), heb("לא נבחרו קבצים לשיגור") + "\n\n" +
                                             heb("יש לסמן את הקבצים הרצויים בעזרת העכבר") + "\n\n" +
                                             heb("לבחירת כמה קבצים יש להחזיק בעת הסימון את המקש") + " Ctrl");
        return;
    }
    if (s.settings.CONFIRM == "1" && s.SHITAT_SHIGUR != 2 &&
        d.ui().message(heb("שיגור קבצים לורנו"), heb("האם לשגר לורנו את הקבצים המסומנים"), DialogIcon::Question,
                       DialogButtons::YesNo, DialogAnswer::No) != DialogAnswer::Yes)
        return;
    // A send from the bureau goes to one client: the user all its rows name.
    if (s.Operator_Mode == 999 && users.size() != 1) {
        info(heb("שיגור קבצים ממחשב אישי בורנו אל לקוח"),
             heb("הקבצים שסומנו לשיגור מיועדים ליותר מאשר משתמש אחד") + "\n\n" +
                 heb("לצורך שיגור קובץ מורנו אל הלקוח יש לסמן קבצים של משתמש אחד בלבד"));
        for (int r = 1; r < list.rows(); ++r)
            if (list.isSelected(r)) list.setText(r, OutCol::Status, "");
        return;
    }

    s.Files_Prepared = 0;
    m_putFiles.clear();
    m_roomLeft.reset();
    for (int r = 1; r < list.rows(); ++r) {
        if (!list.isSelected(r)) continue;
        // With method 2 a marked row goes again without a question, even when its code says it has
        // gone out.
        bool prepare = s.SHITAT_SHIGUR == 2 || !rowstatus::hasGoneOut(list.rowData(r));
        if (!prepare) {
            const std::string title = heb("ניסיון שיגור קובץ ששוגר כבר לורנו");
            std::string text = heb("הקובץ") + "\n" + list.text(r, OutCol::Source) + "\n" + list.text(r, OutCol::BureauName) + "\n" + heb("כבר שוגר לורנו");
            // With this setting a row already sent is only reported and left out; otherwise the
            // user may choose to send it once more.
            if (s.settings.KLITAKLT == "1") {
                info(title, text);
            } else {
                text += "\n\n" + heb("האם ברצונך לשגר אותו לורנו שוב");
                prepare = d.ui().message(title, text, DialogIcon::Question, DialogButtons::YesNo, DialogAnswer::No) ==
                          DialogAnswer::Yes;
            }
        }
        if (!prepare) continue;
        s.Current_Out_Row = r;
        Hachanat_Kovets_LeShigur_El_Varno();
    }
    if (s.Files_Prepared == 0) {
        writePutFiles(false);
        saveOutgoing();
        return;
    }
    if (!writePutFiles(true)) {
        noAnswerEnding();
        return;
    }
    saveOutgoing();
    s.Engine_Action = "PUTFILES";
    s.Engine_Title = heb("שיגור קבצים לורנו");
    if (s.Operator_Mode == 999) {
        s.Engine_Action = "FROMVARNO";
        s.Engine_Title = heb("שיגור קבצים מורנו אל לקוח");
        // Each preparation clears Chosen_User_Id first, so a last row without a USER= destination
        // would leave it empty. The client is therefore set again from the single entry of the
        // set.
        if (users.size() == 1) {
            const std::string rest = users.begin()->substr(5);
            const size_t slash = rest.find('/');
            if (slash != std::string::npos) {
                s.Chosen_User_Id = rest.substr(0, slash);
                s.Current_Mifal = rest.substr(slash + 1);
            }
        }
    }
    // Changes only a plain send; one to a client keeps FROMVARNO. The follow-up reads
    // Engine_Action again to choose the status text and its colour.
    if (s.Engine_Action == "PUTFILES" && s.Harshaa_Granted == "1") {
        s.Engine_Action = "TOFTPOOL";
        s.Engine_Title = heb("העברהת קובץ ישירות ל-FTPOOL");
    }
    s.Send_Run_Pending = 1;
    startSendRun("שיגור הקבצים מתבצע כעת");
}

void Outgoing::CMD_OUT_ERASE_Click() {
    Desktop& d = m_desktop;
    DesktopState& s = d.state;
    Grid& list = s.VsOut;
    d.enterProcedure("CMD_OUT_ERASE_Click");
    // Polling rests while the questions are open and the list is changed, and starts again at the
    // end on each of the three ways.
    stopPolling();
    const std::string title = heb("מחיקת שורה מרשימת קבצים יוצאים");
    if (list.dataRows() == 0) {
        info(heb("תחזוקת רשימת קבצים לשיגור"), heb("אין מה למחוק כי רשימת קבצים לשיגור ריקה"));
    } else if (list.selectedRows().empty()) {
        info(title, heb("לא סומנו שורות למחיקה מרשימת הקבצים היוצאים") + "\n\n" +
                        heb("יש לסמן בעזרת העכבר את השורות המיועדות למחיקה מהרשימה") + "\n\n" +
                        heb("לבחירת כמה שורות יש להחזיק בעת הסימון את המקש") + " Ctrl");
    } else {
        std::vector<int> doomed;
        for (int r : list.selectedRows()) {
            const std::string text = heb("האם למחוק מרשימת הקבצים היוצאים את הקובץ") + "\n\n" + list.text(r, OutCol::Source) +
                                     "     " + list.text(r, OutCol::BureauName) + "\n\n\n" + heb("הערה") + "\n" +
                                     heb("תימחק השורה המתאימה מהרשימה") + "\n" + heb("אך הקובץ עצמו לא יימחק");
            if (d.ui().message(title, text, DialogIcon::Question, DialogButtons::YesNo, DialogAnswer::No) ==
                DialogAnswer::Yes)
                doomed.push_back(r);
        }
        // The rows are removed from a copy, and the list takes the result in one step.
        Grid g(list);
        // From the highest row down, so the numbers still to come stay right: with rows 2 and 5,
        // removing 2 first would make the old row 5 row 4. This relies on selectedRows() giving
        // ascending numbers.
        for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) g.removeRow(*it);
        g.clearSelection();
        g.setCurrentRow(0);
        list.assignContent(g);
        saveOutgoing();
    }
    startPolling();
}

void Outgoing::MNU_FILE_OUT_SAVEGRID_AS_TEXT_Click() {
    Desktop& d = m_desktop;
    const Grid& list = d.state.VsOut;
    // A text with a comma, a quote or a line end is put in quotes with its own quotes doubled: a"b
    // becomes "a""b". Others go out unchanged.
    auto field = [](const std::string& text) {
        if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
        std::string quoted = "\"";
        for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        return quoted + "\"";
    };
    std::string csv;
    // Begins at row 0, which the loops over the files skip, so the text file has that row too; the
    // batch lines below begin at row 1.
    for (int r = 0; r < list.rows(); ++r) {
        for (int c = 0; c < list.cols(); ++c) csv += (c ? "," : "") + field(list.text(r, c));
        csv += "\r\n";
    }
    std::string bat;
    for (int r = 1; r < list.rows(); ++r) bat += "COPY " + trim(list.text(r, OutCol::Source)) + ".* D:\r\n";
    const std::string txt = d.dataPath("FTPOUT.TXT");
    // The second file is tried only when the first was written; either failure is thrown with the
    // name of the text file.
    if (!platform::writeFileAtomic(txt, csv) || !platform::writeFileAtomic(d.dataPath("z.bat"), bat))
        throw DesktopError(75, "Path/File access error (FTPOUT.TXT)");
    info(heb("שמירת רשימת קבצים יוצאים בקובץ טקסט"), heb("נשמר") + "\n" + txt);
}

// ------------------------------------------------------------ send answers

int Outgoing::returnUnanswered(bool quiet) {
    // Takes the rows still marked as sending back to unsent and gives their number. With quiet set
    // it writes no event for them, as when another engine refused the run and no file failed.
    Desktop& d = m_desktop;
    DesktopState& s = d.state;
    int count = 0;
    Grid& list = s.VsOut;
    const std::string sending = heb(rowstatus::kTextSending), sendingOp = heb(rowstatus::kTextSendingOperator);
    for (int r = 1; r < list.rows(); ++r) {
        const std::string_view status = platform::trimView(list.text(r, OutCol::Status));
        if (status != sending && status != sendingOp) continue;
        // Column 5 is the status. The row's code is not changed here, so a row that had not gone
        // out before is picked up by the next send.
        for (int c : {5, 7, 8}) list.setText(r, c, "");
        if (!quiet)
            fileEvent("S020", "E",
                      "File transfer Failed for file " + list.text(r, OutCol::Control) +
                          " - no answer of VARNOFTP.EXE for the file - it waits for the next sending");
        ++count;
    }
    // Also closes the events the follow-up wrote for its answers, since that method makes no such
    // call of its own.
    fileEventsEnd("answer");
    if (count) saveOutgoing();
    return count;
}

void Outgoing::returnCutOffRows() {
    // With a send still awaited, rows marked as sending are under way and not cut off.
    if (m_desktop.Timer_Send_Files.isActive() || m_desktop.state.Send_Run_Pending) return;
    if (returnUnanswered() > 0 && automaticSending(m_desktop.state)) rewriteTrigger();
}

void Outgoing::notRenamed(const std::string& record) {
    Desktop& d = m_desktop;
    const size_t fn = record.find("!FILENAME=");
    const std::string path = fn == std::string::npos ? std::string() : trim(record.substr(fn + 10));
    if (path.empty()) return;
    // A file that is gone is remembered with size -1 and time 0, values that differ from those of
    // a file with content.
    const QFileInfo info(platform::fromCp1255(Desktop::diskFolder(path)));
    rememberSentSource(d, path, info.exists() ? info.size() : -1,
                       info.exists() ? info.lastModified().toSecsSinceEpoch() : 0);
    d.Report_Event("S090", "W",
                   "The file " + path +
                       " was sent but could not be renamed to .OLD - it is not sent again while it stays unchanged");
}

void Outgoing::rewriteTrigger() {
    // Puts a file with the trigger's name back into the Tovarno folder, so that files left behind
    // are looked for again. The result of the write is not passed on.
    const DesktopState& s = m_desktop.state;
    const std::string path = platform::joinPath(Desktop::diskFolder(s.Tovarno), s.Trigger_File_Name);
    platform::writeFileAtomic(path, s.Trigger_File_Name + " WAS NOT ERASED BECAUSE NOT ALL FILES WERE SENT TO VARNO\r\n");
}

void Outgoing::noAnswerEnding(bool refused, bool followUp) {
    // The common ending when there are no answers: the request could not be written, the engine
    // did not start, or the answer file is missing or nearly empty. It takes the rows back first,
    // then ends the program, begins a new countdown or returns to polling.
    Desktop& d = m_desktop;
    DesktopState& s = d.state;
    d.Write_Log("1730", "Timer_Send_Files");
    // Refused by the run lock of another engine (its event said so): no
    // file failed, each waits for the next round.
    returnUnanswered(refused);
    d.window().setControlVisible("PNL_MSG_OUT", false);
    s.Send_Run_Pending = 0;
    const std::string text = heb("שיגור הקבצים נכשל") + "\n\n" + heb("אנא נסה שוב");
    // The firm route runs with nobody at the keyboard.
    const bool firmRoute = !s.Zandlor_Folder.empty();
    // The follow-up is the program's own; a run that did not start is told
    // as its origin decides (a timer's never opens a box over a dialog).
    if (!d.unattended() && !firmRoute && !refused) {
        if (followUp) tell(heb("בעיה בשיגור קבצים"), text);
        else info(heb("בעיה בשיגור קבצים"), text);
    }
    d.Write_Log("1740", "Timer_Send_Files");
    // For a refused run this event is left out, because no answer was ever expected.
    if (!refused)
        d.Report_Event("S010", "E", "File transfer failed - No response from VARNOFTP.EXE - file " + s.Varnodir +
                                        "FTP\\ANSWERO.DAT was not found");
    if (firmRoute) {
        // The firm route always ends: no answer came.
        s.Unload_Trace_Code = refused ? kEngineBusyTraceCode : "020";
        // When closeWindow() returns false, the unload routine is called directly, so this route
        // ends in either case.
        if (!d.window().closeWindow()) d.Form_QueryUnload(1);
        return;
    }
    if (automaticSending(s)) {
        // The trigger is written here whatever the number of files, and automaticEnding is then
        // told of 0 failed ones.
        rewriteTrigger();
        s.Shigur_Counter = 0;
        d.window().setControlText("LBL_Shigur", std::to_string(s.Chk_Shigur_Interval));
        automaticEnding(0);
    } else {
        s.Quiet_Send = 0;
        startPolling();
    }
}

void Outgoing::automaticEnding(int failed) {
    Desktop& d = m_desktop;
    DesktopState& s = d.state;
    d.Write_Log("1830", "Timer_Send_Files");
    if (EngineSide* side = engineSide(d)) {
        // The engine side and each of its hooks are optional, so each is tested before the call.
        if (side->hooks.Set_Sas70_Mode) side->hooks.Set_Sas70_Mode("NO");
        if (side->hooks.Get_Logs) side->hooks.Get_Logs();
    }
    // The counter starts 9 below the interval: 51 for an interval of 60. For an interval under 9
    // it starts at 0 and not below.
    s.Shigur_Counter = static_cast<int>(std::max<long>(0, s.Chk_Shigur_Interval - 9));
    d.window().setControlText("LBL_Shigur", std::to_string(s.Chk_Shigur_Interval));
    TriggerFacts facts;
    facts.sendEnded = true;
    facts.notSent = failed;
    if (triggerFate(facts) == TriggerFate::Rewrite) {
        // The folder is checked first, and the trigger is written only when the flag comes back as
        // -1.
        Bdika_Haim_HaTikiya_Kayemet(d, s.Tovarno, "Timer_Send_Files_Timer", heb("המתנה לתשובה אחרי שיגור קבצים לורנו"));
        if (s.Folder_Ok_Flag == -1) rewriteTrigger();
    }
    d.Write_Log("1840", "Timer_Send_Files");
    d.Timer_Check_Shigur.start(30000);
    d.window().setControlVisible("PIC_SHAON_SHIGUR_AUTO", true);
}

// Gives 0 both for a record without a serial and for one whose serial is not a usable number, so
// callers that must tell them apart use found.
long long sendSerial(const std::string& record, bool* found) {
    const size_t id = record.find("!ID=");
    if (found) *found = id != std::string::npos;
    if (id == std::string::npos) return 0;
    std::string text = record.substr(id + 4);
    const size_t blank = text.find(' ');
    // A blank directly after "!ID=" is not taken as the end: " 12 X" stays whole, is trimmed and
    // reads as 12.
    if (blank != std::string::npos && blank >= 1) text.resize(blank);
    char* end = nullptr;
    const double value = std::strtod(trim(text).c_str(), &end);
    // "12.6" gives 13. The bound keeps the value within what llround can return as a 64-bit
    // number; infinities and NaN give 0.
    return std::isfinite(value) && std::fabs(value) < 9e18 ? static_cast<long long>(std::llround(value)) : 0;
}

void Outgoing::Timer_Send_Files_Timer() {
    // Runs each period and once more as soon as the engine ends. While the engine works it only
    // arms itself again; after that it reads the answers, updates the rows, reports the totals and
    // picks the firm, automatic or manual ending.
    Desktop& d = m_desktop;
    DesktopState& s = d.state;
    Grid& list = s.VsOut;
    d.enterProcedure("Timer_Send_Files_Timer");
    // Stopped first, so no second follow-up starts while this one shows a box or reads a long
    // file. Only the still-running case starts it again.
    d.Timer_Send_Files.stop();
    const char* trace = "Timer_Send_Files";
    d.Write_Log("1710", trace);
    s.Intake_File_Sent = 0;
    s.Intake_Note.clear();

    const std::string dataDir = Desktop::diskFolder(s.Varnodir);
    if (flagFileLength(d.dataPath(kFlagFile)) > 5) {
        switch (engineFlagState(dataDir, 6, s.Engine_Task_Id)) {
        case FlagState::Running: {
            bool timedOut = false;
            // The time-out belongs to method 2; with other methods a running engine is waited for,
            // however long it takes.
            if (s.SHITAT_SHIGUR == 2) {
                timedOut = watchSeconds(s.SendFiles_Start) > kSendTimeOutSeconds;
            }
            if (!timedOut) {
                d.Timer_Send_Files.start(kFollowUpMs);
                return;
            }
            // The engine of this run is ended by its process id, never by name.
            if (s.Engine_Task_Id > 0) ::kill(static_cast<pid_t>(s.Engine_Task_Id), SIGTERM);
            // After the time-out the method goes on and does not return: answers the engine has
            // already written are still read, and rows without one go back to unsent.
            platform::removeFile(d.dataPath(kFlagFile));
            s.Progress_Percent = 99;
            d.Report_Event("S008", "E",
                           "No response from VARNOFTP when trying to send files - Varnoftp.flg was not erased by VARNOFTP.EXE");
            break;
        }
        case FlagState::Stale: dropStaleFlag(dataDir, [&d](std::string_view c, std::string_view sv, std::string_view t) {
            d.Report_Event(c, sv, t);
        }); break;
        case FlagState::Ending:
        case FlagState::Idle: break;
        }
    }
    s.Event_Mail_Counter = 0;
    d.Write_Log("1720", trace);
    if (EngineSide* side = engineSide(d)) side->Save_History_Copy();

    const std::string answers = d.dataPath("FTP/ANSWERO.DAT");
    // A missing answer file and one of 3 bytes or fewer are handled alike.
    if (flagFileLength(answers) <= 3) {
        noAnswerEnding(false, true);
        return;
    }
    d.Write_Log("1750", trace);
    int done = 0;
    int failed = 0;
    // Only lines that answer a record this run sent count, and only the
    // engine's own word after the record says how the file fared.
    const RequestRecords records = requestRecordsOf(platform::diskPath(platform::Cp1255Path::fromText(d.dataPath("FTP/PUTFILES.DAT"))).bytes());
    const AnswerFileRead read =
        readAnswerFile(platform::diskPath(platform::Cp1255Path::fromText(answers)).bytes(), records, [&d] { return d.stopRequested(); });
    if (read.stopped) {
        // The program is on its way out: the rows stay as they are and the
        // next start takes the answers up.
        d.Write_Log("1755", "Timer_Send_Files - stopped while reading ANSWERO.DAT");
        // Send_Run_Pending and the rows' status are left standing; this line records the kind of
        // run and the time.
        platform::writeFileAtomic(d.dataPath(kLastRunFile), lastRunLine("PUTFILES", platform::clock().now()) + "\r\n");
        return;
    }
    if (read.skipped > 0)
        d.Report_Event("S020", "E",
                       std::to_string(read.skipped) +
                           " lines of ANSWERO.DAT skipped - they answer no file of this run - the first: " +
                           read.firstSkipped);
    // The row of each serial, the first that carries it: looked up once, not
    // for every answer (a round of thousands of files).
    std::unordered_map<long long, int> rowOfSerial;
    // Goes from the last row up, so an upper row overwrites a lower one: with serial 41 in rows 2
    // and 7 the map keeps row 2.
    for (int r = list.rows() - 1; r >= 1; --r) {
        const std::string cell = trim(list.text(r, OutCol::Serial));
        char* end = nullptr;
        const double v = std::strtod(cell.c_str(), &end);
        // strtod gives 0 for a cell without a number; comparing end with the start keeps such
        // cells from being filed under serial 0.
        if (!cell.empty() && end != cell.c_str() && std::isfinite(v) && std::fabs(v) < 9e18)
            rowOfSerial[std::llround(v)] = r;
    }
    for (const EngineAnswer& a : read.answers) {
        d.Write_Log("1760", trace);
        const std::string line = a.line + std::string(20, ' ');
        // The events and the marks for the closing messages come before the row is looked up, so
        // an answer whose row is gone from the list is still reported.
        if (a.done()) {
            fileEvent("S030", "I", "File transfer Done   for file " + line);
            const std::string up = upperAscii(a.record);
            if (up.find(".PRM") != std::string::npos || up.find(".REP") != std::string::npos) s.Prm_Rep_Sent = -1;
            if (up.find(".ZIP") != std::string::npos) s.Zip_Sent = -1;
            // The file went out but kept its name, so it is remembered to keep the next round from
            // sending it again.
            if (a.result.note == "NOT RENAMED") notRenamed(a.record);
        } else {
            fileEvent("S020", "E", "File transfer Failed for file " + line);
        }
        bool hasSerial = false;
        const long long serial = sendSerial(a.record, &hasSerial);
        if (!hasSerial) continue;
        d.Write_Log("1770", trace);
        const auto found = rowOfSerial.find(serial);
        // The row may have been erased while the engine ran. Such an answer changes no row and is
        // not in the totals.
        if (found == rowOfSerial.end()) continue;
        const int row = found->second;
        d.Write_Log("1780", trace);
        std::string text;
        int colour = rowstatus::kBlack;
        std::string code;
        if (a.done()) {
            if (!list.text(row, OutCol::Kind).empty() && list.text(row, OutCol::Kind)[0] == 'K') s.Intake_File_Sent = -1;
            text = heb(rowstatus::kTextReceived);
            colour = rowstatus::kDarkBlue;
            ++done;
            // The tests that follow run from general to special, and a later one replaces the text
            // or colour of an earlier one: a USER= destination with a slash wins over the pool.
            if (s.Engine_Action == "TOFTPOOL") {
                text = heb(rowstatus::kTextPoolReceived);
                colour = rowstatus::kDarkGreen;
            }
            code = rowstatus::kUploaded;
            const std::string dest = trim(list.text(row, OutCol::Destination));
            if (dest == heb("שרת בורנו")) colour = rowstatus::kDarkGreen;
            if (dest.size() > 10 && dest.rfind("USER=", 0) == 0 && dest.find('/', 5) != std::string::npos) {
                text = heb(rowstatus::kTextClientPrefix) + dest.substr(5);
                colour = rowstatus::kDarkGreen;
            }
        } else if (a.failed()) {
            text = heb(rowstatus::kTextFailed);
            colour = rowstatus::kDarkRed;
            ++failed;
            code = rowstatus::kUploadFailed;
        }
        d.Write_Log("1790", trace);
        // An answer that is neither done nor failed leaves the row marked as sending, so
        // returnUnanswered takes it back below and it counts as failed there.
        if (text.empty()) continue;
        list.setText(row, OutCol::Status, text);
        // Every column goes back to black before the status gets its colour; in the other order
        // the status colour would be lost.
        for (int c = 1; c < list.cols(); ++c) list.setForeColor(row, c, rowstatus::kBlack);
        // A row handed to the vault keeps its code, though its text and colour follow the answer.
        if (list.rowData(row) != rowstatus::kVault) list.setRowData(row, code);
        list.setForeColor(row, OutCol::Status, colour);
        d.Write_Log("1800", trace);
    }
    // A row of this run that got no word of the engine (it died, or its
    // answer was cut) was not sent: it goes back to unsent with its own event
    // and counts as failed, so that the summary and the trigger say so.
    failed += returnUnanswered();
    list.clearSelection();
    list.setCurrentRow(0);
    saveOutgoing();
    d.Write_Log("1810", trace);
    d.window().setControlText("Msg_Out", "");
    d.window().setControlVisible("PNL_MSG_OUT", false);
    // Cleared only after the rows are settled and the list is saved.
    s.Send_Run_Pending = 0;

    const bool firmRoute = !s.Zandlor_Folder.empty();
    // Ends the program with a code for the result: "010" when all files went, "030" when only some
    // did, "020" when none did or there was nothing to send.
    auto endProgram = [&d](const char* code) {
        d.state.Unload_Trace_Code = code;
        if (!d.window().closeWindow()) d.Form_QueryUnload(1);
    };
    std::string text;
    // failed already includes the rows without an answer, so a run that got no word for any of its
    // rows is not taken for one with nothing to send.
    if (done == 0 && failed == 0) {
        text = heb("לא נמצאו קבצים לשיגור");
        d.Report_Event("S040", "I", "No files to send Varno");
        if (firmRoute) {
            endProgram("020");
            return;
        }
    } else if (failed == 0) {
        text = heb("שיגור הקבצים הסתיים בהצלחה");
        d.Report_Event("S050", "I", std::to_string(done) + (s.Engine_Action == "FROMVARNO" ? " Files sent" : " Files sent to Varno"));
        if (firmRoute) {
            endProgram("010");
            return;
        }
        if (s.Intake_File_Sent == -1) {
            // The note is shown by the manual ending only, and there only when Quiet_Send is 0.
            if (s.Harshaa_Granted != "1")
                s.Intake_Note = heb("לידיעתך") + "\n\n" +
                                heb("בעוד כ-10 דקות יוחזר אליך קובץ היזון חוזר ובו דוח קליטה ושגויים") + "\n\n\n\n";
            s.Intake_File_Sent = 0;
        }
    } else if (done == 0) {
        text = heb("שיגור הקבצים נכשל");
        d.Report_Event("S060", "E", "File transfer failed");
        if (firmRoute) {
            info(heb("שיגור קבצים"), text);
            endProgram("020");
            return;
        }
    } else {
        text = heb("שיגור הקבצים בוצע חלקית") + "\n\n" + heb("ראה פירוט בחלון קבצים יוצאים");
        d.Report_Event("S070", "W", "File transfer failed for  " + std::to_string(failed) + " files out of  " +
                                        std::to_string(done + failed));
        if (firmRoute) {
            info(heb("שיגור קבצים"), text);
            endProgram("030");
            return;
        }
    }
    // After a send to a client the PDF files in the working folder are removed, whatever the
    // outcome; folders and other files stay. The firm route has returned before this.
    if (s.Engine_Action == "FROMVARNO")
        for (const auto& entry : platform::listFolder(platform::Cp1255Path::fromText(d.dataPath("FTP"))))
            if (!entry.isDir && upperAscii(platform::extractFileExt(entry.name)) == ".PDF")
                platform::removeFile(d.dataPath("FTP/" + entry.name));

    // Returns before the boxes below, so an automatic round never waits for someone to answer one.
    if (automaticSending(s)) {
        automaticEnding(failed);
        return;
    }
    // The manual ending.
    if (s.Quiet_Send == 0) {
        if (!s.Intake_Note.empty()) {
            text += "\n\n\n" + s.Intake_Note;
            s.Intake_Note.clear();
        }
        tell(heb("שיגור קבצים"), text);
    }
    d.Write_Log("1820", trace);
    if (s.Engine_Action != "FROMVARNO") {
        // Shown even in a quiet send, unlike the message for archives.
        if (s.Prm_Rep_Sent) {
            tell(heb("שיגור קבצי ברון 2000 לורנו"), heb("נא להודיע לצוות התמיכה בברון 2000 בורנו על שיגור הקובץ/הקבצים"));
            s.Prm_Rep_Sent = 0;
        }
        if (s.Zip_Sent && s.Quiet_Send == 0) tell(heb("שיגור קבצים לורנו"), heb("נא להודיע לורנו על שיגור הקובץ/הקבצים"));
        // Cleared outside the test, so a quiet send does not leave its mark for the next one.
        s.Zip_Sent = 0;
    }
    s.Quiet_Send = 0;
    const long less = s.settings.KLITAKLT == "1" ? 10 : 6;
    // With an interval of 60 the counter starts at 50 or 54, depending on the setting, and never
    // below 0.
    s.Check_Server_Counter = static_cast<double>(std::max<long>(0, s.Chk_Server_Interval - less));
    startPolling();
    d.Write_Log("1835", trace);
}

}  // namespace varno::desktop
