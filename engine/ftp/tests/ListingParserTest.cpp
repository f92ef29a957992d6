/*
 * Reads single listing lines and whole line sequences for many server kinds and checks the entries
 * that come out. Two entry points are exercised: ParseListingLine judges one line by itself, while
 * ReceiveLine carries state between lines, such as an MVS header seen or a VMS name held for its
 * fields. The sample test loads a tab-separated table, picks a server kind for each row, feeds its
 * raw text through ReceiveLine and compares the entry with the row. Differences must agree exactly
 * with a list of accepted deviations keyed by line number. The remaining tests pin words, dates,
 * sizes and odd input with lines written in place.
 */
#include "engine/ftp/ListingParser.h"

#include "engine/ftp/TextHelpers.h"

#include "platform/TextFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

using namespace varno::ftp;

namespace {

// The moment the tests read listings at: a year without a date reads as 2025.
const QDateTime kNow(QDate(2025, 6, 15), QTime(12, 0));

// A fresh parser per call means no MVS header and no held VMS line can influence the result. A
// refused line is reported without stopping the test, so the caller then compares fields of an
// entry that was never accepted.
ListingLineResult parsed(TMFtpServerType kind, std::string_view line, const QDateTime& now = kNow) {
    ListingParser parser(now);
    ListingLineResult out;
    EXPECT_TRUE(parser.ParseListingLine(kind, line, out)) << line;
    return out;
}

// Goes through ParseListingLine, where a refusal is a plain false. ReceiveLine also gives nothing
// for a line it merely holds, so it could not tell the two apart.
bool rejected(TMFtpServerType kind, std::string_view line) {
    ListingParser parser(kNow);
    ListingLineResult out;
    return !parser.ParseListingLine(kind, line, out);
}

// What a line reads as; a field left out is not checked.
struct Fields {
    // Designated initialisers must name members in declaration order, so reordering these breaks
    // the tests that use them. A null pointer means unchecked, whereas "" demands an empty field:
    // .link = "" asserts that there is no link.
    std::optional<bool> folder = std::nullopt;
    const char* name = nullptr;
    const char* size = nullptr;
    const char* date = nullptr;
    const char* attributes = nullptr;
    const char* link = nullptr;
};

void expectFields(const ListingLineResult& read, const Fields& expected, std::string_view line) {
    // With no expectation, value_or compares the flag with itself, which passes whatever was read.
    EXPECT_EQ(read.isFolder, expected.folder.value_or(read.isFolder)) << "folder or file: " << line;
    const auto field = [line](const char* what, const std::string& got, const char* want) {
        if (want == nullptr)
            return;
        EXPECT_EQ(got, want) << what << ": " << line;
    };
    field("name", read.name, expected.name);
    field("size", read.size, expected.size);
    field("date", read.date, expected.date);
    field("attributes", read.attributes, expected.attributes);
    field("link", read.link, expected.link);
}

// Lines of a listing, each read on its own by a fresh parser.
struct Reading {
    // The line is an owned string because some callers build it at run time; the expected fields
    // are bare pointers and must outlive the table, as string literals do.
    TMFtpServerType kind;
    std::string line;
    Fields fields;
};

// Each line goes through ParseListingLine, so layouts that need an earlier line, such as MVS after
// its header or a wrapped VMS name, cannot be tested here and use ReceiveLine directly.
void expectReadings(const std::vector<Reading>& readings) {
    for (const Reading& r : readings)
        expectFields(parsed(r.kind, r.line), r.fields, r.line);
}

// ---- the sample table ---------------------------------------------------

struct SampleRow {
    // Values stay as text so that an empty column can mean "not checked". In isDir and isLink, "1"
    // means yes and any other non-empty text means no.
    int lineNumber = 0;
    std::string source, kind, context, expect, raw, name, size, isDir, isLink, linkTarget, date;
};

// Turns \t, \r, \n and \xNN into their bytes, which lets a table cell hold tabs and line breaks.
// Any other escaped character stands for itself, so a doubled backslash gives one.
std::string unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to escape and is copied as it is.
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        if (c == 't')
            out += '\t';
        else if (c == 'r')
            out += '\r';
        else if (c == 'n')
            out += '\n';
        else if (c == 'x' && i + 2 < text.size()) {
            // At this point i is on the 'x', so the digits are at i + 1 and i + 2: \xE0 becomes
            // the single byte 224. std::stoi throws if no hex digit follows, so the sample file
            // must hold real digits here.
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            // Leaves i on the second digit; the loop's own increment then moves past it.
            i += 2;
        } else
            out += c;
    }
    return out;
}

std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t'))
        fields.push_back(field);
    // getline yields no final empty field after a closing tab: "a\tb\t" gives only a and b. The
    // missing one is added here, otherwise a row whose last column is empty would come out one
    // field short and be dropped by loadSamples.
    if (!line.empty() && line.back() == '\t')
        fields.emplace_back();
    return fields;
}

// Gives nullopt when the file cannot be read, and sets from only on success. The macro must be a
// string literal, since it is joined to the path at compile time.
std::optional<std::vector<SampleRow>> loadSamples(std::string& from) {
    for (const char* path : {VARNO_SOURCE_DIR "/engine/ftp/tests/data/listing-samples.tsv"}) {
        const auto bytes = varno::platform::readFile(path);
        if (!bytes)
            continue;
        from = path;
        std::vector<SampleRow> rows;
        const auto lines = varno::platform::splitLines(*bytes);
        // Index 0 is the heading row.
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const auto f = splitTabs(lines[i]);
            // Short lines are skipped but still counted, because the row number comes from the
            // position in the file and not from the number of rows kept.
            if (f.size() < 11)
                continue;
            SampleRow row;
            row.lineNumber = static_cast<int>(i) + 1;
            row.source = f[0];
            row.kind = f[1];
            row.context = f[2];
            row.expect = f[3];
            // Only the raw line, the name and the link target are escaped in the table. The raw
            // text may hold \r\n, in which case mismatch feeds it to the parser as several lines.
            row.raw = unescape(f[4]);
            row.name = unescape(f[5]);
            row.size = f[6];
            row.isDir = f[7];
            row.isLink = f[8];
            row.linkTarget = unescape(f[9]);
            row.date = f[10];
            rows.push_back(std::move(row));
        }
        return rows;
    }
    return std::nullopt;
}

