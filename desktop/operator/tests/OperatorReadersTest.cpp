// The operator side's readers and naming rules: the users file, the users
// workbook (text and a real .xls), the vault list, the payslip key and the
// names of the vault and share copies.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "desktop/main/Grid.h"
#include "desktop/operator/OperatorReaders.h"
#include "desktop/operator/OperatorRules.h"
#include "desktop/operator/PayslipHandOff.h"
#include "platform/Cp1255.h"
#include "tests/fixtures/TempDir.h"

using namespace varno::desktop;
using varno::fixtures::TempDir;

namespace {

// Flattens a list into one string, so that a single comparison covers count, order and content.
// The name appears only where there is one, as in 1234/OZM00001/First against 1234/ABC00001.
std::string ids(const std::vector<ListedUser>& rows) {
    std::string out;
    for (const auto& r : rows) out += (out.empty() ? "" : ",") + r.plant + "/" + r.id + (r.name.empty() ? "" : "/" + r.name);
    return out;
}

}  // namespace

// The plant is compared by value but listed as text with at most one zero removed, so 00123
// matches 123 and shows as 0123. A line of 14 characters after trimming is accepted and one of 13
// is not. Sorting by character code puts abc00001 after ZED00001.
TEST(UsersFile, ThePlantsUsersSortedByCharacterCode) {
    const struct {
        const char* lines;
        const char* mifal;
        const char* listed;
    } cases[] = {
        {"ABC12345 01234 rest\r\n", "01234", "1234/ABC12345"},
        {"ABC12345  1234\r\n", "01234", "1234/ABC12345"},           // blank then 1234: same value
        {"   ABC12345 01234\r\n", "01234", "1234/ABC12345"},         // read from the first non-blank
        {"ABC1234 01234\r\n", "01234", ""},                          // 13 characters after trimming
        {"ABC12345 00123\r\n", "123", "0123/ABC12345"},              // one zero off only
        {"ZED00001 01234\r\nabc00001 01234\r\nABC00001 01234\r\nXYZ00001 05555\r\n", "1234",
         "1234/ABC00001,1234/ZED00001,1234/abc00001"},
        {"AB/C0001 01234\r\nAB..0001 01234\r\nAB C0001 01234\r\n", "01234", ""},  // ids holding separators
        {"ABC12345 ABCDE\r\n", "00000", "ABCDE/ABC12345"},             // no number counts as 0
        {"", "01234", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ids(usersFileRows(c.lines, c.mifal)), c.listed) << c.lines;
}

// The id is trimmed first, then cut to eight characters and raised, so leading blanks do not use
// up places. A blank inside the id stays.
TEST(UsersFile, OkKeepsEightCharactersInUpperCase) {
    EXPECT_EQ(normaliseUserId("  abc12345xyz "), "ABC12345");
    EXPECT_EQ(normaliseUserId("abc 1"), "ABC 1");
    EXPECT_EQ(normaliseUserId("   "), "");
}

// Reads the same rows in two ways: as the server letter of a plant or of one user, and as the list
// of a plant's users. Plants match by value here too, so the row with 01234 and those with 1234
// belong together.
TEST(UsersWorkbook, ServerLetterAndUserList) {
    const std::string text =
        "OZM00001\t01234\tx\tc\t1\tFirst\r\n"        // C decides for the plant
        "abc00001\t1234\tx\tB\t1\tSecond\r\n"
        "  QQQ00001\t1234\tx\tX\t0  \r\n"             // other letter, inactive
        "ABC00002\t1234\tx\r\n"                      // 3 fields
        "DDD00001\t7777\tx\tD\t1\r\n"
        "no tab at all\r\n"
        "EEE00001\t8888\tx\tZ\t1\r\n"
        "EEE00001\t8888\tx\tB\t1\r\n";
    // The text is parsed straight into a Workbook made by hand, so found has to be set here
    // instead of by readUsersWorkbook.
    Workbook wb;
    wb.found = true;
    wb.rows = workbookTextRows(text);
    const struct {
        const char* mifal;
        bool byUser;
        const char* user;
        const char* letter;
    } cases[] = {
        {"01234", false, "", "C"},         // first row in file order
        {"01234", true, "ABC00001", "B"},  // by user, without regard to case
        {"01234", true, "QQQ00001", ""},   // its row's letter is no server
        {"01234", true, "NOBODY", ""},
        {"7777", false, "", "D"},
        {"08888", false, "", "B"},         // an X row is passed over
        {"5555", false, "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(workbookServerLetter(wb, c.mifal, c.byUser, c.user), c.letter) << c.mifal << " " << c.user;

    // ShowUsr: every row of the plant, the 3-field row too; in Zandlor mode
    // only active rows of 5 fields or more.
    EXPECT_EQ(ids(workbookUsers(wb, "1234", false)), "1234/ABC00002,1234/OZM00001/First,1234/QQQ00001,1234/abc00001/Second");
    // ABC00002 drops out because its row has no fifth field, QQQ00001 because its fifth field is
    // 0.
    EXPECT_EQ(ids(workbookUsers(wb, "1234", true)), "1234/OZM00001/First,1234/abc00001/Second");
}

// Builds a binary workbook with Python's xlwt, so the machine needs /usr/bin/python3 with that
// module; without it the test stops at the first assertion.
TEST(UsersWorkbook, ARealXlsIsReadFromItsFirstSheet) {
    TempDir dir{"op-xls"};
    const std::string path = dir.file("ZANDFTLP.XLS").string();
    const std::string script =
        "import sys, xlwt\n"
        "wb = xlwt.Workbook(encoding='utf-8')\n"
        "ws = wb.add_sheet('users')\n"
        "rows = [['ABC00001', 1234, 'x', 'B', 1, u'\\u05d3\\u05e0\\u05d4'], ['ABC00002', '01234', 'x', 'C', 1.0]]\n"
        "for r, row in enumerate(rows):\n"
        "    for c, v in enumerate(row): ws.write(r, c, v)\n"
        "wb.add_sheet('other').write(0, 0, 'not read')\n"
        "wb.save(sys.argv[1])\n";
    dir.write("make.py", script);
    ASSERT_EQ(std::system(("/usr/bin/python3 " + dir.file("make.py").string() + " " + path).c_str()), 0);
    const Workbook wb = readUsersWorkbook(path);
    ASSERT_TRUE(wb.found) << wb.error;
    ASSERT_EQ(wb.rows.size(), 2u);
    // The cell holds the number 1234 and the one checked below holds 1.0. Both must come back as
    // plain whole-number text, without a decimal part, to compare equal to plants and the active
    // mark.
    EXPECT_EQ(wb.rows[0][1], "1234");
    EXPECT_EQ(wb.rows[0][5], varno::platform::utf8ToCp1255("דנה"));
    EXPECT_EQ(wb.rows[1][4], "1");
    EXPECT_EQ(workbookServerLetter(wb, "01234", true, "abc00002"), "C");
    EXPECT_EQ(ids(workbookUsers(wb, "1234", true)), "1234/ABC00001/" + varno::platform::utf8ToCp1255("דנה") + ",1234/ABC00002");

    // A damaged workbook is no workbook; a missing one neither.
    dir.write("BAD.XLS", std::string("\xD0\xCF\x11\xE0", 4) + std::string(600, 'x'));
    // Both failures leave found false; the damaged file must also leave an error text, which tells
    // it apart from an empty workbook.
    const Workbook bad = readUsersWorkbook(dir.file("BAD.XLS").string());
    EXPECT_FALSE(bad.found);
    EXPECT_FALSE(bad.error.empty());
    EXPECT_FALSE(readUsersWorkbook(dir.file("NONE.XLS").string()).found);
}

// An id's plant is its leading digits, all of them: 12345X belongs to 12345 and not to 1234. An id
// that is empty or starts with a letter gives 0.
TEST(VaultList, IdsOfThePlant) {
    const struct {
        const char* id;
        long plant;
    } cases[] = {{"1234-A", 1234}, {"1234 B", 1234}, {"12345X", 12345}, {"123", 123}, {"", 0}, {"X1234", 0}};
    for (const auto& c : cases) EXPECT_EQ(vaultIdPlant(c.id), c.plant) << c.id;

    TempDir dir{"op-vault"};
    // Only lines a and c qualify for plant 1234: b is another plant, d holds a separator, and e
    // has no second field.
    dir.write("MELOVIN.DAT", "a\t1234-A\r\nb\t12345X\r\nc\t1234 B\r\nd\t1234/..\r\ne\r\n");
    Grid grid;
    loadVaultListGrid(grid, dir.file("MELOVIN.DAT").string());
    // Five lines and the heading row make 6; for the missing file below, the heading alone
    // remains.
    EXPECT_EQ(grid.rows(), 6);
    // A blank sorts before a hyphen, hence 1234 B comes first. The plant is listed in the form it
    // was asked for, with its zero.
    EXPECT_EQ(ids(vaultIdsOfPlant(grid, "01234")), "01234/1234 B,01234/1234-A");
    loadVaultListGrid(grid, dir.file("MISSING.DAT").string());
    EXPECT_EQ(grid.rows(), 1);
}

// Pins the key formula down with small constants. The negative o1 gives 1234 - 5000 = -3766, so
// the step to the absolute value is covered.
TEST(PayslipKey, SequenceAndKey) {
    PdfKeyConstants c;
    c.set = true;
    c.f1 = 7;
    c.f2 = 3;
    c.o1 = -5000;
    c.o2 = 11;
    c.o3 = 13;
    // Parts 1 and 4: "1234" + "202401" -> n1 1234, n2 202401.
    // (|1234 - 5000| * 7 + 11) * 3 + 202401 * 7 + 13
    const long long expected = (3766LL * 7 + 11) * 3 + 202401LL * 7 + 13;
    // The expected key is 1495939. value_or turns a refusal into empty text, which then fails as a
    // plain mismatch.
    EXPECT_EQ(makePdfKey("C:\\PAY\\TLS.1234.A.B.202401.PDF", c).value_or(""), std::to_string(expected));
    // 11 characters: the first is dropped.
    EXPECT_EQ(pdfKeySequence("/x/TLS.91234.A.B.202401.PDF").sequence, "1234202401");
    EXPECT_EQ(makePdfKey("/x/TLS.91234.A.B.202401.PDF", c).value_or(""), std::to_string(expected));

    const char* refused[] = {"C:\\PAY\\TLS.123.A.B.202401.PDF",   // 9 characters
                             "C:\\PAY\\TLS.12345.A.B.202401X.PDF", // 12
                             "C:\\PAY\\TLS.1234.A.B.2024AB.PDF",   // not a number
                             "C:\\PAY\\TLS.1234.PDF"};             // under five parts
    // The fourth name has no part 4, so its sequence is just 1234. Each of these refusals must
    // explain the expected form.
    for (const char* name : refused) {
        std::string warning;
        EXPECT_FALSE(makePdfKey(name, c, &warning)) << name;
        EXPECT_NE(warning.find("Should be 10 pos MMMMYYYYMM"), std::string::npos) << name;
    }
    std::string warning;
    // A BATCH. name is refused without a warning, so the text examined below comes from the call
    // with unset constants.
    EXPECT_FALSE(makePdfKey("BATCH.1234.A.B.202401", c, &warning));
    PdfKeyConstants unset;
    EXPECT_FALSE(makePdfKey("C:\\PAY\\TLS.1234.A.B.202401.PDF", unset, &warning));
    EXPECT_EQ(warning.find("202401"), std::string::npos);  // no part of a key in the warning
    PdfKeyConstants huge = c;
    // 3766 times 4000000000 is about 1.5e13, and the second factor takes it to about 6e22, far
    // past the 64-bit limit of about 9.2e18. This call also leaves the warning pointer at its null
    // default.
    huge.f1 = huge.f2 = 4000000000LL;
    EXPECT_FALSE(makePdfKey("C:\\PAY\\TLS.1234.A.B.202401.PDF", huge));
}

// Covers the names by which files are recognised later on, so a change in their form here also
// changes what the answer reader and the receiving folders see.
TEST(OperatorRules, Names) {
    EXPECT_EQ(archiveFileName("01234"), "7XX01234.ZIP");
    EXPECT_EQ(archiveNameAtBureau("08888", "ozm"), "OZM78888");
    // A name without an extension ends in .TXT; PAY.PDF keeps its full name inside and repeats
    // .PDF at the end.
    EXPECT_EQ(vaultFileName("1234-A", "57", "REPORT", "ozm1234"), "1234-A_SIDURI57_REPORT.FROM-OZM1234.TXT");
    EXPECT_EQ(vaultFileName("1234-A", "8", "PAY.PDF", "OZM1234"), "1234-A_SIDURI8_PAY.PDF.FROM-OZM1234.PDF");
    const struct {
        const char* name;
        long serial;
    } answers[] = {{"1234-A_SIDURI57_REPORT.FROM-OZM1234.TXT.OKK", 57},
                   {"X_SIDURI_REPORT.OKK", 0},
                   {"X_SIDURI57.OKK", 0},
                   {"X_SIDURIAB_R.OLD", 0},
                   {"NOSERIAL.OLD", 0}};
    // The serial is the number between _SIDURI and the next underscore. Without digits, or without
    // that underscore, it is 0, which stands for no serial.
    for (const auto& a : answers) EXPECT_EQ(answerSerial(a.name), a.serial) << a.name;
    EXPECT_EQ(shareCopyName("A.PCF", 12, "01022024", "090503", "01234", "ABC00001"),
              "A.PCF.PCK__S-12__D-01022024__T-090503__M-01234__U-ABC00001.MVN");

    auto cp = [](const char* t) { return varno::platform::utf8ToCp1255(t); };
    // The arguments are the copied and the failed counts. One file has its own wording without a
    // number, and a mixed result shows both counts in two paragraphs.
    EXPECT_EQ(vaultSummaryText(0, 0), cp("עליך לסמן שורה"));
    EXPECT_EQ(vaultSummaryText(1, 0), cp("הקובץ הועתק אל תיקיית המלובין"));
    EXPECT_EQ(vaultSummaryText(3, 0), "3\n" + cp("קבצים הועתקו אל תיקיית המלובין"));
    EXPECT_EQ(vaultSummaryText(0, 1), cp("הקובץ לא הועתק אל תיקיית המלובין"));
    EXPECT_EQ(vaultSummaryText(0, 2), cp("לא הועתקו קבצים אל תיקיית המלובין"));
    EXPECT_EQ(vaultSummaryText(2, 1),
              "2\n" + cp(" קבצים הועתקו אל תיקיית המלובין") + "\n\n1\n" + cp(" קבצים לא הועתקו עקב תקלה"));

    TempDir dir{"op-firm"};
    for (const char* f : {"b.zip", "z.ARJ", "a.arj", "c.txt", "m.Mdb"}) dir.write(f, "x");
    std::filesystem::create_directories(dir.file("d.zip"));
    const auto files = firmFolderFiles(dir.path().string());
    // The order goes by kind first, ARJ, then MDB, then ZIP, and by name within a kind, with the
    // extension's case ignored. c.txt and the folder d.zip are left out.
    EXPECT_EQ(files, (std::vector<std::string>{"a.arj", "z.ARJ", "m.Mdb", "b.zip"}));
    EXPECT_TRUE(firmFolderFiles(dir.file("missing").string()).empty());
}
