/*
 * Selects the records of an intake report by event and status and writes them as a tab-separated
 * table and as a spreadsheet. Build_Export_Table reads the report and builds headings, record
 * lines and trailer in memory; Export_To_Spreadsheet stores the last matching record in the
 * desktop state, writes the .REP file, then converts the same cells to UTF-8 for the .xlsx and
 * opens it. Each cell carries a mark saying whether it was cut from a record, because the bytes
 * 128-154 are decoded differently there. With no matching record the run ends after the .REP file
 * and a message.
 */
#include "desktop/feedback/SpreadsheetExport.h"

#include "desktop/feedback/FeedbackText.h"
#include "desktop/feedback/SpreadsheetFile.h"
#include "desktop/main/Desktop.h"
#include "platform/Cp1255.h"
#include "platform/DialogService.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/TextFile.h"

namespace varno::desktop::feedback {

namespace {

// A place of the special-field table is used only when it has five characters.
std::string placeText(const std::string& record, const std::string& place) {
    // A place is a three-digit start and a two-digit length: "03708" means 8 characters from
    // character 37.
    if (place.size() != 5)
        return {};
    return mid(record, static_cast<int>(numberValue(place.substr(0, 3))), static_cast<int>(numberValue(place.substr(3))));
}

// Decodes a cell for the spreadsheet: CP1255, except that a cell cut from a
// record holds its Hebrew as code page 862 letters (128-154).
std::string cellUtf8(const ExportCell& cell) {
    if (!cell.fromRecord)
        return platform::cp1255ToUtf8(cell.text);
    std::string out;
    std::string run;
    for (char ch : cell.text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 128 && c <= 154) {
            // The text collected so far must go out before the letter, or the order of the cell
            // would change. What follows the last letter is added at the return.
            out += platform::cp1255ToUtf8(run);
            run.clear();
            // The 27 letters map to U+05D0-U+05EA, which take two bytes in UTF-8: 128 becomes D7
            // 90 and 154 becomes D7 AA.
            const unsigned codePoint = 0x05D0 + (c - 128);
            out += static_cast<char>(0xC0 | (codePoint >> 6));
            out += static_cast<char>(0x80 | (codePoint & 0x3F));
        } else {
            run += ch;
        }
    }
    return out + platform::cp1255ToUtf8(run);
}

std::string joinLine(const ExportLine& line) {
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        if (i)
            out += '\t';
        out += line[i].text;
    }
    return out;
}

} // namespace

std::string Render_Error_Text(std::string_view field4) {
    std::string text = trimBlanksTabs(field4);
    if (text.empty())
        return text;
    text = replaceAll(text, cp("שים לב"), "");
    text = replaceAll(text, "~1", cp(" (שגיאה) "));
    text = replaceAll(text, "~2", " (---)     ");
    text = replaceAll(text, "~3", " (*-*)     ");
    // The bare "~" goes only after "~1", "~2" and "~3" have been replaced; removed earlier, it
    // would leave their digits in the text.
    text = replaceAll(text, "~", "");
    return replaceAll(text, cp("-הודעה"), cp("הודעה"));
}

std::string Shorten_Blanks(std::string_view field2) {
    std::string text = trimBlanksTabs(field2);
    // When a pass does not look again at its own output, it halves a run of blanks: 16 become 8,
    // 4, 2 and 1, while 17 still end as two.
    for (int pass = 0; pass < 4; ++pass)
        text = replaceAll(text, "  ", " ");
    return text;
}

std::string nothingFoundText(ExportFilter filter) {
    switch (filter) {
    case ExportFilter::ErroneousOnly:
        return cp("לא נמצאו ארועים שגויים בקובץ זה");
    case ExportFilter::TakenOnly:
        return cp("לא נמצאו ארועים תקינים בקובץ זה");
    case ExportFilter::All:
        break;
    }
    return cp("לא נמצאו ארועים תקינים או שגויים בקובץ זה");
}