// substr shortens its count to what is there, so a text shorter than the head compares unequal
// instead of reading past its end.
bool startsWith(std::string_view text, std::string_view head) {
    return text.substr(0, head.size()) == head;
}

// The server kind a row was listed from, by its setting where it names one,
// else by the kind of its lines; nullopt for listings no kind of ours reads
// (MLSD, OS-9, VxWorks, HP NonStop, ...).
std::optional<TMFtpServerType> kindOf(const SampleRow& row) {
    // The context is tested before the row's own kind because it is more specific. Returning
    // nullopt here also keeps an HPNONSTOP row from being matched by its kind in the map below.
    const std::string& c = row.context;
    if (startsWith(c, "fz:servertype=MVS"))
        return ftpstMVS;
    if (startsWith(c, "fz:servertype=ZVM"))
        return ftpstVM;
    if (startsWith(c, "fz:servertype=HPNONSTOP"))
        return std::nullopt;
    if (startsWith(c, "cn:Unix") || startsWith(c, "cn:EnterpriseUnix") || startsWith(c, "fu:UnixParser") ||
        startsWith(c, "curl:"))
        return ftpstUNIX;
    if (startsWith(c, "cn:NT") || startsWith(c, "fu:MSParser"))
        return ftpstMSFTP;
    if (startsWith(c, "cn:OS400"))
        return ftpstAS400;
    if (startsWith(c, "cn:MVS"))
        return ftpstMVS;
    if (startsWith(c, "cn:VMS"))
        return ftpstVmsMultinet;
    if (startsWith(c, "cn:OS2"))
        return ftpstOS2;
    if (startsWith(c, "cn:Netware"))
        return ftpstNetware;
    if (startsWith(c, "cn:MacOsPeter"))
        return ftpstNetPresenz;
    static const std::map<std::string, TMFtpServerType> byKind = {
        {"unix", ftpstUNIX},    {"connect-enterprise", ftpstUNIX}, {"dos-iis", ftpstMSFTP},
        {"eplf", ftpstDefault}, {"netware", ftpstNetware},         {"macos-netpresenz", ftpstNetPresenz},
        {"os2", ftpstOS2},      {"vms", ftpstVmsMultinet},         {"as400", ftpstAS400},
        {"mvs", ftpstMVS}};
    // A kind missing from the map makes the caller skip the row without a failure; the minimum
    // count at the end of the sample test limits how many can vanish that way.
    const auto it = byKind.find(row.kind);
    if (it == byKind.end())
        return std::nullopt;
    return it->second;
}

// "dd/mm/yyyy[ hh:mm[:ss]]" as "yyyy-mm-dd[ hh:mm]".
std::string isoMinutes(const std::string& text) {
    // A text in another form is marked with "?", so it cannot equal an ISO expectation. An OS/2
    // date such as "12-30-97 12:32", stored as listed, ends up here and shows as a date
    // difference.
    if (text.size() < 10 || text[2] != '/' || text[5] != '/')
        return "?" + text;
    // Day, month and year sit at offsets 0, 3 and 6: "02/03/2025 15:13:00" becomes "2025-03-02
    // 15:13", with the seconds left out.
    std::string iso = text.substr(6, 4) + "-" + text.substr(3, 2) + "-" + text.substr(0, 2);
    if (text.size() >= 16)
        iso += " " + text.substr(11, 5);
    return iso;
}

