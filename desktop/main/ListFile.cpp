#include "desktop/main/ListFile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Cp1255.h"
#include "platform/Paths.h"
#include "platform/TextFile.h"

namespace varno::desktop {

namespace {

constexpr std::string_view kMark = "VARNOGRID";
constexpr int kVersion = 1;
// Bounds that no real list reaches; a header beyond them is damage.
constexpr long kMaxRows = 10'000'000;
constexpr long kMaxCols = 10'000;

// Bytes that a field cannot hold as they are: the escape itself, and the
// control characters (tab and line ends among them).
constexpr bool needsEscape(unsigned char b) { return b < 0x20 || b == 0x7F || b == '\\'; }

// Whether any of the eight bytes of `word` needs an escape: below 0x20,
// 0x7F or the backslash (each test exact for "any byte", so a word of plain
// bytes is passed over in one step).
constexpr bool wordNeedsEscape(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    const auto zeroIn = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    const std::uint64_t below20 = (word - ones * 0x20) & ~word & highs;
    return (below20 | zeroIn(word ^ (ones * 0x7F)) | zeroIn(word ^ (ones * '\\'))) != 0;
}

// Room an escaped field may take at most: each byte as "\xHH".
constexpr size_t escapedRoom(size_t bytes) { return 4 * bytes; }

// Writes `field` escaped at `at` (escapedRoom(field.size()) bytes there),
// returning the end. Runs of plain bytes, almost all of a list, go eight at
// a time.
char* putEscaped(char* at, std::string_view field) {
    static const char hex[] = "0123456789ABCDEF";
    const char* const data = field.data();
    const size_t size = field.size();
    size_t i = 0;
    while (i < size) {
        if (i + 8 <= size) {
            std::uint64_t word;
            std::memcpy(&word, data + i, 8);
            if (!wordNeedsEscape(word)) {
                std::memcpy(at, &word, 8);
                at += 8;
                i += 8;
                continue;
            }
        }
        const auto b = static_cast<unsigned char>(data[i++]);
        if (!needsEscape(b)) {
            *at++ = static_cast<char>(b);
            continue;
        }
        *at++ = '\\';
        switch (b) {
        case '\\': *at++ = '\\'; break;
        case '\t': *at++ = 't'; break;
        case '\n': *at++ = 'n'; break;
        case '\r': *at++ = 'r'; break;
        default:
            *at++ = 'x';
            *at++ = hex[b >> 4];
            *at++ = hex[b & 0x0F];
        }
    }
    return at;
}

// Room for any int in decimal.
constexpr size_t kNumberRoom = 12;

// Writes `value` at `at` (kNumberRoom bytes there), returning the end. The
// numbers of the cell lines (columns, colours, pictures) are small.
inline char* putNumber(char* at, int value) {
    if (value >= 0 && value < 10) {
        *at = static_cast<char>('0' + value);
        return at + 1;
    }
    if (value >= 10 && value < 100) {
        at[0] = static_cast<char>('0' + value / 10);
        at[1] = static_cast<char>('0' + value % 10);
        return at + 2;
    }
    return std::to_chars(at, at + kNumberRoom, value).ptr;
}

// The text of a saved list as it is made: bytes are written straight into
// the buffer, which is grown before each part by the most that part can take.
class ListText {
public:
    explicit ListText(size_t capacity) { m_buffer.resize(std::max<size_t>(capacity, 4096)); }
    // Room for `bytes` more at the end; returns where they go.
    char* room(size_t bytes) {
        if (m_used + bytes > m_buffer.size()) m_buffer.resize(std::max(m_buffer.size() * 2, m_used + bytes));
        return m_buffer.data() + m_used;
    }
    // The bytes up to `end` (a pointer room() gave, moved on) are written.
    void wrote(const char* end) { m_used = static_cast<size_t>(end - m_buffer.data()); }
    void put(std::string_view text) { wrote(std::copy(text.begin(), text.end(), room(text.size()))); }
    size_t size() const { return m_used; }
    std::string_view text() const { return std::string_view(m_buffer.data(), m_used); }
    void clear() { m_used = 0; }
    std::string take() {
        m_buffer.resize(m_used);
        m_used = 0;
        return std::move(m_buffer);
    }

private:
    std::string m_buffer;
    size_t m_used = 0;
};

bool unescape(std::string_view field, std::string& out) {
    out.clear();
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        const char ch = field[i];
        if (ch != '\\') {
            out += ch;
            continue;
        }
        if (++i >= field.size()) return false;
        switch (field[i]) {
        case '\\': out += '\\'; break;
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 'x': {
            if (i + 3 > field.size()) return false;
            unsigned value = 0;
            const auto* first = field.data() + i + 1;
            const auto res = std::from_chars(first, first + 2, value, 16);
            if (res.ec != std::errc() || res.ptr != first + 2) return false;
            out += static_cast<char>(value);
            i += 2;
            break;
        }
        default: return false;
        }
    }
    return true;
}

// Into `fields`, which a caller reuses from line to line.
void splitTabs(std::string_view line, std::vector<std::string_view>& fields) {
    fields.clear();
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        if (tab == std::string_view::npos) {
            fields.push_back(line.substr(start));
            return;
        }
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
}

bool toLong(std::string_view text, long& value) {
    if (text.empty()) return false;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    return res.ec == std::errc() && res.ptr == text.data() + text.size();
}

}  // namespace

