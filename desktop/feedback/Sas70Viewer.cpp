/*
 * Turns the bytes of a stored feedback copy into the summary and record table of one outgoing row.
 * Load_Sas70_View takes the selection from the current row of VsOut and reads the copy;
 * Build_Sas70_View keeps the lines whose short name and serial match, counts them by kind and
 * hands the record lines to Sas70_Record_Row. Character n of a record belongs in column
 * kSas70Columns - n, and the heading loop and the row loop must both keep to that formula. Nothing
 * is stored between calls.
 */
#include "desktop/feedback/Sas70Viewer.h"

#include "desktop/feedback/FeedbackRecord.h"
#include "desktop/feedback/FeedbackText.h"
#include "desktop/main/Desktop.h"
#include "desktop/main/GridLayouts.h"
#include "desktop/main/HebrewText.h"
#include "platform/TextFile.h"

#include <cmath>
#include <cstdlib>

namespace varno::desktop::feedback {

namespace {

// A code page 862 letter of a record cell shown as the Windows letter.
std::string cellChar(char ch) {
    // Where char is signed, the letters 128-154 would be negative and miss the range test without
    // this cast.
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 128 && c <= 154)
        return Dos_To_Logical_Hebrew(std::string(1, ch));
    return std::string(1, ch);
}

std::string hebrewName(std::string_view field) {
    return Reverse_Hebrew(Dos_To_Logical_Hebrew(Seven_Bit_To_Dos(trimBlanksTabs(upperAscii(field)))));
}

// The serial of characters 9-13 as a whole number.
long long serialOf(std::string_view text) { return roundedNumber(text, -99999, 99999); }

} // namespace

std::string sas70Caption() { return cp("עיון בקובץ היזון חוזר"); }

std::string Without_Leading_Zeros(std::string_view text) {
    std::string t = trimBlanksTabs(text);
    if (t.size() >= 2) {
        size_t zeros = 0;
        // The loop stops before the last character, so a text of zeros keeps one: "000000120"
        // gives "120" and "000000000" gives "0".
        while (zeros + 1 < t.size() && t[zeros] == '0')
            ++zeros;
        t.erase(0, zeros);
    }
    return trimBlanksTabs(t);
}

Sas70Row Sas70_Record_Row(std::string_view rawLine) {
    Sas70Row row;
    row.line = std::string(rawLine);
    row.cells[0].text = row.line;
    // The blanks let a short or empty line be cut at its fixed places; base is indexed up to
    // kRecordLength below without a length check.
    const std::string line = std::string(rawLine) + std::string(246, ' ');
    const std::string base = mid(line, 16, kRecordLength);
    // The changed record begins at character 139 of the line. When it is blank, the row shows the
    // base record alone and highlights nothing.
    const std::string changedRecord = padRight(mid(line, 139, kRecordLength), kRecordLength);
    const bool hasChanged = !isBlank(changedRecord);

    row.cells[1].text = column(line, 14) == '1' ? cp("עודכן") : cp("לא עודכן");
    switch (column(line, 15)) {
    case '1':
        row.cells[3].text = cp("ארוע שנוסף בורנו");
        break;
    case '2':
        row.cells[3].text = cp("ארוע שבוטל בורנו");
        break;
    case '3':
        row.cells[3].text = cp("ארוע ששונה בורנו");
        break;
    default:
        row.cells[3].text = cp("רשומה מקורית");
        break;
    }
    row.cells[5].text = mid(base, 4, 4);
    row.cells[7].text = Without_Leading_Zeros(mid(base, 8, 9));
    const long long code = numberValue(mid(base, 1, 3));
    // Only codes 200-699 other than 444 have their characters 17-26 and 27-33 shown as names; for
    // the rest cells 9 and 11 stay empty.
    if (code >= 200 && code < 700 && code != 444) {
        row.cells[9].text = hebrewName(mid(base, 17, 10));
        row.cells[11].text = hebrewName(mid(base, 27, 7));
    }
    row.cells[13].text = mid(base, 1, 3);
    // Character 1 lands in cell 137, character 2 in cell 136, and so on downwards. A kRecordLength
    // above 124 would reach cell 13 and overwrite the cells filled above.
    for (int n = 1; n <= kRecordLength; ++n) {
        Sas70Cell& cell = row.cells[static_cast<size_t>(kSas70Columns - n)];
        const std::string mine = cellChar(base[static_cast<size_t>(n - 1)]);
        cell.text = mine;
        if (hasChanged) {
            const std::string other = cellChar(changedRecord[static_cast<size_t>(n - 1)]);
            cell.text = mine + "\n" + other;
            cell.highlighted = mine != other;
        }
    }
    return row;
}

