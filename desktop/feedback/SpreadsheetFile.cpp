/*
 * Writes one sheet of text cells as an .xlsx file. The workbook is built beside the target under
 * the added ending ".new" and renamed over it only after libxlsxwriter has closed it without an
 * error, so a failed run leaves the former file in place. On failure the reason is returned in
 * error.
 */
#include "desktop/feedback/SpreadsheetFile.h"

#include "platform/Cp1255.h"
#include "platform/Paths.h"

#include <xlsxwriter.h>

namespace varno::desktop::feedback {

bool writeSpreadsheet(const std::string& path, const Sheet& sheet, std::string& error) {
    const std::string temp = path + ".new";
    platform::removeFile(temp);
    const std::string diskTemp = platform::diskPath(platform::Cp1255Path::fromText(temp)).bytes();
    lxw_workbook* book = workbook_new(diskTemp.c_str());
    if (!book) {
        error = "cannot create " + temp;
        return false;
    }
    lxw_worksheet* ws = workbook_add_worksheet(book, sheet.name.c_str());
    worksheet_right_to_left(ws);
    lxw_format* red = workbook_add_format(book);
    format_set_font_color(red, LXW_COLOR_RED);
    lxw_format* wrap = workbook_add_format(book);
    format_set_text_wrap(wrap);
    lxw_error failure = LXW_NO_ERROR;
    for (size_t r = 0; r < sheet.rows.size() && failure == LXW_NO_ERROR; ++r) {
        for (size_t c = 0; c < sheet.rows[r].size() && failure == LXW_NO_ERROR; ++c) {
            const SheetCell& cell = sheet.rows[r][c];
            // A cell takes a single format, so red wins and a cell marked both red and wrap is not
            // wrapped.
            lxw_format* format = cell.red ? red : cell.wrap ? wrap : nullptr;
            failure = worksheet_write_string(ws, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c),
                                             cell.text.c_str(), format);
        }
    }
    // The close must also run after a failed cell, because it is what frees the workbook as well
    // as writing the file.
    const lxw_error closed = workbook_close(book);
    if (failure != LXW_NO_ERROR || closed != LXW_NO_ERROR) {
        // A cell's error is reported ahead of one from closing, as it came first.
        error = std::string("libxlsxwriter: ") + lxw_strerror(failure != LXW_NO_ERROR ? failure : closed);
        platform::removeFile(temp);
        return false;
    }
    if (!platform::renameFile(temp, path)) {
        error = "cannot replace " + path;
        platform::removeFile(temp);
        return false;
    }
    return true;
}

} // namespace varno::desktop::feedback