// What differs between the row's expectation and what the parser gave ("" when
// nothing). Checked to the minute: the time rule of the block layouts keeps hh:mm.
std::string mismatch(const SampleRow& row, TMFtpServerType kind) {
    // Replays a row through ReceiveLine, as a real listing would arrive, then collects every
    // differing field into one text, so a single failure shows all that is wrong with the row.
    ListingParser parser(kNow);
    parser.Reset();
    // MVS lines give entries only after a header, and the rows carry none, so one is supplied.
    // Which of the two is sent decides whether the line is read as a member or as a data set.
    if (kind == ftpstMVS)
        parser.ReceiveLine(kind, row.kind == "mvs-member" || startsWith(row.context, "fz:servertype=MVS")
                                     ? "Name     VV.MM   Created       Changed      Size  Init   Mod   Id"
                                     : "Volume Unit    Referred Ext Used Recfm Lrecl BlkSz Dsorg Dsname");
    // The last entry wins: with a raw text of several lines, earlier ones may give nothing or only
    // be held until the next arrives.
    std::optional<ListingLineResult> result;
    std::string_view rest = row.raw;
    while (true) {
        // Without a line break, find gives npos and substr then takes all that is left, so the
        // last or only line needs no case of its own.
        const std::size_t end = rest.find("\r\n");
        if (auto r = parser.ReceiveLine(kind, rest.substr(0, end)))
            result = r;
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 2);
    }
    // Some layouts accept a line yet give an empty name, as OS/2 does for a blank line. That
    // counts as no entry.
    const bool entry = result && !result->name.empty();
    if (row.expect == "reject")
        return entry ? "accepted as '" + result->name + "'" : "";
    if (!entry)
        return "no entry";
    std::string diff;
    const ListingLineResult& r = *result;
    // The receiver drops one trailing "/" and, for VMS, the ";version".
    std::string name = r.name;
    // The length test keeps the name "/" from becoming empty.
    if (name.size() > 1 && name.back() == '/')
        name.pop_back();
    // With no semicolon, find gives npos and bare is the whole name. For "A.B;1" the row may
    // expect either "A.B;1" or "A.B".
    const std::string bare = name.substr(0, name.find(';'));
    if (!row.name.empty() && row.name != name && row.name != bare)
        diff += " name '" + r.name + "'";
    std::string digits;
    for (const char c : r.size)
        if (c >= '0' && c <= '9')
            digits += c;
    // An expected size of -1 means unknown and is not checked. A fraction in the expectation is
    // cut at its point, while the parsed size is reduced to its digits, so "1,234" compares as
    // "1234".
    if (!row.size.empty() && row.size != "-1" && row.size.substr(0, row.size.find('.')) != digits)
        diff += " size '" + r.size + "'";
    if (!row.isDir.empty() && (row.isDir == "1") != r.isFolder)
        diff += std::string(" folder ") + (r.isFolder ? "1" : "0");
    // "-> docs/notes.txt" is compared as "docs/notes.txt". A link without the arrow, such as an
    // EPLF identifier, is compared as it is.
    const std::string target = r.link.starts_with("->") ? trimBlanks(r.link.substr(2)) : r.link;
    // Whether there is a link at all is settled first; the target is compared only when that
    // agrees, so one wrong link is not reported twice.
    if (!row.isLink.empty() && (row.isLink == "1") != !r.link.empty())
        diff += " link '" + r.link + "'";
    else if (!row.linkTarget.empty() && row.linkTarget != target)
        diff += " link '" + r.link + "'";
    if (!row.date.empty()) {
        std::string expected = row.date.substr(0, 16);
        std::string got = isoMinutes(r.date);
        // A star in place of the year leaves the year unchecked: a parsed "2025-03-02 15:13"
        // becomes "*-03-02 15:13", and is then cut to the length of the expectation.
        if (startsWith(expected, "*-"))
            got = got.size() >= 4 ? "*" + got.substr(4) : got;
        got = got.substr(0, expected.size()); // an expectation without a time checks the day
        if (expected != got)
            diff += " date '" + r.date + "'";
    }
    return diff;
}

// Rows where the expectation (written for other clients' parsers) and this
// system's listing rules part ways. The rules hold; each group says which.
struct Deviation {
    // Shown to nobody while the rows behave; it records which parsing rule accounts for the group,
    // so a new line number belongs under the rule that really explains its difference.
    const char* rule;
    std::vector<int> lines; // line numbers in the sample file
};

// Kept exact in both directions by the sample test: an unlisted difference fails, and so does a
// listed row that has come to match. A change to the parser may therefore need numbers added or
// dropped here.
const std::vector<Deviation> kDeviations = {
    {"Unix form: the size is word 4 (3 after a rights column or a long attribute word); a line "
     "without a group, with a blank inside owner or group, or with blanks before the name shifts "
     "size, date and name",
     {4, 14, 37, 48, 49, 55, 73, 274, 294, 300, 307, 308, 310, 313, 318, 349, 350, 351, 352}},
    {"Unix form: only a month name, a day and a time or year make a date; any other date form gives "
     "the fallback date (a two-word date also shifts the name)",
     {3, 6, 7, 8, 29, 31, 32, 33, 34, 35, 36, 54, 56, 61, 87, 89, 311}},
    {"sizes are the listed text; the list keeps its digits", {9}},
    {"Unix form: the first character alone decides (-, f, d, l); a bad date, time, size or "
     "attribute word falls back instead of rejecting the line",
     {133, 240, 241, 242, 259, 260, 261, 262, 264, 267, 277, 278,
      297, 298, 361, 362, 363, 364, 365, 366, 367, 368, 371}},
    {"links: the link is the text from \"->\" on; a link whose target has no file-like marker is a folder",
     {275, 384, 388}},
    {"EPLF: the identifier fact goes to the link", {15, 16}},
    {"DOS form: the name begins in column 40 and the date is mm-dd-yy",
     {19, 20, 174, 181, 182, 185, 187, 188, 353, 354, 355, 357, 358, 359, 376, 377, 378}},
    {"OS/2: the date is stored as listed and the name follows word 4 of the line as sent; no line is "
     "rejected",
     {25, 26, 27, 28, 198, 199, 200, 201, 202, 203, 204, 205, 218, 219}},
    {"VMS: blocks, date, time, owner and protection in that order; a month word that is no month is "
     "January; a .DIR name loses its extension; no line is rejected",
     {40, 41, 44, 45, 58, 319, 320, 321, 322, 323, 324, 325, 345, 346}},
    {"MVS: a data set's size is its BlkSz and a member's is blocks x 512; only whole data-set and member "
     "lines after their header give entries",
     {62, 65, 66, 68, 69, 70, 71, 75, 84, 85, 106, 110, 111, 112, 119, 120, 121, 122, 123, 124}},
    {"VM: the size is word 3 and the date follows the month-name rule", {72}},
    {"AS/400: the name is the rest of the line; a date without - or / or a bad time falls back instead "
     "of rejecting the line",
     {57, 224, 225, 227, 236, 237, 254}},
};

// Only whether the result is null matters to the caller. A number listed in two groups would give
// the rule of the first.
const char* knownDeviation(int line) {
    for (const auto& d : kDeviations)
        for (const int l : d.lines)
            if (l == line)
                return d.rule;
    return nullptr;
}

} // namespace

// ---- samples ------------------------------------------------------------

