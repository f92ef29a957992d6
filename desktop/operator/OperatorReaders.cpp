/*
 * Turns the operators' list files into ListedUser rows for one plant: fixed-column lines of a
 * users file, the TAB fields or .xls cells of a workbook, and a vault grid filled from a TAB file.
 * The three list builders work alike: they pick rows by plant number, drop ids that fail the
 * isUsableId test and end in sortById. A workbook goes through readUsersWorkbook first, which
 * picks the reader by the file's first bytes; its rows then serve both workbookUsers and
 * workbookServerLetter.
 */
#include "desktop/operator/OperatorReaders.h"

#include <freexl.h>

#include <algorithm>
#include <cstdio>

#include "desktop/main/Grid.h"
#include "desktop/main/SettingsText.h"
#include "platform/Cp1255.h"
#include "platform/Paths.h"
#include "platform/SmallText.h"
#include "platform/TextFile.h"

namespace varno::desktop {

namespace {

// The run-time's Trim: blanks only (a TAB stays a field separator).
using platform::trimBlanks;

// Gives one field more than the line has TABs, so an empty field between two TABs keeps its place
// and later column numbers hold. An empty line gives one empty field.
std::vector<std::string> splitTabs(std::string_view line) {
    std::vector<std::string> fields;
    size_t from = 0;
    for (;;) {
        const size_t tab = line.find('\t', from);
        fields.emplace_back(line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from));
        if (tab == std::string_view::npos) break;
        from = tab + 1;
    }
    return fields;
}

// Plants are compared as numbers, so a field written "01234" matches the plant "1234".
bool samePlant(std::string_view a, std::string_view b) { return leadingNumber(a) == leadingNumber(b); }

// Bytes are compared unsigned because CP1255 letters above 127 would otherwise sort before the
// Latin ones where char is signed. Rows with equal ids keep their file order.
void sortById(std::vector<ListedUser>& rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const ListedUser& a, const ListedUser& b) {
        return std::lexicographical_compare(a.id.begin(), a.id.end(), b.id.begin(), b.id.end(),
                                            [](char x, char y) { return (unsigned char)x < (unsigned char)y; });
    });
}

// A column the row doesn't reach reads as empty. The result may point into the row, so it must not
// outlive it.
const std::string& field(const std::vector<std::string>& row, size_t i) {
    static const std::string empty;
    return i < row.size() ? row[i] : empty;
}

// Numbers are written so that they compare like typed text: a cell holding 1234.0 becomes "1234",
// without a decimal part. FreeXL hands texts out as UTF-8, hence the change to CP1255.
std::string cellText(const FreeXL_CellValue& cell) {
    char buf[64];
    switch (cell.type) {
    case FREEXL_CELL_INT:
        std::snprintf(buf, sizeof buf, "%d", cell.value.int_value);
        return buf;
    case FREEXL_CELL_DOUBLE:
        std::snprintf(buf, sizeof buf, "%.15g", cell.value.double_value);
        return buf;
    case FREEXL_CELL_TEXT:
    case FREEXL_CELL_SST_TEXT:
    case FREEXL_CELL_DATE:
    case FREEXL_CELL_DATETIME:
    case FREEXL_CELL_TIME:
        return cell.value.text_value ? platform::utf8ToCp1255(cell.value.text_value) : std::string();
    default:
        return {};
    }
}

Workbook readXls(const std::string& diskPath) {
    Workbook wb;
    const void* handle = nullptr;
    if (freexl_open(diskPath.c_str(), &handle) != FREEXL_OK) {
        // A failed open can still leave a handle behind, which has to be closed too.
        if (handle) freexl_close(handle);
        wb.error = "not a readable workbook";
        return wb;
    }
    unsigned int rows = 0;
    unsigned short cols = 0;
    if (freexl_select_active_worksheet(handle, 0) != FREEXL_OK ||
        freexl_worksheet_dimensions(handle, &rows, &cols) != FREEXL_OK) {
        freexl_close(handle);
        wb.error = "the workbook has no readable first sheet";
        return wb;
    }
    wb.found = true;
    for (unsigned int r = 0; r < rows; ++r) {
        std::vector<std::string> fields;
        size_t used = 0;
        for (unsigned short c = 0; c < cols; ++c) {
            FreeXL_CellValue cell{};
            fields.push_back(freexl_get_cell_value(handle, r, c, &cell) == FREEXL_OK ? cellText(cell) : std::string());
            // The row ends at its last filled cell, since later readers test the row's size. Blank
            // cells before it stay, so columns don't shift: filled, blank, filled, blank gives
            // three fields.
            if (!trimBlanks(fields.back()).empty()) used = c + 1u;
        }
        if (used == 0) continue;  // an empty line of the sheet
        fields.resize(used);
        wb.rows.push_back(std::move(fields));
    }
    freexl_close(handle);
    return wb;
}

}  // namespace

bool isUsableId(std::string_view id) {
    if (!platform::isSafeOutsideName(id)) return false;
    // A blank, comma or "/" would split an engine word or a destination.
    return id.find_first_of(" ,/=!") == std::string_view::npos;
}

