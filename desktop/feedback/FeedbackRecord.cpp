/*
 * Turns raw record fields into readable text. Type_Letter reduces a type code to one letter,
 * Field_Mask makes a picture from such a letter, and Format_Field_Value uses the letter to choose
 * how the raw characters are shown. Dates given by a place in the record go through
 * Format_Date_Field instead, and four-character packed dates through Decode_Packed_Date. The
 * functions keep no state between calls; the one static table, in Special_Field_Kind, is constant.
 */
#include "desktop/feedback/FeedbackRecord.h"

#include "desktop/feedback/FeedbackText.h"
#include "desktop/main/HebrewText.h"

#include <algorithm>

namespace varno::desktop::feedback {

std::string Seven_Bit_To_Dos(std::string_view text) {
    std::string out(text);
    for (char& ch : out) {
        // "&" becomes 128, "A" 129 and "C" 131. Lower case is left alone, so Format_Field_Value
        // raises the text to upper case first.
        if (ch == '&')
            ch = static_cast<char>(128);
        else if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(129 + (ch - 'A'));
    }
    return out;
}

bool isSpecialCode(std::string_view code) { return code == "  3" || code == "  5" || code == "  7"; }

char Type_Letter(std::string_view typeCode, long long length, bool fromFieldFile) {
    // Padding to three makes code[2] readable below, even for a one-letter code.
    std::string code = padRight(typeCode, 3);
    if (!fromFieldFile) {
        // The rewritten code joins the "DD" dates further down, where the length picks the long or
        // short form.
        if (code.rfind("D4", 0) == 0 || code.rfind("D5", 0) == 0)
            code = "DD" + code.substr(2);
        else if (code.rfind("TD", 0) == 0)
            return 'L';
        else if (code.rfind("TM", 0) == 0)
            return 'H';
    }
    const auto startsWith = [&code](std::string_view prefix) { return code.rfind(prefix, 0) == 0; };
    // The third character is itself the letter, so "N 2" gives '2', a number with two decimals.
    if (startsWith("N"))
        return code[2];
    if (startsWith("CK"))
        return '0';
    if (startsWith("TH"))
        return 'H';
    // The comparison and the bracket are joined before the "?" applies. Length 4 therefore gives
    // 'D' from a field file but 'd' from the dictionary.
    if (startsWith("DD") || startsWith("D0") || startsWith("D1"))
        return length == 8 || (fromFieldFile && length == 4) ? 'D' : 'd';
    if (startsWith("D2"))
        return length == 6 || (fromFieldFile && length == 3) ? 'M' : 'm';
    if (startsWith("D3"))
        return '0';
    return 'E';
}

std::string Field_Mask(std::string_view typeText, long long length) {
    const std::string type = trimBlanksTabs(typeText);
    // The clamp keeps a negative length from becoming a huge string size and caps the mask at 200
    // nines.
    const int n = static_cast<int>(std::clamp<long long>(length, 0, 200));
    const std::string nines(static_cast<size_t>(n), '9');
    if (type == "0")
        return nines;
    if (type == "1" || type == "2" || type == "3" || type == "4")
        return right(nines + "." + std::string(static_cast<size_t>(type[0] - '0'), '9'), n + 1);
    if (type == "m")
        return "MMYY";
    if (type == "M")
        return "MMYYYY";
    if (type == "d")
        return "DDMMYY";
    if (type == "D")
        return "DDMMYYYY";
    // A shorter length keeps the end of the pattern, so 2 leaves "MM".
    if (type == "S")
        return right("HHMM", n);
    if (type == "X")
        return right("MMYYDD", n);
    if (type == "H")
        return cp("טקסט עברי");
    if (type == "E")
        return cp("טקסט");
    if (type == "L")
        return cp("טקסט לועזי");
    return type;
}

namespace {

// An overpunched last character: "}" is a negative 0, "I".."R" a negative
// 0..9; the digit replaces it.
bool readOverpunch(std::string& text) {
    if (text.empty())
        return false;
    char& last = text.back();
    if (last == '}')
        last = 'I';
    if (last >= 'I' && last <= 'R') {
        last = static_cast<char>('0' + (last - 'I'));
        return true;
    }
    return false;
}

std::string dropLeadingZeros(std::string text, bool negative) {
    // Stops at the last character and before a point, so "000" gives "0" and "00.50" gives "0.50".
    while (text.size() >= 2 && text[0] == '0' && text[1] != '.')
        text.erase(0, 1);
    return negative ? "-" + text : text;
}

std::string dayMonthYear(const std::string& t) { return mid(t, 1, 2) + "/" + mid(t, 3, 2) + "/" + right(t, 2); }

} // namespace

std::string Format_Field_Value(std::string_view raw, std::string_view type) {
    // Blank input ends here for each type, so the date and time branches do not print bare
    // separators.
    if (isBlank(raw))
        return {};
    if (type == "E" || type == "L")
        return trimBlanksRight(raw);
    if (type == "H") {
        const std::string text = Seven_Bit_To_Dos(upperAscii(trimBlanksTabs(raw)));
        // Only bytes 128 to 154, the converted letters, call for reversing; a text of digits and
        // signs keeps its order.
        const bool hebrew = std::any_of(text.begin(), text.end(), [](char ch) {
            const auto c = static_cast<unsigned char>(ch);
            return c >= 128 && c <= 154;
        });
        return hebrew ? Dos_To_Logical_Hebrew(Reverse_Hebrew(text)) : text;
    }
    if (type == "0") {
        std::string text = trimBlanksTabs(raw);
        // The sign must be read before the zeros go: "0012K" becomes "00122" with a minus, then
        // "-122".
        const bool negative = readOverpunch(text);
        return dropLeadingZeros(text, negative);
    }
    if (type.size() == 1 && type[0] >= '1' && type[0] <= '5') {
        const size_t decimals = static_cast<size_t>(type[0] - '0');
        // The zeros in front guarantee enough digits for the point: "5" with type "2" ends as
        // "0.05". The raw text is not trimmed, so its last character must be the last digit.
        std::string text = std::string(16, '0') + std::string(raw);
        const bool negative = readOverpunch(text);
        text.insert(text.size() - decimals, ".");
        return dropLeadingZeros(text, negative);
    }
    if (type == "D") {
        std::string text = trimBlanksTabs(raw);
        // Four characters are a packed date: "A5CF" decodes to "20051215", is turned into
        // "15122005" and shows as "15/12/2005".
        if (text.size() == 4) {
            const std::string ymd = Decode_Packed_Date(text);
            text = ymd.substr(6, 2) + ymd.substr(4, 2) + ymd.substr(0, 4);
        }
        if (text.size() == 6)
            return dayMonthYear(text);
        return mid(text, 1, 2) + "/" + mid(text, 3, 2) + "/" + right(text, 4);
    }
    if (type == "d")
        return dayMonthYear(trimBlanksTabs(raw));
    if (type == "M" || type == "m") {
        const std::string text = trimBlanksTabs(raw);
        // An "M" field that holds only four characters is shown with a two-digit year, like "m".
        if (type == "m" || text.size() == 4)
            return mid(text, 1, 2) + "/" + right(text, 2);
        return mid(text, 1, 2) + "/" + right(text, 4);
    }
    if (type == "S")
        return mid(raw, 1, 2) + ":" + right(raw, 2);
    return std::string(raw);
}

std::string Format_Date_Field(std::string_view place, std::string_view record) {
    // For example, "01206" means six characters from position 12. A blank place gives length 0 and
    // so an empty result.
    const int position = static_cast<int>(numberValue(left(place, 3)));
    const int length = static_cast<int>(numberValue(right(place, 2)));
    const std::string field = mid(record, position, length);
    if (isBlank(field))
        return field;
    switch (length) {
    case 4:
        return mid(field, 1, 2) + "/" + mid(field, 3, 2);
    case 6:
        // No month starts with 2, so a '2' in third place begins a four-digit year: "032024" gives
        // "03/2024", while "150324" gives "15/03/24".
        if (column(field, 3) == '2')
            return mid(field, 1, 2) + "/" + mid(field, 3, 4);
        return mid(field, 1, 2) + "/" + mid(field, 3, 2) + "/" + mid(field, 5, 2);
    case 8:
        return mid(field, 1, 2) + "/" + mid(field, 3, 2) + "/" + mid(field, 5, 4);
    default:
        return field;
    }
}

std::string Decode_Packed_Date(std::string_view packedText) {
    const std::string packed = padRight(packedText, 4);
    static constexpr std::string_view kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
    std::string year = std::string("19") + packed[0] + packed[1];
    // The letters 'A' to 'F' stand for the decades from 2000 to 2050, so "A5" is 2005; other first
    // characters stay in 19xx.
    if (packed[0] >= 'A' && packed[0] <= 'F')
        year = std::string("20") + static_cast<char>('0' + (packed[0] - 'A')) + packed[1];
    const auto twoDigits = [](char ch) -> std::string {
        const size_t at = kAlphabet.find(ch);
        // A character outside the alphabet gives "99", which is no real month or day, instead of
        // failing.
        if (at == std::string_view::npos)
            return "99";
        return std::string(1, static_cast<char>('0' + at / 10)) + static_cast<char>('0' + at % 10);
    };
    const std::string result = year + twoDigits(packed[2]) + twoDigits(packed[3]);
    // Year 99 with zero month and day, packed as "9900", comes out as all nines.
    return result == "19990000" ? "99999999" : result;
}

// One entry for each event number, so the number serves as index and must stay below 1000.
SpecialFieldTable emptySpecialFieldTable() { return SpecialFieldTable(1000); }

int Special_Field_Kind(std::string_view key, long long event) {
    struct Row {
        const char* key;
        std::vector<long long> events; // empty: any event
        int kind;
    };
    static const std::vector<Row> kRows = {
        {"TAARICH", {}, kFromDate},        {"GMARTOKE", {}, kExpiryDate},    {"SEMEL", {}, kSymbol},
        {"TASHLUM", {214, 413}, kAmount},  {"THSHLUM", {614}, kAmount},      {"MISPTAAR", {615}, kAmount},
        {"KAMUT", {214, 413, 615}, kQuantity}, {"SUM", {209}, kAmount},    {"TAARIF", {210}, kSymbol},
        {"KUPA", {508}, kSymbol},          {"KODKUPA", {308}, kSymbol},      {"SUGNATUN", {572}, kSymbol},
    };
    // The key must match exactly, and the event too where the row lists events: "TASHLUM" gives
    // kAmount for 214 but -1 for 215.
    for (const Row& row : kRows)
        if (key == row.key &&
            (row.events.empty() || std::find(row.events.begin(), row.events.end(), event) != row.events.end()))
            return row.kind;
    return -1;
}

} // namespace varno::desktop::feedback