TEST(ListingSamples, EveryRowOfAKindWeReadMatchesOrIsAKnownDeviation) {
    std::string from;
    const auto rows = loadSamples(from);
    if (!rows)
        FAIL() << "cannot read engine/ftp/tests/data/listing-samples.tsv";
    // Guards against a truncated or wrongly split sample file, with which the loop below would
    // pass having checked almost nothing.
    ASSERT_GT(rows->size(), 300u) << from;
    int checked = 0;
    int deviating = 0;
    for (const auto& row : *rows) {
        const auto kind = kindOf(row);
        if (!kind)
            continue;
        ++checked;
        // Four outcomes follow: a match that is not listed passes, a match that is listed fails, a
        // listed difference is counted, and an unlisted one fails with the details.
        const std::string diff = mismatch(row, *kind);
        const char* known = knownDeviation(row.lineNumber);
        if (diff.empty())
            EXPECT_EQ(known, nullptr)
                << "line " << row.lineNumber << " now matches: drop it from kDeviations";
        else if (known)
            ++deviating;
        else
            ADD_FAILURE() << "line " << row.lineNumber << " [" << row.raw << "]:" << diff;
    }
    // Counts only rows that were given a kind, so a slip in kindOf that silently skips many rows
    // is caught here.
    EXPECT_GT(checked, 350);
    std::cout << checked << " rows checked, " << deviating << " known deviations, from " << from << "\n";
}

// ---- word helpers -------------------------------------------------------

TEST(ListingWords, Table) {
    // Words count from 0 and a run of blanks is one separator. A line that opens with a blank has
    // an empty word 0, which pushes its first visible word to number 1.
    EXPECT_EQ(ListingWord("a  b   c ", 2), "c");
    EXPECT_EQ(ListingWord("a b c", 1), "b");
    EXPECT_EQ(ListingWord("a b c", 2), ""); // the last word counts only with blanks after it
    EXPECT_EQ(ListingWord(" a b", 0), "");
    EXPECT_EQ(ListingWord(" a b", 1), "a");
    EXPECT_EQ(ListingWord("a", 5), "");

    // The one-pass split finds every word the word-by-word look-up finds.
    for (const std::string_view line :
         {"a  b   c ", "a b c", " a b", "a", "", " ", "   ", "a ", "-rw-r--r--    1 0   0   12 Dec 14 17:18 x y ",
          "-rw-r--r-- 1 0 0 12 Dec 14 17:18 name", "  lead  and  trail  ", "a b c d e f g h i j k l m n o "}) {
        // The split keeps at most 8 words. Asking for numbers 8 and 9 checks that words beyond the
        // limit read as empty, even on the line of fifteen letters where the look-up would find
        // them.
        const ListingWords words(line, 8);
        for (int n = 0; n < 10; ++n)
            EXPECT_EQ(words.word(n), n < 8 ? ListingWordView(line, n) : std::string_view()) << line << " " << n;
    }

    // The blanks after the counted word are dropped and those inside the rest are kept. An arrow
    // ends the text, which is how a link's name is separated from its target.
    EXPECT_EQ(TextAfterWord("a b  c d e", 1), "c d e");
    EXPECT_EQ(TextAfterWord("x 1 Jan 2 10:00 my file -> target", 4), "my file");
    EXPECT_EQ(TextAfterWord("a b", 3), "");

    EXPECT_EQ(LinkText("n -> /t"), "-> /t");
    EXPECT_EQ(LinkText("no link"), "");

    // Unlike ListingWord, PopWord returns a last word that has no blank after it. It shortens the
    // string it is given, so repeated calls walk through the words until both come back empty.
    std::string text = "one  two ";
    EXPECT_EQ(PopWord(text), "one");
    EXPECT_EQ(text, "two");
    EXPECT_EQ(PopWord(text), "two");
    EXPECT_EQ(text, "");
    EXPECT_EQ(PopWord(text), "");

    // Case is ignored, and a shortened name takes the first month that fits: "MA" is March before
    // May, "JU" June before July. 0 means no month, so callers must test for it before using the
    // number.
    EXPECT_EQ(MonthIndex("JAN"), 1);
    EXPECT_EQ(MonthIndex("Jan"), 1);
    EXPECT_EQ(MonthIndex("january"), 1);
    EXPECT_EQ(MonthIndex("MA"), 3);
    EXPECT_EQ(MonthIndex("JU"), 6);
    EXPECT_EQ(MonthIndex("Dec"), 12);
    EXPECT_EQ(MonthIndex(""), 0);
    EXPECT_EQ(MonthIndex("Jam"), 0);
}

// ---- Unix and DOS -------------------------------------------------------

TEST(UnixListing, FolderFileAndLinkLines) {
    // The two link lines differ in nothing that tells a folder from a file except the target:
    // "docs/notes.txt" looks like a file, "usr/bin" does not and is read as a folder.
    expectReadings({
        {ftpstUNIX,
         "drwxr-xr-x   2 user     group         512 Mar  2 15:13 my dir",
         {.folder = true,
          .name = "my dir",
          .size = "512",
          .date = "02/03/2025 15:13:00",
          .attributes = "drwxr-xr-x",
          .link = ""}},
        {ftpstDefault,
         "-rw-r--r--   1 root     root       111325 Apr 27  2001 a.tar.gz",
         {.folder = false, .name = "a.tar.gz", .date = "27/04/2001"}},
        {ftpstUNIX,
         "lrwxrwxrwx   1 u g   7 Jan 25 00:17 notes -> docs/notes.txt",
         {.folder = false, .name = "notes", .link = "-> docs/notes.txt"}},
        {ftpstUNIX,
         "lrwxrwxrwx   1 u g   7 Jan 25 00:17 bin -> usr/bin",
         {.folder = true, .link = "-> usr/bin"}},
    });

    // A summary line, an empty line, a device entry starting with 'c', and an attribute word with
    // nothing after it must all give no entry.
    EXPECT_TRUE(rejected(ftpstUNIX, "total 1234"));
    EXPECT_TRUE(rejected(ftpstUNIX, ""));
    EXPECT_TRUE(rejected(ftpstUNIX, "crw-r--r--   1 ftp nogroup 83853 Jan 22  2001 tty"));
    EXPECT_TRUE(rejected(ftpstUNIX, "-rw-r--r--"));
}