const char* listFileStatusText(ListFileStatus status) {
    switch (status) {
    case ListFileStatus::Loaded: return "loaded";
    case ListFileStatus::Missing: return "missing";
    case ListFileStatus::Unreadable: return "cannot be read";
    case ListFileStatus::Damaged: return "damaged";
    case ListFileStatus::OtherVersion: return "of another version";
    }
    return "";
}

namespace {

// Writes the grid's lines into `out`; `flush` is called whenever `out` has
// grown past `piece` bytes (and may empty it), so a long list need not be
// held whole as text beside the grid. False once `flush` has failed.
template <typename Flush>
bool encodeGridInPieces(const Grid& grid, ListText& out, size_t piece, Flush&& flush) {
    out.put(kMark);
    out.put('\t' + std::to_string(kVersion) + '\t' + std::to_string(grid.rows()) + '\t' +
            std::to_string(grid.cols()) + "\r\n");
    for (int r = 0; r < grid.rows(); ++r) {
        const std::string& rowData = grid.rowData(r);
        char* at = out.room(2 + escapedRoom(rowData.size()));
        *at++ = 'R';
        *at++ = '\t';
        out.wrote(putEscaped(at, rowData));
        grid.visitRow(r, [&out](int, const std::string& text, const std::string&, int, GridPicture) {
            char* at = out.room(1 + escapedRoom(text.size()));
            *at++ = '\t';
            out.wrote(putEscaped(at, text));
        });
        out.put("\r\n");
        grid.visitRow(r, [&out](int c, const std::string&, const std::string& data, int color, GridPicture picture) {
            if (data.empty() && color == kDefaultColor && picture == GridPicture::None) return;
            // "A", the column, the data, the colour and the picture.
            char* at = out.room(3 * kNumberRoom + 8 + escapedRoom(data.size()));
            *at++ = 'A';
            *at++ = '\t';
            at = putNumber(at, c);
            *at++ = '\t';
            at = putEscaped(at, data);
            *at++ = '\t';
            at = putNumber(at, color);
            *at++ = '\t';
            at = putNumber(at, static_cast<int>(picture));
            *at++ = '\r';
            *at++ = '\n';
            out.wrote(at);
        });
        if (out.size() >= piece && !flush(out)) return false;
    }
    out.put("END\t" + std::to_string(grid.rows()) + "\r\n");
    return flush(out);
}

}  // namespace

std::string encodeGrid(const Grid& grid) {
    ListText out(4096);
    encodeGridInPieces(grid, out, std::string::npos, [](ListText&) { return true; });
    return out.take();
}