// Only one zero goes: "01234" becomes "1234" and "00123" becomes "0123".
std::string plantWithoutOneZero(std::string_view text) {
    std::string t = trimBlanks(text);
    if (!t.empty() && t[0] == '0') t = trimBlanks(std::string_view(t).substr(1));
    return t;
}

std::string normaliseUserId(std::string_view text) {
    std::string t = trimBlanks(text) + std::string(8, ' ');
    // The second trim is needed because the cut can end on a blank: "abcdefg hij" is cut to
    // "abcdefg " and kept as "ABCDEFG".
    return trimBlanks(upperAscii(t.substr(0, 8)));
}

std::vector<ListedUser> usersFileRows(std::string_view bytes, std::string_view currentMifal) {
    std::vector<ListedUser> rows;
    for (const std::string& raw : platform::splitLines(bytes)) {
        const std::string line = trimBlanks(raw);
        // The id takes positions 0 to 7 and the plant 9 to 13, so a shorter line has no whole
        // plant field. "ABC12345 01234" has just the 14 characters needed.
        if (line.size() < 14) continue;
        const std::string_view plantField = std::string_view(line).substr(9, 5);
        if (!samePlant(plantField, currentMifal)) continue;
        ListedUser u{plantWithoutOneZero(plantField), trimBlanks(std::string_view(line).substr(0, 8)), {}};
        if (!isUsableId(u.id)) continue;
        rows.push_back(std::move(u));
    }
    sortById(rows);
    return rows;
}

std::vector<std::vector<std::string>> workbookTextRows(std::string_view bytes) {
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : platform::splitLines(bytes)) rows.push_back(splitTabs(trimBlanks(line)));
    return rows;
}

Workbook readUsersWorkbook(const std::string& diskPath) {
    const auto bytes = platform::readFile(diskPath);
    if (!bytes) return {};
    if (bytes->size() >= 4 && bytes->compare(0, 4, "\xD0\xCF\x11\xE0") == 0) return readXls(diskPath);
    Workbook wb;
    wb.found = true;
    wb.rows = workbookTextRows(*bytes);
    return wb;
}

std::vector<ListedUser> workbookUsers(const Workbook& workbook, std::string_view currentMifal, bool zandlorMode) {
    std::vector<ListedUser> rows;
    for (const auto& row : workbook.rows) {
        if (!samePlant(field(row, 1), currentMifal)) continue;
        // Field 4 holds the active mark, and only the number 1 counts as active.
        if (zandlorMode && (row.size() < 5 || leadingNumber(field(row, 4)) != 1)) continue;
        ListedUser u{plantWithoutOneZero(field(row, 1)), trimBlanks(field(row, 0)),
                     row.size() >= 6 ? trimBlanks(field(row, 5)) : std::string()};
        if (!isUsableId(u.id)) continue;
        rows.push_back(std::move(u));
    }
    sortById(rows);
    return rows;
}

// The first matching row with a letter from A to D decides. A matching row with anything else in
// field 3 is passed over and the search goes on.
std::string workbookServerLetter(const Workbook& workbook, std::string_view currentMifal, bool byUser,
                                 std::string_view user) {
    for (const auto& row : workbook.rows) {
        if (row.size() < 5 || !samePlant(field(row, 1), currentMifal)) continue;
        if (byUser && !platform::equalsNoCase(trimBlanks(field(row, 0)), trimBlanks(user))) continue;
        const std::string letter = upperAscii(trimBlanks(field(row, 3)));
        if (letter == "A" || letter == "B" || letter == "C" || letter == "D") return letter;
    }
    return {};
}

void loadVaultListGrid(Grid& grid, const std::string& diskPath) {
    // Row 0 is kept for headings, so data starts at row 1, where vaultIdsOfPlant begins to read.
    grid.reset();
    grid.setRows(1);
    grid.setCols(2);
    const auto bytes = platform::readFile(diskPath);
    if (!bytes) return;
    for (const std::string& line : platform::splitLines(*bytes)) {
        const auto fields = splitTabs(line);
        grid.addRow({field(fields, 0), field(fields, 1)});
    }
}

long vaultIdPlant(std::string_view id) {
    const std::string padded = std::string(id) + "     ";
    // The five added blanks make position 4 readable for a short id. "1234 5" has a blank there,
    // so only "1234" is read; "12345X" gives all five digits.
    return static_cast<long>(leadingNumber(std::string_view(padded).substr(0, padded[4] == ' ' ? 4 : 5)));
}

std::vector<ListedUser> vaultIdsOfPlant(const Grid& vaultList, std::string_view currentMifal) {
    std::vector<ListedUser> rows;
    const double plant = leadingNumber(currentMifal);
    for (int r = 1; r < vaultList.rows(); ++r) {
        const std::string& id = vaultList.text(r, 1);
        if (static_cast<double>(vaultIdPlant(id)) != plant) continue;
        ListedUser u{std::string(currentMifal), trimBlanks(id), {}};
        // A blank inside a vault id is let through if the id would pass with "-" in its place. The
        // id itself is listed unchanged, blank included.
        if (!isUsableId(u.id) && !isUsableId(replaceAll(u.id, " ", "-"))) continue;
        rows.push_back(std::move(u));
    }
    sortById(rows);
    return rows;
}

}  // namespace varno::desktop