TEST(UnixListing, SizeColumnByKind) {
    struct Case {
        TMFtpServerType kind;
        const char* line;
        const char* size;
        const char* name;
    };
    // Counting words from 0, the size is word 3 after a bracketed rights column or when the group
    // is absent, and word 4 when the group is there. NetTerm has it in word 2; NetPresenz in word
    // 2 for a folder but word 3 for a file, after two other numbers.
    const Case cases[] = {
        {ftpstUNIX, "d [RWCEAFMS] rwinston 512 Nov 24  2005 Favorites", "512", "Favorites"},
        {ftpstUNIX, "-rwxrwxrwt+ 1 owner 1234 Jan  5  2001 f.txt", "1234", "f.txt"},
        {ftpstUNIX, "-rwxrwxrwx+ 1 owner group 1234 Jan  5  2001 f.txt", "1234", "f.txt"},
        {ftpstNetTerm, "-rw-rw-rw-   1 4590 Jun 10  2001 file.zip", "4590", "file.zip"},
        {ftpstNetware, "- [R----F--] rhesus 214059 Oct 20  2001 n.doc", "214059", "n.doc"},
        {ftpstNetPresenz, "drwxrwxr-x               folder        2 May 10  1996 d", "2", "d"},
        {ftpstNetPresenz, "-------r--         326  1391972  1392298 Nov 22  1995 f", "1392298", "f"},
    };
    for (const auto& c : cases)
        expectFields(parsed(c.kind, c.line), {.name = c.name, .size = c.size}, c.line);
}

TEST(UnixListing, DatesWithoutAYear) {
    struct Case {
        QDateTime now;
        const char* when;
        const char* date;
    };
    const QDateTime newYear(QDate(2025, 1, 1), QTime(0, 30));
    // The moment of reading is part of each case because it decides the year. From 15 June 12:00,
    // "Jun 18 10:00" lies 2 days and 22 hours ahead, past the two-day limit, so it goes to 2024.
    const Case cases[] = {
        {newYear, "Dec 31 23:59", "31/12/2024 23:59:00"}, // would lie ahead: last year
        {kNow, "Jun 16 10:00", "16/06/2025 10:00:00"},    // up to two days ahead is this year
        {kNow, "Jun 18 10:00", "18/06/2024 10:00:00"},
        {kNow, "Feb  1  8:00", "01/02/2025 08:00:00"}, // hour without its leading zero
        {kNow, "Apr  8  1994", "08/04/1994"},
        {kNow, "Apr  8  24:00", "01/01/1980"}, // no such time: the fallback date
        {kNow, "Feb 30  2001", "01/01/1980"},
        {kNow, "jun 16 10:00", "16/06/2025 10:00:00"},
        {kNow, "JUN 16 10:00", "16/06/2025 10:00:00"},
    };
    for (const auto& c : cases) {
        const std::string line = std::string("-rw-r--r--   1 u g 5 ") + c.when + " f";
        EXPECT_EQ(parsed(ftpstUNIX, line, c.now).date, c.date) << c.when;
    }
}

// One parser reads a whole listing: a date text it has worked out for one
// line serves the next lines with the same words, never a line with other
// words or a listing read at another moment.
TEST(UnixListing, OneParserAcrossLinesAndListings) {
    ListingParser parser(kNow);
    // Captures the parser by reference, so all the calls below share whatever it remembers from
    // earlier lines.
    const auto date = [&parser](const char* when) {
        ListingLineResult out;
        EXPECT_TRUE(parser.ParseListingLine(ftpstUNIX, std::string("-rw-r--r--   1 u g 5 ") + when + " f", out));
        return out.date;
    };
    EXPECT_EQ(date("Jun 16 10:00"), "16/06/2025 10:00:00");
    EXPECT_EQ(date("Jun 16 10:00"), "16/06/2025 10:00:00");
    EXPECT_EQ(date("Jun 18 10:00"), "18/06/2024 10:00:00");
    EXPECT_EQ(date("Jun 16 10:00"), "16/06/2025 10:00:00");
    // A time that cannot be read gives the fallback date for this line only; the next line must be
    // worked out from its own words.
    EXPECT_EQ(date("Apr  8  24:00"), "01/01/1980");
    EXPECT_EQ(date("Apr  8  1994"), "08/04/1994");
    // The same words gave 2024 a few lines above. From the new moment they lie only 22 hours
    // ahead, so a remembered date text must not survive setNow.
    parser.setNow(QDateTime(QDate(2025, 6, 17), QTime(12, 0)));
    EXPECT_EQ(date("Jun 18 10:00"), "18/06/2025 10:00:00"); // within two days now
}

TEST(DosListing, FolderFileAndTwelveHourTimes) {
    // Dates are month first. 12:09PM stays 12:09, 03:47PM becomes 15:47 and 12:08AM becomes 00:08.
    // An impossible month gives the fallback date without any time, though the line is still
    // accepted.
    expectReadings({
        {ftpstMSFTP,
         "04-27-00  12:09PM       <DIR>          licensed",
         {.folder = true, .name = "licensed", .size = "0", .date = "27/04/2000 12:09:00", .attributes = "d"}},
        {ftpstMSFTP,
         "04-06-00  03:47PM                  589 read me.htm",
         {.folder = false,
          .name = "read me.htm",
          .size = "589",
          .date = "06/04/2000 15:47:00",
          .attributes = "-"}},
        {ftpstMSFTP, "05-22-97  12:08AM                  828 AUTOEXEC.BAK", {.date = "22/05/1997 00:08:00"}},
        {ftpstMSFTP, "10-19-2012  03:13PM       <DIR>          X", {.date = "19/10/2012 15:13:00"}},
        {ftpstMSFTP, "13-45-00  03:13PM       <DIR>          X", {.date = "01/01/1980"}},
    });
}