namespace {

// Reads a saved list line by line (each line without its CR LF or LF), so
// a long file need not be held whole beside the grid it fills. The rows go
// straight into the grid handed back.
class GridDecoder {
public:
    // False once the outcome is known to be damage: no later line can mend it.
    bool line(std::string_view text) {
        if (m_status == ListFileStatus::Damaged) return false;
        if (m_status == ListFileStatus::OtherVersion) return true;  // read on: a cut file is damage all the same
        if (!m_headRead) {
            m_headRead = true;
            return head(text);
        }
        if (m_ended) {
            if (!text.empty()) m_status = ListFileStatus::Damaged;
            return m_status != ListFileStatus::Damaged;
        }
        if (!body(text)) m_status = ListFileStatus::Damaged;
        return m_status != ListFileStatus::Damaged;
    }
    // The outcome once every line was given; `wholeLines` is false when the
    // text did not end with a line end (cut short inside a line).
    ListFileStatus finish(bool wholeLines, Grid& grid) {
        if (!wholeLines || !m_headRead) return ListFileStatus::Damaged;
        if (m_status != ListFileStatus::Loaded) return m_status;
        if (!m_ended || m_grid.rows() != m_rows) return ListFileStatus::Damaged;
        m_update.reset();
        grid.assignContent(std::move(m_grid));
        return ListFileStatus::Loaded;
    }

private:
    bool head(std::string_view text) {
        splitTabs(text, m_fields);
        const auto& f = m_fields;
        long version = 0;
        m_status = ListFileStatus::Damaged;
        if (f.empty() || f[0] != kMark) return false;
        if (f.size() < 2 || !toLong(f[1], version)) return false;
        if (version != kVersion) {
            m_status = ListFileStatus::OtherVersion;
            return true;
        }
        if (f.size() != 4 || !toLong(f[2], m_rows) || !toLong(f[3], m_cols)) return false;
        if (m_rows < 1 || m_rows > kMaxRows || m_cols < 0 || m_cols > kMaxCols) return false;
        m_status = ListFileStatus::Loaded;
        m_update.emplace(m_grid);
        m_grid.setCols(static_cast<int>(m_cols));
        m_grid.setRows(0);
        return true;
    }
    bool body(std::string_view text) {
        splitTabs(text, m_fields);
        const auto& f = m_fields;
        if (f[0] == "R") {
            if (m_grid.rows() >= m_rows) return false;
            if (static_cast<long>(f.size()) != m_cols + 2) return false;
            std::string data;
            if (!unescape(f[1], data)) return false;
            m_texts.resize(static_cast<size_t>(m_cols));
            for (long c = 0; c < m_cols; ++c)
                if (!unescape(f[static_cast<size_t>(c) + 2], m_texts[static_cast<size_t>(c)])) return false;
            m_grid.addRow(std::move(m_texts), std::move(data));
            return true;
        }
        if (f[0] == "A") {
            long col = 0, color = 0, picture = 0;
            if (m_grid.rows() == 0 || f.size() != 5 || !toLong(f[1], col) || col < 0 || col >= m_cols ||
                !toLong(f[3], color) || color < kDefaultColor || color > 15 || !toLong(f[4], picture) ||
                picture < 0 || picture > static_cast<long>(GridPicture::ManualIntake))
                return false;
            if (!unescape(f[2], m_field)) return false;
            const int r = m_grid.rows() - 1;
            m_grid.setCellData(r, static_cast<int>(col), std::move(m_field));
            m_grid.setForeColor(r, static_cast<int>(col), static_cast<int>(color));
            m_grid.setPicture(r, static_cast<int>(col), static_cast<GridPicture>(picture));
            return true;
        }
        if (f[0] == "END") {
            long count = 0;
            if (f.size() != 2 || !toLong(f[1], count) || count != m_rows) return false;
            m_ended = true;
            return true;
        }
        return false;
    }

    ListFileStatus m_status = ListFileStatus::Loaded;
    bool m_headRead = false;
    bool m_ended = false;
    long m_rows = 0;
    long m_cols = 0;
    Grid m_grid;
    std::optional<GridUpdate> m_update;
    std::vector<std::string_view> m_fields;
    std::vector<std::string> m_texts;  // moved into each row, then used again
    std::string m_field;
};

// Gives the decoder each line of `bytes` that is ended (by CR LF or LF) and
// returns where the rest, a line not yet ended, starts; `damaged` is set
// when the decoder has found damage (the rest is then of no use).
size_t feedLines(std::string_view bytes, GridDecoder& decoder, bool& damaged) {
    size_t start = 0;
    for (;;) {
        const size_t lf = bytes.find('\n', start);
        if (lf == std::string_view::npos) return start;
        size_t end = lf;
        if (end > start && bytes[end - 1] == '\r') --end;
        if (!decoder.line(bytes.substr(start, end - start))) {
            damaged = true;
            return bytes.size();
        }
        start = lf + 1;
    }
}

}  // namespace

ListFileStatus decodeGrid(const std::string& bytes, Grid& grid) {
    GridDecoder decoder;
    bool damaged = false;
    const size_t rest = feedLines(bytes, decoder, damaged);
    return decoder.finish(!damaged && rest == bytes.size(), grid);
}

bool saveGrid(const Grid& grid, const std::string& path) {
    // Written a piece at a time beside the old file, which is replaced only
    // once the new one is whole.
    platform::AtomicFileWriter file;
    if (!file.open(path)) return false;
    constexpr size_t kPiece = 1 << 20;
    ListText piece(kPiece + 4096);
    const bool written = encodeGridInPieces(grid, piece, kPiece, [&file](ListText& bytes) {
        const bool ok = file.write(bytes.text());
        bytes.clear();
        return ok;
    });
    return written && file.commit();
}