ExportResult Build_Export_Table(const ExportInput& in) {
    ExportResult result;
    ExportLine headings;
    const auto heading = [&headings](const char* utf8) { headings.push_back({cp(utf8), false}); };
    if (in.allEvents) {
        for (const char* h : {"סטטוס^קליטה", "תאור שגיאה / אזהרה", "קוד^עדכון", "מפעל", "מספר העובד", "שם העובד",
                              "ארוע", "סמל", "סכום", "כמות", "מתאריך", "גמר תוקף", "אסמכתא", "תוכן הארוע"})
            heading(h);
    } else {
        // The record lines below must add their cells in this same order: status, error text,
        // name, the chosen fields, the bar and the reference.
        heading("סטטוס^קליטה");
        heading("תאור שגיאה / אזהרה");
        heading("שם העובד");
        for (const FieldRow& field : in.fields)
            headings.push_back({field.name, false});
        heading("|");
        heading("-אסמכתא-");
    }
    result.lines.push_back(std::move(headings));

    const auto bytes = platform::readFile(in.reportPath);
    // An unreadable report gives no lines, so it ends like a report without matches, with written
    // at 0.
    const std::vector<std::string> lines = bytes ? platform::splitLines(*bytes) : std::vector<std::string>{};
    // While Working_Event_Code stays "800" (no field file was chosen), the
    // sub-code names the event.
    const std::string wanted = in.workingCode == "800" ? in.subCode : right(in.workingCode, 3);
    // The first line of the report is skipped as it holds no record. An empty report never enters
    // the loop.
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (upperAscii(left(line, 3)) == "FTP")
            continue;
        if (line.find('^') == std::string::npos)
            continue;
        std::vector<std::string> fields = splitCarets(line);
        // Fields 0 to 4 are the record, reference, name, status and error text. Filling up to five
        // keeps these indexes valid on a short line, whose missing status then passes only under
        // ExportFilter::All.
        fields.resize(std::max<size_t>(fields.size(), 5));
        const std::string& record = fields[0];
        // The blanks allow cuts at fixed places in a short record.
        std::string work = record + std::string(128, ' ');
        const bool family800 = left(work, 3) == "800";
        const std::string updateCode = family800 ? mid(record, 17, 1) : mid(record, 40, 1);
        if (!in.allEvents) {
            // The code compared has three characters: a line of "800" with "215" at 18-20 is
            // compared as "215", and a working code "8215" also comes down to "215" in wanted.
            std::string lineCode = left(work, 3);
            if (family800)
                lineCode = mid(work, 18, 3);
            else if (lineCode == "110")
                lineCode = mid(work, 9, 3);
            if (lineCode != wanted)
                continue;
        }
        const std::string& status = fields[3];
        if (in.filter == ExportFilter::ErroneousOnly && status != "2")
            continue;
        if (in.filter == ExportFilter::TakenOnly && status != "1")
            continue;
        // Only status "1" is shown as taken in; any other value, an empty one included, gets the
        // rejected text.
        const std::string statusText = status == "1" ? cp("נקלט") : cp("שגוי - לא נקלט");

        if (family800) {
            // Letters 224-250 move to 128-154, the range cellUtf8 decodes in cut cells, and "@"
            // becomes a blank. The event and update codes were read before this step.
            for (char& ch : work) {
                const auto c = static_cast<unsigned char>(ch);
                if (ch == '@')
                    ch = ' ';
                else if (c >= 224 && c <= 250)
                    ch = static_cast<char>(c - 224 + 128);
            }
        }
        // Each match overwrites the one before, so the last record stays. The padding makes it
        // non-empty after any match, which Export_To_Spreadsheet relies on.
        result.lastRecord = work;

        ExportLine out;
        // Use plain for CP1255 text and cut for text taken from the record. The wrong one would
        // make cellUtf8 read the bytes 128-154 in the wrong code page.
        const auto plain = [&out](std::string text) { out.push_back({std::move(text), false}); };
        const auto cut = [&out](std::string text) { out.push_back({std::move(text), true}); };
        plain(statusText);
        plain(Render_Error_Text(fields[4]));
        if (in.allEvents) {
            cut(updateCode);
            cut(mid(work, 4, 4));
            const std::string event = family800 ? "8" + mid(work, 18, 3) : left(work, 3);
            // Events below 200, such as "110", get an empty employee cell. For the "800" family
            // the test sees the four-digit event, for example 8215.
            cut(numberValue(event) >= 200 ? mid(work, 8, 9) : std::string());
            plain(Shorten_Blanks(fields[2]));
            cut(event);
            // The record's first three characters are the row number in the special-field table. A
            // number outside it falls back to five empty places, which give empty cells.
            const long long row = numberValue(left(work, 3));
            static const std::array<std::string, 5> kNone{};
            const auto& places = row >= 0 && row < static_cast<long long>(in.specialFields.size())
                                     ? in.specialFields[static_cast<size_t>(row)]
                                     : kNone;
            cut(placeText(work, places[kSymbol]));
            const auto amount = [&](const std::string& place) {
                const std::string raw = placeText(work, place);
                // The length is tested again so that a missing place stays an empty cell and does
                // not go through Format_Field_Value.
                return place.size() == 5 ? Format_Field_Value(raw, "2") : std::string();
            };
            cut(amount(places[kAmount]));
            cut(amount(places[kQuantity]));
            // The "800" family has fixed dates, at characters 37-44 and 45-52; other events take
            // theirs from the table.
            const std::string fromPlace = family800 ? "03708" : places[kFromDate];
            const std::string expiryPlace = family800 ? "04508" : places[kExpiryDate];
            cut(fromPlace.size() == 5 ? Format_Date_Field(fromPlace, work) : std::string());
            cut(expiryPlace.size() == 5 ? Format_Date_Field(expiryPlace, work) : std::string());
            plain(trimBlanksTabs(fields[1]));
            // The content starts at character 41. The padding added to work above guarantees at
            // least 128 characters, so substr cannot throw.
            cut((work + std::string(170, ' ')).substr(40));
        } else {
            plain(Shorten_Blanks(fields[2]));
            for (const FieldRow& field : in.fields) {
                const long long position = numberValue(field.position);
                const std::string raw = mid(work, static_cast<int>(position), static_cast<int>(numberValue(field.length)));
                const std::string trimmed = trimBlanksTabs(raw);
                // Under shown code 200, a text at 17 or 27 that begins with a small Latin letter
                // is stored back to front: "abc" becomes "cba". It is trimmed first so that
                // padding does not end up in front.
                if (in.shownCode == "200" && (position == 17 || position == 27) && !trimmed.empty() &&
                    trimmed[0] >= 'a' && trimmed[0] <= 'z')
                    cut(std::string(trimmed.rbegin(), trimmed.rend()));
                else
                    cut(Format_Field_Value(raw, field.type));
            }
            plain("|");
            plain(trimBlanksTabs(fields[1]));
        }
        result.lines.push_back(std::move(out));
        ++result.written;
    }

    // Without a record there is no trailer, and the .REP file then holds the heading line alone.
    if (result.written > 0) {
        result.trailer = {
            "###Mifal=" + right(in.mifal, 4),
            "###ShemMifal=" + in.hdr + " / " + in.user,
            in.allEvents ? "###ShemDoh=" + cp("תוצאות קליטה")
                         : "###ShemDoh=" + cp("תוצאות קליטת ארוע ") + in.shownCode,
            "###Month=" + in.today.toString(QStringLiteral("dd/MM/yyyy")).toStdString(),
            "###Erua=" + in.shownCode,
            "###FORECOLOR_RED=2",
        };
    }
    return result;
}