// ---- EPLF ---------------------------------------------------------------

TEST(EplfListing, Facts) {
    // The leading plus marks this form whichever server kind is set. The m fact counts seconds
    // from 1970 in UTC: 825718503 is 1 March 1996 22:15:03, with no shift to local time. Without a
    // tab, the name follows the last comma.
    expectReadings({
        {ftpstUNIX,
         "+r,s280,\tdjb.html",
         {.folder = false, .name = "djb.html", .size = "280", .date = "01/01/1980"}},
        {ftpstVmsUcx,
         "+i8388621.48594,m825718503,r,s280,\tdjb.html",
         {.date = "01/03/1996 22:15:03", .link = "8388621.48594"}},
        {ftpstUNIX, "+i8388621.50690,m824255907,/,\tpub", {.folder = true, .size = "0"}},
        // The facts end at the tab, so a name keeps its commas.
        {ftpstUNIX, "+r,s10,\tfile,v2.txt", {.name = "file,v2.txt"}},
        {ftpstUNIX, "+i1,m9,up755\tnote.txt", {.name = "note.txt"}},
        {ftpstUNIX, "+r,s5,name", {.name = "name"}},
        {ftpstUNIX, "+r,mNaN,\tx", {.date = "01/01/1980"}},
    });
    // A name of blanks alone is no name, so the line is refused.
    EXPECT_TRUE(rejected(ftpstUNIX, "+r,s5,\t  "));
}

// ---- VMS ----------------------------------------------------------------

TEST(VmsListing, LongNameIsJoinedWithItsFields) {
    ListingParser parser(kNow);
    parser.Reset();
    EXPECT_FALSE(parser.ReceiveLine(ftpstVmsUcx, "Directory USER1:[TEMP]"));
    EXPECT_FALSE(parser.ReceiveLine(ftpstVmsUcx, ""));
    // A name without its fields is held, not refused; nothing comes back until the next line
    // completes it.
    EXPECT_FALSE(parser.ReceiveLine(ftpstVmsUcx, "UCX$REXECD_STARTUP.LOG;1098"));
    const auto joined = parser.ReceiveLine(
        ftpstVmsUcx,
        "                         4/15         24-FEB-2003 13:17:24  [POSTWARE,LP]    (RWED,RWED,RE,)");
    // ASSERT rather than EXPECT, because the next statement dereferences the optional and must not
    // run when it is empty.
    ASSERT_TRUE(joined);
    // Size is the first block number times 512: 4/15 gives 2048. Seconds are dropped to 00. The
    // first three protection groups become the three triplets, so RWED, RWED, RE reads as rwx,
    // rwx, r-x, and the empty fourth does not show.
    expectFields(*joined,
                 {.name = "UCX$REXECD_STARTUP.LOG;1098",
                  .size = "2048",
                  .date = "24/02/2003 13:17:00",
                  .attributes = "-rwxrwxr-x"},
                 "the joined line");

    // A short line that carries its fields is read at once, not held.
    const auto whole = parser.ReceiveLine(ftpstVmsUcx, "37-vms-file;1       155   2-JUL-2003 10:30:13.64");
    ASSERT_TRUE(whole);
    // 155 blocks of 512 bytes are 79360.
    expectFields(*whole, {.name = "37-vms-file;1", .size = "79360"}, "the short line");
    EXPECT_FALSE(parser.ReceiveLine(ftpstVmsUcx, "Total of 2 files, 19/30 blocks."));
}

TEST(VmsListing, FolderAndProtection) {
    // The .DIR extension makes the entry a folder and is taken out of the name, while the version
    // stays: DATA.DIR;1 becomes DATA;1. The last case gives each group a single right to show
    // which triplet it lands in.
    expectReadings({
        {ftpstVmsMultinet,
         "DATA.DIR;1   1/9   2-JUN-1998 07:32:04  [GROUP,OWNER]    (RWED,RWED,RE,)",
         {.folder = true,
          .name = "DATA;1",
          .size = "512",
          .date = "02/06/1998 07:32:00",
          .attributes = "drwxrwxr-x"}},
        {ftpstVmsMultinet, "A.B;1 1 1-JUL-1998 12:45:27PM [G,O] (R,W,E,)", {.date = "01/07/1998 12:45:00"}},
        {ftpstVmsMultinet, "A.B;1 1 1-JUL-1998 08:43:20 [G,O] (R,W,E,)", {.attributes = "-r---w---x"}},
    });
    // A line needs both a ;version and fields. ParseListingLine refuses the bare name that
    // ReceiveLine would hold for the next line.
    EXPECT_TRUE(rejected(ftpstVmsMultinet, "NO-VERSION.TXT 1 1-JUL-1998 08:43:20"));
    EXPECT_TRUE(rejected(ftpstVmsMultinet, "A.B;1"));
}

// ---- MVS ----------------------------------------------------------------