Sas70View Build_Sas70_View(std::string_view bytes, const Sas70Selection& sel) {
    Sas70View view;
    const char* summaryHeadings[8][2] = {
        {"שם קובץ", "היזון חוזר"},          {"שם הקובץ", "במאגר FTPOOL"},   {"מספר", "מזהה"},
        {"מספר רשומות", "שנוספו בורנו"},    {"מספר רשומות", "שבוטלו בורנו"}, {"מספר רשומות", "ששונו בורנו"},
        {"רשומות שלא עדכנו", "את מאגר הנתונים"}, {"תאריך ושעת", "קליטה בורנו"},
    };
    for (size_t i = 0; i < 8; ++i)
        view.summaryHeadings[i] = cp(summaryHeadings[i][0]) + "\n" + cp(summaryHeadings[i][1]);
    const char* headings[][3] = {{"1", "מאגר", "נתונים"}, {"3", "סוג", "רשומה"},   {"5", "מספר", "מפעל"},
                                 {"7", "מספר", "עובד"},   {"9", "שם", "משפחה"},    {"11", "שם", "פרטי"},
                                 {"13", "מספר", "ארוע"}};
    for (const auto& h : headings) {
        // The first string of each entry is its column number. The even columns between them get
        // no heading.
        const auto col = static_cast<size_t>(std::atoi(h[0]));
        view.heading0[col] = cp(h[1]);
        view.heading1[col] = cp(h[2]);
    }
    for (int n = 1; n <= kRecordLength; ++n) {
        const auto col = static_cast<size_t>(kSas70Columns - n);
        // The two heading rows form a ruler: character 120 shows "2" above "0", because only the
        // last digit of the tens count 12 is kept.
        if (n % 10 == 0)
            view.heading0[col] = std::to_string((n / 10) % 10);
        view.heading1[col] = std::to_string(n % 10);
    }

    const std::string wantedName = upperAscii(sel.shortName);
    // The sign of the selected serial is dropped for the comparison, while the summary shows the
    // number as numberValue reads it.
    const long long wantedSerial = std::llabs(numberValue(sel.serial));
    std::string intakeTime;
    for (const std::string& line : platform::splitLines(bytes)) {
        // Case does not matter for the name. Only the line's side is trimmed, so the selected name
        // has to come without outer blanks.
        if (upperAscii(trimBlanksTabs(mid(line, 1, 8))) != wantedName || serialOf(mid(line, 9, 5)) != wantedSerial)
            continue;
        const char kind = column(line, 15);
        if (kind == '1')
            ++view.added;
        else if (kind == '2')
            ++view.cancelled;
        else if (kind == '3')
            ++view.changed;
        else if (kind == '4') {
            // A line of kind 4 carries the intake time and is no record, so it leaves before the
            // notUpdated count and the rows. With several such lines the last one wins.
            intakeTime = columns(line, 35, 39) + "    " + columns(line, 25, 34);
            continue;
        }
        // This count is independent of the kind: a line with "0" at 14 and "1" at 15 raises both
        // notUpdated and added.
        if (column(line, 14) == '0')
            ++view.notUpdated;
        view.rows.push_back(Sas70_Record_Row(line));
    }
    // The order must follow summaryHeadings above, since value and heading are matched by index
    // alone.
    view.summary = {upperAscii(sel.copyName),
                    upperAscii(sel.shortName),
                    std::to_string(numberValue(sel.serial)),
                    std::to_string(view.added),
                    std::to_string(view.cancelled),
                    std::to_string(view.changed),
                    std::to_string(view.notUpdated),
                    intakeTime};
    return view;
}

Sas70View Load_Sas70_View(const Desktop& desktop) {
    const DesktopState& s = desktop.state;
    const Grid& out = s.VsOut;
    const int row = out.currentRow();
    Sas70Selection sel{out.text(row, OutCol::BureauName), out.text(row, OutCol::Serial), out.text(row, OutCol::FeedbackCopy)};
    const auto bytes = platform::readFile(Desktop::diskFolder(s.Feedback_File_Path));
    // A copy that cannot be read counts as empty text, so the caller still gets a view with its
    // headings and no error.
    return Build_Sas70_View(bytes.value_or(std::string()), sel);
}

} // namespace varno::desktop::feedback
