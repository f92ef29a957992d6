/*
 * Lays out the columns of three lists and loads two of them from their files. Constant tables give
 * each column's title, width and alignment, and applyColumns() writes them into a grid. Both
 * loaders measure the file, read it into a separate grid, keep a copy if lines were dropped or the
 * load failed, and only then move the rows into the caller's grid. The program's titles and layout
 * go on after that, because the move also brings in the file's title row.
 */
#include "desktop/main/GridLayouts.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Clock.h"
#include "platform/Cp1255.h"
#include "platform/FileOps.h"
#include "platform/Paths.h"
#include "platform/TextFile.h"

namespace varno::desktop {

namespace {

// An entry's place in its table is its column number in the grid; width 0 hides the column but it
// still holds text.
struct Column {
    const char* title;  // UTF-8 here, CP1255 in the grid
    int width;          // twips
    GridAlign align;
};

constexpr int W = kColumnWidthUnit;
constexpr GridAlign L = GridAlign::Left, C = GridAlign::Center, R = GridAlign::Right;

const Column kVarno[kVarnoCols] = {
    {"", 20, C},           {"שם הקובץ", 15 * W, L},    {"מתאריך", 8 * W, C},     {"שעה", 8 * W, C},
    {"מצב", 20 * W, R},    {"גודל", 0, C},             {"גודל דחוס", 7 * W, C},  {"כמות רשומות", 6 * W, C},
    {"תאריך שיגור", 0, C}, {"שעת שיגור", 0, C},        {"הערות", 0, C}};

const Column kIn[kInCols] = {
    {"", 10, C},               {"שם הקובץ", 15 * W, L},   {"מתאריך", 10 * W, C},   {"שעה", 5 * W, C},
    {"מצב", 27 * W, R},        {"גודל הקובץ", 8 * W, C}, {"כמות רשומות", 6 * W, C}, {"גודל רשומה", 5 * W, C},
    {"תאריך הורדה", 7 * W, C}, {"שעת הורדה", 5 * W, C},   {"הערות", 20 * W, C}};

// The shorter layout takes the first kOutCols entries of this table, so columns meant only for the
// longer one must stay at the end.
const Column kOut[kOutColsSas70] = {
    {"", 20, L},
    {"שם הקובץ", 15 * W, L},
    {"שם הקובץ בורנו", 8 * W, C},
    {"מתאריך", 8 * W, C},
    {"שעה", 5 * W, C},
    {"מצב", 16 * W, R},
    {"גודל", 8 * W, C},
    {"תאריך שיגור", 8 * W, C},
    {"שעת שיגור", 5 * W, C},
    {"", 0, C},
    {"הערות", 0, C},
    {"סיפרור", 5 * W, C},
    {"תאריך קליטה", 8 * W, C},
    {"שעת קליטה", 5 * W, C},
    {"היעד של הקובץ", 15 * W, C},
    {"סכום ביקורת", 9 * W, R},
    {"קובץ  היזון חוזר", 12 * W, L},
    {"תאריך קליטה", 8 * W, C},
    {"שעת קליטה", 6 * W, C},
    {"נוספו", 5 * W, R},
    {"בוטלו", 5 * W, R},
    {"שונו", 5 * W, R},
    {"לא עדכנו המאגר בורנו", 10 * W, R}};

// Each column makes four changes, 44 for eleven columns; the update joins them into one call.
void applyColumns(Grid& grid, const Column* columns, int count) {
    GridUpdate update(grid);
    // Must come first, since the setters below ignore columns that do not exist. It also cuts
    // columns beyond count, with their contents.
    grid.setCols(count);
    for (int c = 0; c < count; ++c) {
        grid.setText(0, c, platform::utf8ToCp1255(columns[c].title));
        grid.setForeColor(0, c, kDefaultColor);
        grid.setColWidth(c, columns[c].width);
        grid.setColAlignment(c, columns[c].align);
    }
}

// Line feeds inside a control record or answer line show as blanks.
void blankLineFeedsInColumn0(Grid& grid) {
    GridUpdate update(grid);
    for (int r = 1; r < grid.rows(); ++r) {
        // Looks before copying, so an ordinary row costs one search and no change to the grid.
        if (grid.text(r, 0).find('\n') == std::string::npos) continue;
        std::string text = grid.text(r, 0);
        std::replace(text.begin(), text.end(), '\n', ' ');
        grid.setText(r, 0, std::move(text));
    }
}

// Opens without truncating, which leaves an empty file where none was, and
// gives the length.
long touchAndSize(const std::string& path) {
    const int fd = ::open(platform::diskPath(platform::Cp1255Path::fromText(path)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        // A file that can't be opened for reading and writing may still have a length to report;
        // -1 is left for when that fails too.
        struct stat st {};
        return ::stat(platform::diskPath(platform::Cp1255Path::fromText(path)).c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
    }
    struct stat st {};
    const long size = ::fstat(fd, &st) == 0 ? static_cast<long>(st.st_size) : -1;
    ::close(fd);
    return size;
}

}  // namespace

// The copy lies beside the file, named with the time to the second and ".BAD". An empty result
// means that copying failed.
std::string keepCopy(const std::string& path) {
    const std::string copy = path + "." + platform::clock().now().toString("yyyyMMdd-HHmmss").toStdString() + ".BAD";
    std::string error;
    return platform::copyFile(platform::Cp1255Path::fromText(path), platform::Cp1255Path::fromText(copy), error) ? copy : std::string{};
}

GridFitRule varnoFitRule() { return GridFitRule{VarnoCol::Name, {}}; }

// The factors 15 and 27 match the name and status widths in kIn; change them together.
GridFitRule incomingFitRule(int unit) {
    return GridFitRule{InCol::Date, {{InCol::Name, 15 * unit}, {InCol::Status, 27 * unit}}};
}

GridFitRule outgoingFitRule(int unit) {
    return GridFitRule{OutCol::Source, {{OutCol::Source, 15 * unit}}, OutCol::Status};
}

// Column 1 is the file name in all three tables, but the status is column 4 in kVarno and kIn and
// 5 in kOut, so the caller passes it.
GridFitRule fitCommandRule(int statusCol, int unit) { return GridFitRule{1, {{1, 15 * unit}}, statusCol}; }

std::string varnoFileNameTitle() { return platform::utf8ToCp1255("שם הקובץ"); }
// "SAS70" needs no conversion, as ASCII characters have the same bytes in CP1255.
std::string varnoSas70FileNameTitle() { return platform::utf8ToCp1255("שם קובץ ") + "SAS70"; }

void layoutVsVarno(Grid& grid) {
    grid.reset();
    applyColumns(grid, kVarno, kVarnoCols);
}

void layoutVsIn(Grid& grid) {
    grid.reset();
    applyColumns(grid, kIn, kInCols);
}

// Unlike the other two layouts this one does not reset the grid, so the rows stay;
// loadOutgoingList() relies on that.
void layoutVsOut(Grid& grid, bool sas70) { applyColumns(grid, kOut, sas70 ? kOutColsSas70 : kOutCols); }

SavedListLoad loadIncomingList(Grid& vsIn, const std::string& path) {
    GridUpdate update(vsIn);  // the view is told once, at the end
    SavedListLoad result;
    const long size = touchAndSize(path);
    if (size <= kEmptyListBytes) {
        result.tooShort = true;
        // An absent file has just been created empty by touchAndSize(), so a short length is
        // reported as Missing and only a negative one as Unreadable. The caller's grid is left as
        // it was.
        result.status = size < 0 ? ListFileStatus::Unreadable : ListFileStatus::Missing;
        return result;
    }
    Grid test;
    result.status = loadGridSalvaging(path, test, result.droppedLines);
    if (result.status == ListFileStatus::Loaded && test.cols() != kInCols) result.wrongColumns = true;
    // Dropped lines alone don't stop the load: the remaining rows are used, and the copy still
    // holds what was left out.
    if (!result.loaded() || result.droppedLines > 0) {
        result.keptCopy = keepCopy(path);
        if (!result.loaded()) return result;
    }
    // The caller's rows are first touched here, so the returns above leave the earlier list in
    // place.
    vsIn.assignContent(std::move(test));
    applyColumns(vsIn, kIn, kInCols);  // titles and layout are the program's
    blankLineFeedsInColumn0(vsIn);
    return result;
}

SavedListLoad loadOutgoingList(Grid& vsOut, const std::string& path, bool sas70) {
    GridUpdate update(vsOut);  // the view is told once, at the end
    SavedListLoad result;
    const long size = touchAndSize(path);
    if (size <= kEmptyListBytes) {
        result.tooShort = true;
        result.status = size < 0 ? ListFileStatus::Unreadable : ListFileStatus::Missing;
        // The early returns here still set the titles and columns, which loadIncomingList() does
        // not do.
        layoutVsOut(vsOut, sas70);
        return result;
    }
    Grid test;
    result.status = loadGridSalvaging(path, test, result.droppedLines);
    if (result.status != ListFileStatus::Loaded || result.droppedLines > 0) result.keptCopy = keepCopy(path);
    if (result.status != ListFileStatus::Loaded) {
        layoutVsOut(vsOut, sas70);
        return result;
    }
    vsOut.assignContent(std::move(test));
    blankLineFeedsInColumn0(vsOut);
    // The columns are still the file's own at this point; the layout below may cut column 15 away.
    if (vsOut.cols() > kOutCols) {
        for (int r = 1; r < vsOut.rows(); ++r) {
            const std::string& d = vsOut.cellData(r, 15);
            // The picture is worked out from the cell's data: "2" gives NotOk, and empty or other
            // text clears it.
            vsOut.setPicture(r, 15,
                             d == "1"   ? GridPicture::Ok
                             : d == "2" ? GridPicture::NotOk
                             : d == "3" ? GridPicture::Error
                                        : GridPicture::None);
        }
    }
    // Comes last so that the program's titles replace the file's. A list with more columns is cut
    // to the chosen layout, and a shorter one gains empty columns.
    layoutVsOut(vsOut, sas70);
    return result;
}

}  // namespace varno::desktop