TEST(MvsListing, DataSetsAfterTheirHeader) {
    ListingParser parser(kNow);
    const char* dataSet =
        "SAVE00 3390   2004/06/23  1    1  FB     128  6144  PS    INCOMING.RPTBM023.D061704";
    // Before a header, even a well-formed data-set line gives nothing; the same text is accepted
    // once the header has been seen.
    EXPECT_FALSE(parser.ReceiveLine(ftpstMVS, dataSet)); // no header yet
    EXPECT_FALSE(
        parser.ReceiveLine(ftpstMVS, "Volume Unit    Referred Ext Used Recfm Lrecl BlkSz Dsorg Dsname"));
    EXPECT_EQ(parser.mvsHeaderMode(), 1);
    const auto file = parser.ReceiveLine(ftpstMVS, dataSet);
    ASSERT_TRUE(file);
    // The size is the BlkSz column, 6144, and a date listed without a time is stored with
    // 01:00:00.
    expectFields(*file,
                 {.folder = false,
                  .name = "INCOMING.RPTBM023.D061704",
                  .size = "6144",
                  .date = "23/06/2004 01:00:00",
                  .attributes = "----------"},
                 dataSet);

    const auto pds =
        parser.ReceiveLine(ftpstMVS, "SAVE02 3390   2004/06/23  1    1  FB     128  6144  PO-E  LIB.X");
    ASSERT_TRUE(pds);
    // The Dsorg column decides the type: PS above is a file, PO-E here is a folder.
    expectFields(*pds, {.folder = true, .attributes = "d---------"}, "the partitioned data set");
    EXPECT_FALSE(
        parser.ReceiveLine(ftpstMVS, "Migrated                                                  NAME"));
    EXPECT_FALSE(parser.ReceiveLine(ftpstMVS, "error: no such data set"));

    // Reset forgets the header, so a parser reused for another listing must see a new one before
    // it gives data sets again.
    parser.Reset();
    EXPECT_EQ(parser.mvsHeaderMode(), 0);
    EXPECT_FALSE(parser.ReceiveLine(ftpstMVS, dataSet));
}

TEST(MvsListing, MembersAfterTheirHeader) {
    ListingParser parser(kNow);
    EXPECT_FALSE(
        parser.ReceiveLine(ftpstMVS, "Name     VV.MM   Created       Changed      Size  Init   Mod   Id"));
    EXPECT_EQ(parser.mvsHeaderMode(), 2);
    const auto member =
        parser.ReceiveLine(ftpstMVS, "SAVE03    01.03 2002/09/12 2002/10/11 09:37    11    11     0 KIL001");
    ASSERT_TRUE(member);
    // 11 blocks of 512 bytes are 5632. The date is the second one on the line, when the member was
    // changed, not when it was created.
    expectFields(*member, {.name = "SAVE03", .size = "5632", .date = "11/10/2002 09:37:00"}, "the member");

    const auto bare = parser.ReceiveLine(ftpstMVS, "SAVE04                                          ");
    ASSERT_TRUE(bare);
    // A member with a name and no statistics is still an entry, with size 0 and a fixed date of
    // 1900 in place of the 1980 fallback used by other layouts.
    expectFields(*bare, {.size = "0", .date = "01/01/1900 01:00:00"}, "the bare member");

    const auto versioned =
        parser.ReceiveLine(ftpstMVS, "ABC;2     01.03 2002/09/12 2002/10/11 09:37     1     1     0 X");
    ASSERT_TRUE(versioned);
    EXPECT_EQ(versioned->name, "ABC");
}

// A member's block count whose bytes do not fit a 64-bit count: the line is
// marked, never multiplied past the end (the receiver skips it).
TEST(MvsListing, AMemberOfMoreBlocksThanBytesCanCountIsMarked) {
    struct Case {
        const char* blocks;
        bool fits;
        const char* size;
    };
    // 195312500000000 x 512 is exactly 100000000000000000 and fits. 18014398509481984 is 2 to the
    // power 54, so times 512 it is 2 to the power 63, one more than a signed 64-bit number holds.
    // Negative counts are marked too.
    const Case cases[] = {
        {"11", true, "5632"},
        {"195312500000000", true, "100000000000000000"},
        {"18014398509481984", false, "0"},
        {"999999999999999999", false, "0"},
        {"-1", false, "0"},
        {"-999999999999999999", false, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blocks);
        ListingParser parser(kNow);
        parser.ReceiveLine(ftpstMVS, "Name     VV.MM   Created       Changed      Size  Init   Mod   Id");
        const auto member = parser.ReceiveLine(
            ftpstMVS, std::string("SAVE03    01.03 2002/09/12 2002/10/11 09:37 ") + c.blocks + "    11     0 KIL001");
        // The entry is still delivered, with size "0" and the mark set, so whoever receives it
        // must look at sizeDoesNotFit before using the size.
        ASSERT_TRUE(member);
        EXPECT_EQ(member->sizeDoesNotFit, !c.fits);
        EXPECT_EQ(member->size, c.size);
    }
}

// ---- AS/400 -------------------------------------------------------------

TEST(As400Listing, ObjectsUnixAndDosLines) {
    // Day comes first unless that makes the month impossible: 04/03/18 is 4 March, but 02/23/00 is
    // turned into 23 February. A member without size and date gets 0 and a fixed date of 1900. The
    // slash after a folder name is kept here.
    expectReadings({
        // Day and month swapped when the month is impossible.
        {ftpstAS400,
         "QSYS            77824 02/23/00 15:09:55 *DIR 44-ibm-as400 dir/",
         {.folder = true,
          .name = "44-ibm-as400 dir/",
          .size = "77824",
          .date = "23/02/2000 15:09:00",
          .attributes = "d---------"}},
        {ftpstAS400,
         "PEP              4019 04/03/18 18:58:16 *STMF      einladung.zip",
         {.folder = false, .date = "04/03/2018 18:58:00"}},
        {ftpstAS400,
         "QPGMR                                   *MEM       RPGUNITC1.FILE/X.MBR",
         {.name = "RPGUNITC1.FILE/X.MBR", .size = "0", .date = "01/01/1900 01:01:00"}},
    });

    // The object type must start with a star and be one the parser knows; otherwise the line gives
    // no entry.
    EXPECT_TRUE(rejected(ftpstAS400, "PEP              4019 04/03/18 18:58:16 *XYZ      x"));
    EXPECT_TRUE(rejected(ftpstAS400, "PEP              4019 04/03/18 18:58:16 STMF      x"));

    // This kind also takes Unix and DOS lines. In the DOS form the month comes first, so 12-05-96
    // is 5 December, unlike the object lines above.
    expectReadings({
        {ftpstAS400,
         "d---rwxr-x   2 PEP      0          45056 Mar 24 14:06 dir1",
         {.folder = true, .name = "dir1", .size = "45056", .date = "24/03/2025 14:06:00"}},
        {ftpstAS400,
         "12-05-96  05:03PM       <DIR>          absoft2",
         {.folder = true, .name = "absoft2", .date = "05/12/1996 17:03:00"}},
    });
}

