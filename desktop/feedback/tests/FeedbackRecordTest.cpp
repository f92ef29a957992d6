// The routines that turn a raw field of the bureau's record into display
// text, the type letters of the definition files and the special-field keys.

#include "desktop/feedback/FeedbackRecord.h"
#include "desktop/feedback/tests/FeedbackFixture.h"

namespace varno::desktop::feedback::testing {
namespace {

// One field as cut from the record, its one-character type, and the CP1255 text expected on
// screen.
struct ValueCase {
    std::string raw;
    std::string type;
    std::string shown;
};

TEST(FeedbackRecordTest, FormatFieldValueByTypeLetter) {
    // The last character of a negative number carries both sign and digit: "}" is 0 and J to R are
    // 1 to 9, so "000123M" is -1234, shown as -12.34 with two decimals. A number shorter than its
    // decimals is filled with zeros: "5" becomes 0.05. In type H, "&" is alef and A to Z follow
    // it, so "Z" is tav; digits stay as they are. H drops blanks on both sides, L just those on
    // the right.
    const std::vector<ValueCase> cases = {
        // numbers with decimals: overpunched negative signs, leading zeros
        {"0001234", "2", "12.34"},
        {"000123M", "2", "-12.34"},
        {"000123}", "2", "-12.30"},
        {"5", "2", "0.05"},
        {"000123A", "2", "12.3A"}, // a positive overpunch is not read
        {"0000050}", "2", "-5.00"},
        {"00012345", "3", "12.345"},
        // integers
        {"00000", "0", "0"},
        {"0004K", "0", "-42"},
        {"  017 ", "0", "17"},
        // blank raw text of any type
        {"     ", "2", ""},
        {"", "D", ""},
        {"    ", "H", ""},
        // dates and times
        {"31122012", "D", "31/12/2012"},
        {"311212", "D", "31/12/12"},
        {"A5C1", "D", "01/12/2005"},
        {"311213", "d", "31/12/13"},
        {"122013", "M", "12/2013"},
        {"1213", "M", "12/13"},
        {"1213", "m", "12/13"},
        {"1230", "S", "12:30"},
        // texts
        {"ABC  ", "E", "ABC"},
        {" x  ", "L", " x"},
        {"Z", "H", cp("ת")},
        {" &AB ", "H", cp("אבג")},
        {"1214", "H", "1214"},
        {"  12", "X", "  12"},
    };
    for (const ValueCase& c : cases)
        EXPECT_EQ(Format_Field_Value(c.raw, c.type), c.shown) << "raw '" << c.raw << "' type " << c.type;
}

TEST(FeedbackRecordTest, FieldMaskByType) {
    // The length counts digits and not the point: type 2 with length 5 gives five nines, "999.99".
    // For S the length picks the mask, 2 for MM and 4 for HHMM. Blanks around the type are
    // ignored, a digit with no mask of its own comes back as it is, and a zero length gives an
    // empty mask.
    const std::vector<std::tuple<std::string, long long, std::string>> cases = {
        {"0", 5, "99999"},      {"2", 5, "999.99"},      {"1", 3, "99.9"},    {"4", 6, "99.9999"},
        {" 3 ", 5, "99.999"},    {"S", 2, "MM"},          {"S", 4, "HHMM"},     {"X", 4, "YYDD"},
        {"D", 8, "DDMMYYYY"},   {"d", 6, "DDMMYY"},      {"M", 6, "MMYYYY"},   {"m", 4, "MMYY"},
        {"H", 10, cp("טקסט עברי")}, {"E", 10, cp("טקסט")}, {"L", 10, cp("טקסט לועזי")},
        {"5", 3, "5"},          {"", 3, ""},             {"0", 0, ""},
    };
    for (const auto& [type, length, mask] : cases)
        EXPECT_EQ(Field_Mask(type, length), mask) << "type '" << type << "' length " << length;
}

TEST(FeedbackRecordTest, PackedAndPlacedDates) {
    // Two characters give the year and one each the month and the day, with letters going on after
    // 9: A is 10, C is 12, V is 31. A letter in the first place counts decades from 2000, so
    // "B3CV" is 2013, month 12, day 31. A month or day that is missing or cannot be read becomes
    // 99, as in "F9" and "85W*".
    const std::vector<std::pair<std::string, std::string>> packed = {
        {"9900", "99999999"}, {"B3CV", "20131231"}, {"A5C1", "20051201"},
        {"8512", "19850102"}, {"85W*", "19859999"}, {"F9", "205999" "99"},
    };
    for (const auto& [in, out] : packed)
        EXPECT_EQ(Decode_Packed_Date(in), out) << in;

    // Places: three digits of position, two of length.
    std::string record(123, ' ');
    // Works on a copy, so each case starts from a blank record of 123 characters. Positions count
    // from 1, as in the places.
    const auto with = [&record](int position, const std::string& text) {
        std::string r = record;
        r.replace(static_cast<size_t>(position - 1), text.size(), text);
        return r;
    };
    // "10806" is position 108, length 6. The same place can hold a month with a four-digit year or
    // a full date with a two-digit year, and the digits decide: in "012013" the 20 cannot be a
    // month.
    EXPECT_EQ(Format_Date_Field("10806", with(108, "012013")), "01/2013");
    EXPECT_EQ(Format_Date_Field("10806", with(108, "311213")), "31/12/13");
    EXPECT_EQ(Format_Date_Field("03208", with(32, "31122012")), "31/12/2012");
    EXPECT_EQ(Format_Date_Field("00104", with(1, "1230")), "12/30");
    // Five digits fit no date form and come back unchanged.
    EXPECT_EQ(Format_Date_Field("00105", with(1, "12301")), "12301");
    // A blank date gives eight blanks and not an empty text. The all-events export expects the
    // same in its from-date column.
    EXPECT_EQ(Format_Date_Field("05008", record), std::string(8, ' '));
    // A place past the record's end cuts what there is.
    EXPECT_EQ(Format_Date_Field("12208", with(122, "31")), "31//");
}

TEST(FeedbackRecordTest, TypeLettersOfBothSources) {
    struct Case {
        std::string code;
        long long length;
        bool fieldFile;
        char letter;
    };
    // The same code can give different letters by source and length. DD of length 4 is D in a
    // field file but d in the dictionary, and TM is Hebrew text in the dictionary but plain E in a
    // field file. For numbers the third character is the count of decimals, and "CK" without one
    // gives 0. Unknown and empty codes fall back to E.
    const std::vector<Case> cases = {
        {"NU2", 5, true, '2'}, {"N 0", 5, false, '0'}, {"CK", 3, true, '0'},   {"TH", 9, true, 'H'},
        {"DD", 8, true, 'D'},  {"DD", 4, true, 'D'},  {"DD", 4, false, 'd'},  {"D1", 6, true, 'd'},
        {"D2", 6, false, 'M'}, {"D2", 3, true, 'M'},  {"D2", 3, false, 'm'},  {"D3", 6, true, '0'},
        {"D4", 8, false, 'D'}, {"D5", 6, false, 'd'}, {"D4", 8, true, 'E'},   {"TD", 5, false, 'L'},
        {"TM", 5, false, 'H'}, {"TM", 5, true, 'E'},  {"XX", 1, true, 'E'},   {"", 1, false, 'E'},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Type_Letter(c.code, c.length, c.fieldFile), c.letter)
            << c.code << " " << c.length << (c.fieldFile ? " field file" : " dictionary");
}

TEST(FeedbackRecordTest, SpecialFieldKeys) {
    // A key is special only for certain events, so several are tried on both sides of a limit:
    // KAMUT counts at 615 but not at 616, SUGNATUN at 572 but not at 573. -1 means an ordinary
    // field. TASHLUM and THSHLUM are two separate keys, and both spellings must go on being
    // recognised.
    const std::vector<std::tuple<std::string, long long, int>> cases = {
        {"TAARICH", 100, kFromDate}, {"GMARTOKE", 999, kExpiryDate}, {"SEMEL", 1, kSymbol},
        {"TASHLUM", 413, kAmount},   {"TASHLUM", 415, -1},           {"THSHLUM", 614, kAmount},
        {"MISPTAAR", 615, kAmount},  {"KAMUT", 615, kQuantity},      {"KAMUT", 616, -1},
        {"SUM", 209, kAmount},       {"TAARIF", 210, kSymbol},       {"KUPA", 508, kSymbol},
        {"KODKUPA", 308, kSymbol},   {"SUGNATUN", 572, kSymbol},     {"SUGNATUN", 573, -1},
        {"OTHER", 214, -1},
    };
    for (const auto& [key, event, kind] : cases)
        EXPECT_EQ(Special_Field_Kind(key, event), kind) << key << " " << event;
}

} // namespace
} // namespace varno::desktop::feedback::testing
