#include "desktop/main/ListFile.h"

#include <charconv>
#include <string_view>
#include <vector>

#include "platform/Paths.h"
#include "platform/TextFile.h"

namespace varno::desktop {

namespace {

constexpr std::string_view kMark = "VARNOGRID";
constexpr int kVersion = 1;
// Bounds that no real list reaches; a header beyond them is damage.
constexpr long kMaxRows = 10'000'000;
constexpr long kMaxCols = 10'000;

void appendEscaped(std::string& out, std::string_view field) {
    static const char hex[] = "0123456789ABCDEF";
    for (const char ch : field) {
        const auto b = static_cast<unsigned char>(ch);
        switch (ch) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default:
            if (b < 0x20 || b == 0x7F) {
                out += "\\x";
                out += hex[b >> 4];
                out += hex[b & 0x0F];
            } else {
                out += ch;
            }
        }
    }
}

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

std::vector<std::string_view> splitTabs(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        if (tab == std::string_view::npos) {
            fields.push_back(line.substr(start));
            return fields;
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

// Lines ended by CR LF or LF; the text must end with a line end.
bool splitFileLines(std::string_view bytes, std::vector<std::string_view>& lines) {
    size_t start = 0;
    while (start < bytes.size()) {
        const size_t lf = bytes.find('\n', start);
        if (lf == std::string_view::npos) return false;  // cut short inside a line
        size_t end = lf;
        if (end > start && bytes[end - 1] == '\r') --end;
        lines.push_back(bytes.substr(start, end - start));
        start = lf + 1;
    }
    return true;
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

std::string encodeGrid(const Grid& grid) {
    std::string out;
    out += kMark;
    out += '\t' + std::to_string(kVersion) + '\t' + std::to_string(grid.rows()) + '\t' +
           std::to_string(grid.cols()) + "\r\n";
    for (int r = 0; r < grid.rows(); ++r) {
        out += "R\t";
        appendEscaped(out, grid.rowData(r));
        for (int c = 0; c < grid.cols(); ++c) {
            out += '\t';
            appendEscaped(out, grid.text(r, c));
        }
        out += "\r\n";
        for (int c = 0; c < grid.cols(); ++c) {
            const GridCell& cell = grid.cell(r, c);
            if (cell.data.empty() && cell.foreColor == kDefaultColor && cell.picture == GridPicture::None) continue;
            out += "A\t" + std::to_string(c) + '\t';
            appendEscaped(out, cell.data);
            out += '\t' + std::to_string(cell.foreColor) + '\t' + std::to_string(static_cast<int>(cell.picture)) +
                   "\r\n";
        }
    }
    out += "END\t" + std::to_string(grid.rows()) + "\r\n";
    return out;
}

ListFileStatus decodeGrid(const std::string& bytes, Grid& grid) {
    std::vector<std::string_view> lines;
    if (!splitFileLines(bytes, lines) || lines.empty()) return ListFileStatus::Damaged;

    const auto head = splitTabs(lines[0]);
    if (head.empty() || head[0] != kMark) return ListFileStatus::Damaged;
    long version = 0, rows = 0, cols = 0;
    if (head.size() < 2 || !toLong(head[1], version)) return ListFileStatus::Damaged;
    if (version != kVersion) return ListFileStatus::OtherVersion;
    if (head.size() != 4 || !toLong(head[2], rows) || !toLong(head[3], cols)) return ListFileStatus::Damaged;
    if (rows < 1 || rows > kMaxRows || cols < 0 || cols > kMaxCols) return ListFileStatus::Damaged;

    struct Row {
        std::string data;
        std::vector<GridCell> cells;
    };
    std::vector<Row> read;
    std::string field;
    size_t i = 1;
    for (; i < lines.size(); ++i) {
        const auto f = splitTabs(lines[i]);
        if (f[0] == "R") {
            if (static_cast<long>(read.size()) >= rows) return ListFileStatus::Damaged;
            if (static_cast<long>(f.size()) != cols + 2) return ListFileStatus::Damaged;
            Row row;
            if (!unescape(f[1], row.data)) return ListFileStatus::Damaged;
            row.cells.resize(static_cast<size_t>(cols));
            for (long c = 0; c < cols; ++c)
                if (!unescape(f[static_cast<size_t>(c) + 2], row.cells[static_cast<size_t>(c)].text))
                    return ListFileStatus::Damaged;
            read.push_back(std::move(row));
        } else if (f[0] == "A") {
            long col = 0, color = 0, picture = 0;
            if (read.empty() || f.size() != 5 || !toLong(f[1], col) || col < 0 || col >= cols ||
                !toLong(f[3], color) || color < kDefaultColor || color > 15 || !toLong(f[4], picture) ||
                picture < 0 || picture > static_cast<long>(GridPicture::ManualIntake))
                return ListFileStatus::Damaged;
            GridCell& cell = read.back().cells[static_cast<size_t>(col)];
            if (!unescape(f[2], cell.data)) return ListFileStatus::Damaged;
            cell.foreColor = static_cast<int>(color);
            cell.picture = static_cast<GridPicture>(picture);
        } else if (f[0] == "END") {
            long count = 0;
            if (f.size() != 2 || !toLong(f[1], count) || count != rows) return ListFileStatus::Damaged;
            break;
        } else {
            return ListFileStatus::Damaged;
        }
    }
    if (i >= lines.size() || static_cast<long>(read.size()) != rows) return ListFileStatus::Damaged;
    for (++i; i < lines.size(); ++i)
        if (!lines[i].empty()) return ListFileStatus::Damaged;

    Grid loaded;
    loaded.setCols(static_cast<int>(cols));
    loaded.setRows(static_cast<int>(rows));
    for (int r = 0; r < static_cast<int>(rows); ++r) {
        Row& row = read[static_cast<size_t>(r)];
        loaded.setRowData(r, std::move(row.data));
        for (int c = 0; c < static_cast<int>(cols); ++c)
            loaded.setCell(r, c, std::move(row.cells[static_cast<size_t>(c)]));
    }
    grid.assignContent(loaded);
    return ListFileStatus::Loaded;
}

bool saveGrid(const Grid& grid, const std::string& path) { return platform::writeFileAtomic(path, encodeGrid(grid)); }

ListFileStatus loadGrid(const std::string& path, Grid& grid) {
    if (!platform::pathExists(path)) return ListFileStatus::Missing;
    const auto bytes = platform::readFile(path);
    if (!bytes) return ListFileStatus::Unreadable;
    return decodeGrid(*bytes, grid);
}

}  // namespace varno::desktop