// ---- the other kinds ----------------------------------------------------

TEST(OtherKinds, Os2) {
    // The date keeps its listed form, with the run of blanks before the time reduced to one. Even
    // a blank line is accepted, with an empty name, so a caller has to check the name.
    expectReadings({
        {ftpstOS2,
         "     0           DIR   12-30-97   12:32  jbrekke",
         {.folder = true, .name = "jbrekke", .date = "12-30-97 12:32"}},
        {ftpstOS2,
         " 33280      A          02-09-97   13:49  OS2 LDR",
         {.folder = false, .name = "OS2 LDR", .size = "33280"}},
        {ftpstOS2, "    ", {.name = ""}},
    });
}

TEST(OtherKinds, VmVmVpsHp3000AndChameleon) {
    // Builds a fixed-column line with the code at offset 15 and the name at offset 61. resize also
    // cuts, so a head longer than 15 characters would lose its end.
    const auto hpLine = [](std::string_view head, std::string_view code, std::string_view name) {
        std::string line(head);
        line.resize(15, ' ');
        line += code;
        line.resize(61, ' ');
        return line + std::string(name);
    };
    // The HP3000 lines carry no date and get the day of kNow. Their code column tells a file
    // ("FA") from a folder (blank). VM joins the first two words with a dot, and Chameleon drops
    // the backslash that closes a folder name.
    expectReadings({
        {ftpstVM,
         "PROFILE  EXEC     V         80         22          1 Jun 10 x",
         {.folder = false, .name = "PROFILE.EXEC", .size = "80"}},
        {ftpstVMVPS, "A NAME 1200 x x x 12 Jun x", {.name = ".NAME"}},
        {ftpstHP3000,
         hpLine("   A B C 4096", "FA ", "DATAFILE"),
         {.folder = false, .name = "DATAFILE", .size = "4096", .date = "15/06/2025"}},
        {ftpstHP3000, hpLine("GROUP", "   ", "PUB"), {.folder = true, .size = "0"}},
        {ftpstChameleon,
         "04-27-00  12:09PM       <DIR>          licensed\\",
         {.folder = true, .name = "licensed", .attributes = "d---"}},
        {ftpstChameleon,
         "file.txt   1234  Jan  5  2001  10:30  -rw-r--r--  ",
         {.name = "file.txt", .size = "1234", .date = "05/01/2001 10:30:00"}},
        // No month: the present moment.
        {ftpstChameleon,
         "file.txt   1234  Xyz  5  2001  10:30  -rw-r--r--  ",
         {.date = "15/06/2025 12:00:00"}},
    });
    EXPECT_TRUE(rejected(ftpstVMVPS, "totals: 12 files"));
    EXPECT_TRUE(rejected(ftpstHP3000, "PATH= /SYS/PUB/"));
    EXPECT_TRUE(rejected(ftpstHP3000, "   "));
}

// No line, however odd, may crash a layout or leave it reading past the line.
TEST(ListingSamples, EveryKindTakesEveryLine) {
    // The string with control bytes is given its length of 5, because without it the constructor
    // would stop at the leading zero byte and yield an empty string.
    std::vector<std::string> lines = {"+",
                                      "+,",
                                      "+\t",
                                      "d",
                                      "-",
                                      "l ->",
                                      "1",
                                      ";",
                                      "x;",
                                      " BlkSz ",
                                      " VV.MM ",
                                      "A:[B]",
                                      std::string(10000, 'd'),
                                      std::string("\0\x01\x1f\x7f\xff", 5),
                                      "01-01-01",
                                      "-rw-r--r-- 1 u g 5 Jan",
                                      "Jan 1 1:",
                                      "QSYS 1 *MEM",
                                      "d [R] x 1 Feb 29 2001 n",
                                      "SAVE;",
                                      "   ",
                                      "x ->"};
    std::string from;
    // The sample rows are an addition: if the file cannot be read, the fixed lines are still
    // tried.
    if (const auto rows = loadSamples(from)) {
        for (const auto& row : *rows)
            lines.push_back(row.raw);
    }
    // Steps through the enumeration by number, so the kinds must stay consecutive and ftpstAS400
    // must stay last for a new kind to be covered.
    for (int kind = ftpstAutoDetect; kind <= ftpstAS400; ++kind) {
        ListingParser parser(kNow);
        for (const char* header : {"", "Volume Unit Referred BlkSz Dsorg", "Name VV.MM Created"}) {
            // Reset comes before the header so that each of the three rounds starts clean: no
            // header, the data-set header, then the member header.
            parser.Reset();
            parser.ReceiveLine(static_cast<TMFtpServerType>(kind), header);
            for (const auto& line : lines) {
                // One parser takes all the lines in turn, so state left by one odd line, such as a
                // held name, meets the next one as it would in a real listing.
                const auto result = parser.ReceiveLine(static_cast<TMFtpServerType>(kind), line);
                if (result) {
                    // A joined VMS entry takes its name from an earlier line, so the length of the
                    // current line alone is no strict bound; 64 characters of slack are allowed.
                    EXPECT_LE(result->name.size(), line.size() + 64) << kind << " [" << line << "]";
                }
            }
        }
    }
}