namespace {

// The whole records of a damaged list: each row line that decodes in full,
// with the cell lines that follow it; a line that does not decode is left
// out (with the cell lines of a row left out). The column count is the
// header's, or when the header is damaged, that of the first whole row line.
// A damaged line before the first whole row stands for the title row, which
// is then kept empty. False when not one row line is whole.
bool salvageGrid(const std::string& bytes, Grid& grid, int& dropped) {
    dropped = 0;
    std::vector<std::string_view> lines;
    for (size_t start = 0; start < bytes.size();) {
        size_t lf = bytes.find('\n', start);
        const bool ended = lf != std::string::npos;
        if (!ended) lf = bytes.size();
        size_t end = lf;
        if (end > start && bytes[end - 1] == '\r') --end;
        if (ended) lines.push_back(std::string_view(bytes).substr(start, end - start));
        else ++dropped;  // cut short inside this line
        start = lf + 1;
    }
    long cols = -1;
    std::vector<std::string_view> f;
    if (!lines.empty()) {
        splitTabs(lines.front(), f);
        long version = 0, rows = 0, headCols = 0;
        if (f.size() == 4 && f[0] == kMark && toLong(f[1], version) && version == kVersion && toLong(f[2], rows) &&
            toLong(f[3], headCols) && headCols >= 0 && headCols <= kMaxCols)
            cols = headCols;
        else
            ++dropped;
    }
    Grid out;
    out.setRows(0);
    bool titleSeen = false, lastRowWhole = false;
    std::string field;
    std::vector<std::string> texts;
    for (size_t i = 1; i < lines.size(); ++i) {
        splitTabs(lines[i], f);
        bool whole = false;
        if (f[0] == "R" && f.size() >= 2 && (cols < 0 || static_cast<long>(f.size()) == cols + 2)) {
            std::string data;
            texts.assign(f.size() - 2, std::string());
            whole = unescape(f[1], data);
            for (size_t c = 2; whole && c < f.size(); ++c) whole = unescape(f[c], texts[c - 2]);
            if (whole) {
                if (cols < 0) cols = static_cast<long>(f.size()) - 2;
                if (out.cols() != cols) out.setCols(static_cast<int>(cols));
                if (out.rows() == 0 && titleSeen) out.addRow({});  // the title row was the damaged line
                out.addRow(std::move(texts), std::move(data));
            }
            titleSeen = true;
            lastRowWhole = whole;
        } else if (f[0] == "A" && lastRowWhole) {
            long col = 0, color = 0, picture = 0;
            whole = f.size() == 5 && toLong(f[1], col) && col >= 0 && col < cols && toLong(f[3], color) &&
                    color >= kDefaultColor && color <= 15 && toLong(f[4], picture) && picture >= 0 &&
                    picture <= static_cast<long>(GridPicture::ManualIntake) && unescape(f[2], field);
            if (whole) {
                const int r = out.rows() - 1;
                out.setCellData(r, static_cast<int>(col), field);
                out.setForeColor(r, static_cast<int>(col), static_cast<int>(color));
                out.setPicture(r, static_cast<int>(col), static_cast<GridPicture>(picture));
            }
        } else if (f[0] == "END" && f.size() == 2 && i + 1 == lines.size()) {
            whole = true;
        } else {
            // Perhaps a row's line: no cell line after it may go to the row before.
            titleSeen = true;
            lastRowWhole = false;
        }
        if (!whole) ++dropped;
    }
    if (out.rows() == 0) return false;
    grid.assignContent(std::move(out));
    return true;
}

}  // namespace

ListFileStatus loadGridSalvaging(const std::string& path, Grid& grid, int& droppedLines) {
    droppedLines = 0;
    const ListFileStatus status = loadGrid(path, grid);
    if (status != ListFileStatus::Damaged) return status;
    const auto bytes = platform::readFile(path);
    if (!bytes) return ListFileStatus::Unreadable;
    int dropped = 0;
    if (!salvageGrid(*bytes, grid, dropped)) return ListFileStatus::Damaged;
    droppedLines = std::max(1, dropped);
    return ListFileStatus::Loaded;
}

ListFileStatus loadGrid(const std::string& path, Grid& grid) {
    if (!platform::pathExists(path)) return ListFileStatus::Missing;
    // Read a piece at a time: a list of many rows is never held twice.
    const int fd = ::open(platform::diskPath(platform::Cp1255Path::fromText(path)).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ListFileStatus::Unreadable;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return ListFileStatus::Unreadable;
    }
    GridDecoder decoder;
    std::string buffer;
    bool whole = true;
    bool damaged = false;
    while (!damaged) {
        constexpr size_t kPiece = 1 << 20;
        const size_t kept = buffer.size();
        buffer.resize(kept + kPiece);
        const ssize_t n = ::read(fd, buffer.data() + kept, kPiece);
        if (n < 0 && errno == EINTR) {
            buffer.resize(kept);
            continue;
        }
        if (n < 0) {
            ::close(fd);
            return ListFileStatus::Unreadable;
        }
        buffer.resize(kept + static_cast<size_t>(n));
        if (n == 0) {
            whole = kept == 0;  // what is left is a line with no end
            break;
        }
        buffer.erase(0, feedLines(buffer, decoder, damaged));
    }
    ::close(fd);
    return decoder.finish(whole && !damaged, grid);
}

}  // namespace varno::desktop