ExportResult Export_To_Spreadsheet(Desktop& desktop, const ExportInput& in) {
    ExportResult result = Build_Export_Table(in);
    // With no match the former Current_Event_Record stays. Otherwise it is set before any file is
    // written, so it holds even when writing fails.
    if (!result.lastRecord.empty())
        desktop.state.Current_Event_Record = result.lastRecord;

    std::string text;
    for (const ExportLine& line : result.lines)
        text += joinLine(line) + "\r\n";
    for (const std::string& line : result.trailer)
        text += line + "\r\n";
    result.repPath = platform::joinPath(in.repFolder, "FTP2BRUN.REP");
    // This also runs when nothing matched, so an older table does not remain as if it were the
    // result of this run.
    const bool written = platform::writeFileAtomic(result.repPath, text);
    // The pointer goes back before the outcome is looked at, so the failure return and the message
    // box below both find it reset. The callback may be empty.
    if (in.resetPointer)
        in.resetPointer();
    if (!written) {
        result.failed = true;
        result.error = "FTP2BRUN.REP could not be written: " + result.repPath;
        desktop.logQuietMessage(result.error);
        return result;
    }

    if (result.written == 0) {
        desktop.ui().message(cp("תצוגת ארועים מדוח קליטה"), nothingFoundText(in.filter),
                             platform::DialogIcon::Information, platform::DialogButtons::Ok,
                             platform::DialogAnswer::Ok);
        // Finding nothing is not a failure: failed stays false and xlsxPath stays empty.
        return result;
    }

    // The sheet: the headings (each "^" a line feed), the record lines, one
    // empty row and the trailer in column A, every cell a text cell.
    Sheet sheet;
    sheet.name = "FTP2BRUN";
    const int redColumn = 2; // the column "###FORECOLOR_RED=" names
    for (size_t r = 0; r < result.lines.size(); ++r) {
        std::vector<SheetCell> row;
        for (size_t c = 0; c < result.lines[r].size(); ++c) {
            std::string utf8 = cellUtf8(result.lines[r][c]);
            if (r == 0)
                utf8 = replaceAll(utf8, "^", "\n");
            // redColumn counts from 1, so the red cells are those at index 1, the error text. The
            // heading row is wrapped instead, because its "^" have just become line feeds.
            row.push_back({std::move(utf8), r > 0 && static_cast<int>(c) == redColumn - 1, r == 0});
        }
        sheet.rows.push_back(std::move(row));
    }
    sheet.rows.emplace_back();
    for (const std::string& line : result.trailer)
        sheet.rows.push_back({{platform::cp1255ToUtf8(line), false, false}});
    const std::string xlsx = platform::joinPath(in.repFolder, "FTP2BRUN.xlsx");
    std::string error;
    if (!writeSpreadsheet(xlsx, sheet, error)) {
        result.failed = true;
        result.error = "FTP2BRUN.xlsx could not be written: " + error;
        desktop.logQuietMessage(result.error);
        return result;
    }
    result.xlsxPath = xlsx;

    // The spreadsheet opens only where a person looks at the screen.
    if (desktop.state.No_Gui_Mode == 0 && desktop.state.Service_Mode == 0) {
        // A failed start is only logged and leaves failed unset, since both files are already in
        // place.
        const platform::ProcessResult opened = platform::startDetached("xdg-open", {xlsx});
        if (!opened.started)
            desktop.logQuietMessage("The spreadsheet " + xlsx + " could not be opened: " + opened.error);
    }
    return result;
}

} // namespace varno::desktop::feedback
