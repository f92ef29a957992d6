/*
 * Pins down the helpers that map script names to local paths, split remote paths, match and rename
 * by mask, cut separated text and take mail recipients apart. Many tests walk a table of rows and
 * stream the input into the failure message, so a failing row is named and the later ones still
 * run. The path tests also depend on process-wide state, the current folder and the drive
 * variables. Two scope guards set that state and restore it in reverse order of declaration, so
 * these tests must not share a process with threads that use either.
 */
#include "engine/interpreter/NameHelpers.h"

#include "platform/Paths.h"
#include "tests/fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using namespace varno::interp;

namespace {

// Runs a test inside a folder of its own and puts the previous one back.
class CurrentDirGuard {
  public:
    // The old folder is read in the initializer, before the body changes it. If the change throws,
    // no guard exists and the folder is still the old one.
    explicit CurrentDirGuard(const std::filesystem::path& dir) : m_previous(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    // A guard declared after its TempDir is destroyed first, so the process has left the folder by
    // the time the TempDir object ends.
    ~CurrentDirGuard() { std::filesystem::current_path(m_previous); }
    CurrentDirGuard(const CurrentDirGuard&) = delete;
    CurrentDirGuard& operator=(const CurrentDirGuard&) = delete;

  private:
    std::filesystem::path m_previous;
};

// Sets an environment variable for one scope and afterwards restores its earlier value, or its
// absence.
class EnvGuard {
  public:
    EnvGuard(const char* name, const std::string& value) : m_name(name) {
        // The old text is copied before setenv, because the pointer from getenv may no longer be
        // good once the variable changes.
        if (const char* old = std::getenv(name))
            m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvGuard() {
        // An empty optional means the variable did not exist, so it is removed. One that was set
        // to an empty text comes back as empty, not as missing.
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

  private:
    // Just the pointer is kept, so the name must outlive the guard. The tests here pass string
    // literals.
    const char* m_name;
    std::optional<std::string> m_old;
};

struct TextCase {
    std::string input;
    std::string expected;
};

} // namespace

TEST(NameHelpers, FullLocalPathTakesBareNamesInTheCurrentFolder) {
    varno::fixtures::TempDir dir;
    CurrentDirGuard cwd(dir.path());
    // Asked of the platform instead of taken from dir.path(), since the two spellings can differ
    // when the temporary path runs through a symbolic link.
    const std::string here = varno::platform::currentDir();

    EXPECT_EQ(FullLocalPath("A.TXT"), here + "/A.TXT");
    EXPECT_EQ(FullLocalPath("  A.TXT \t"), here + "/A.TXT");
    EXPECT_EQ(FullLocalPath("\xE3\xE5\xE7.DAT"), here + "/\xE3\xE5\xE7.DAT"); // Hebrew name, CP1255

    // This inner guard ends before cwd does: the process goes back to the temporary folder first
    // and then to the folder it started in.
    CurrentDirGuard root("/");
    EXPECT_EQ(FullLocalPath("A.TXT"), "/A.TXT"); // no doubled separator after a root
}

TEST(NameHelpers, FullLocalPathMapsPaths) {
    EnvGuard drive("VARNO_DRIVE_D", "/srv/dDrive");
    // The variable's text takes the place of "D:" in either letter case. "D:A.TXT" gains the
    // separator it lacks, while "D:\" loses its own, so the result has no trailing slash.
    const std::vector<TextCase> cases = {
        {"D:\\X\\A.TXT", "/srv/dDrive/X/A.TXT"},
        {" d:\\X\\A.TXT ", "/srv/dDrive/X/A.TXT"},
        {"D:A.TXT", "/srv/dDrive/A.TXT"},
        {"D:\\", "/srv/dDrive"},
        {"FTP\\A.DAT", "FTP/A.DAT"}, // stays relative: the OS takes it in the current folder
        {"/home/x/A.DAT", "/home/x/A.DAT"},
        {"ftp/history/A.DAT", "ftp/history/A.DAT"},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(FullLocalPath(c.input), c.expected) << c.input;
}

TEST(NameHelpers, RemotePathParts) {
    struct Case {
        std::string path;
        std::string dir;
        std::string name;
    };
    // Backslashes come out as slashes, and a colon ends the folder part just as a slash does. A
    // path that ends in a slash has an empty name.
    const std::vector<Case> cases = {
        {"/in/logs/A.LOG", "/in/logs", "A.LOG"},
        {"in/A.LOG", "in", "A.LOG"},
        {"in\\logs\\A.LOG", "in/logs", "A.LOG"},
        {"A.LOG", "", "A.LOG"},
        {"/A.LOG", "/", "A.LOG"}, // the root stays a folder one can change into
        {"/in/logs/", "/in/logs", ""},
        {"c:/A.LOG", "c:/", "A.LOG"},
        {"host:A.LOG", "host:", "A.LOG"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RemoteDirPart(c.path), c.dir) << c.path;
        EXPECT_EQ(RemoteNamePart(c.path), c.name) << c.path;
        // For these rows the local and the remote name helper must agree, backslashes and colons
        // included.
        EXPECT_EQ(FileNamePart(c.path), c.name) << c.path;
    }
}

TEST(NameHelpers, LocalFolderExistsFindsFoldersWhateverTheirCase) {
    varno::fixtures::TempDir dir;
    // The folders are in mixed case on disk, so spellings such as "FTP\HISTORY" have to be matched
    // level by level without regard to case.
    std::filesystem::create_directories(dir.path() / "Ftp" / "History");
    dir.write("Ftp/A.DAT", "x");
    CurrentDirGuard cwd(dir.path());
    // Maps drive C to the temporary folder, so "C:\FTP\History" must lead to the Ftp/History made
    // above.
    EnvGuard drive("VARNO_DRIVE_C", dir.path().string());

    struct Case {
        std::string name;
        bool exists;
    };
    const std::vector<Case> cases = {
        {"Ftp", true},
        {"FTP", true},
        {" ftp ", true},
        {"FTP\\HISTORY", true},
        {"ftp/history/", true},
        {"C:\\FTP\\History", true},
        {dir.path().string() + "/FTP", true},
        {"FTP\\A.DAT", false}, // a file is no folder
        {"FTP\\NONE", false},
        {"NONE\\HISTORY", false},
        {"", false},
        {"   ", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LocalFolderExists(c.name), c.exists) << c.name;
}

TEST(NameHelpers, AddHostHours) {
    // UTC keeps the machine's own daylight-saving changes out of the sums, and 23:30 makes two
    // added hours cross midnight into the 11th.
    const QDateTime moment(QDate(2024, 3, 10), QTime(23, 30), Qt::UTC);
    EXPECT_EQ(AddHostHours(moment, 2), QDateTime(QDate(2024, 3, 11), QTime(1, 30), Qt::UTC));
    EXPECT_EQ(AddHostHours(moment, -24), QDateTime(QDate(2024, 3, 9), QTime(23, 30), Qt::UTC));
    EXPECT_EQ(AddHostHours(moment, 0), moment);
}

TEST(NameHelpers, NameMatchesMask) {
    struct Case {
        std::string name;
        std::string mask;
        bool matches;
    };
    // A semicolon separates alternatives, and one match is enough. Brackets are plain characters,
    // "?" takes the place of one character, and "*.*" accepts a name without a dot. An empty mask
    // accepts the name.
    const std::vector<Case> cases = {
        {"a.pck", "*.PCK;*.LOG", true}, // masks compare without regard to case
        {"B.LOG", "*.PCK;*.LOG", true}, {"A.TXT", "*.PCK;*.LOG", false}, {"A.PCK", "A.PCK", true},
        {"A[1].PCK", "A[1].PCK", true}, {"AB.PCK", "A?.PCK", true},      {"ABC.PCK", "A?.PCK", false},
        {"README", "*.*", true},        {"README", "*.", true},          {"A.PCK", "", true},
        {"", "*.PCK", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NameMatchesMask(c.name, c.mask), c.matches) << c.name << " / " << c.mask;
}

TEST(NameHelpers, CountFields) {
    struct Case {
        std::string text;
        char separator;
        int count;
    };
    // The count is the separators plus one, so "a|b|" has three fields, the last one empty. Blank
    // text has none, yet a trailing tab still counts when the tab is the separator.
    const std::vector<Case> cases = {
        {"a|b|", '|', 3}, {"   ", '|', 0},   {"", ',', 0},      {"abc", ',', 1},
        {"|", '|', 2},    {"a,b  ", ',', 2}, {"a\tb", '\t', 2}, {"a,b\t", '\t', 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CountFields(c.text, c.separator), c.count) << '"' << c.text << '"';
}

TEST(NameHelpers, GetFieldPadsOnlyTheLastField) {
    struct Case {
        int n;
        std::string text;
        char separator;
        std::string field;
    };
    // Fields count from 1, and the last one gets three blanks appended. That tells an empty last
    // field from a missing one: field 3 of "a|b|" is three blanks, field 3 of "a,b" is empty.
    const std::vector<Case> cases = {
        {1, "a,b", ',', "a"}, {2, "a,b", ',', "b   "}, {3, "a,b", ',', ""},
        {0, "a,b", ',', ""},  {-1, "a,b", ',', ""},    {1, " a , b", ',', " a "}, // fields are not trimmed
        {2, "a||c", '|', ""}, {3, "a|b|", '|', "   "}, {1, "abc", ',', "abc   "},
        {1, "", ',', ""},     {1, "   ", ',', ""},     {2, "C:\\A.DAT,.BAK", ',', ".BAK   "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetField(c.n, c.text, c.separator), c.field) << c.n << " of \"" << c.text << '"';
}

TEST(NameHelpers, ReplaceAllText) {
    struct Case {
        std::string text;
        std::string search;
        std::string replacement;
        std::string result;
    };
    // Matching ignores case, and an empty search text changes nothing. "aaaa" shrinks to "aaa",
    // "aa" and then "a"; a single pass from left to right would stop at "aa".
    const std::vector<Case> cases = {
        {"a/b/c", "/", "\\", "a\\b\\c"},
        {"Hello HELLO hello", "hello", "x", "x x x"},
        {"abc", "d", "x", "abc"},
        {"abc", "", "x", "abc"},
        {"aaaa", "aa", "a", "a"},   // the search starts again at the front
        {"a.b", "a", "aa", "aa.b"}, // a replacement holding the search text still ends
        {"\xE0\xE1\xE2", "\xE1", "-", "\xE0-\xE2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReplaceAllText(c.text, c.search, c.replacement), c.result) << c.text;
}

TEST(NameHelpers, WildcardRename) {
    struct Case {
        std::string source;
        std::string mask;
        std::string target;
    };
    const std::vector<Case> cases = {
        {"REPORT.TMP", "*.DAT", "REPORT.DAT"},
        {"AB12.LOG", "??X*.OLD", "ABX2.OLD"},
        {"REPORT.TMP", "NEW.DAT", "NEW.DAT"},
        {"REPORT.TMP", "X*.*", "XEPORT.TMP"},
        {"REPORT.TMP", "*", "REPORT"},
        {"REPORT.TMP", "*.*.BAK", "REPORT.TMP.BAK"},
        {"ARCHIVE.TAR.GZ", "*.ZIP", "ARCHIVE.ZIP"},
        {"README", "*.BAK", "README.BAK"},
        {"A.TXT", "???.*", "A.TXT"}, // "?" past the source's part is dropped
        {"A.TXT", "ABCD*.*", "ABCD.TXT"},
        {"A.TXT", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WildcardRename(c.source, c.mask), c.target) << c.source << " / " << c.mask;
}

TEST(NameHelpers, ReverseText) {
    EXPECT_EQ(ReverseText("abc"), "cba");
    EXPECT_EQ(ReverseText(""), "");
    // Reversal goes byte by byte, which is right for a code page with one byte per character.
    EXPECT_EQ(ReverseText("\xE0\xE1 1"), "1 \xE1\xE0");
}

TEST(NameHelpers, MailRecipientParts) {
    struct Case {
        std::string recipient;
        std::string name;
        std::string address;
    };
    // The address is found by its "@" on either side of the name, and a stray ">" is dropped.
    // Without a name, the part before the "@" serves as one. Quotes and brackets around a name go,
    // and runs of blanks become one.
    const std::vector<Case> cases = {
        {"John Smith <john@x.com>", "John Smith", "john@x.com"},
        {"John   Smith <john@x.com>", "John Smith", "john@x.com"},
        {"\"John Smith\" <john@x.com>", "John Smith", "john@x.com"},
        {"<john@x.com>", "john", "john@x.com"},
        {"john@x.com", "john", "john@x.com"},
        {"  john@x.com  ", "john", "john@x.com"},
        {"john@x.com John", "John", "john@x.com"},
        {"John john@x.com", "John", "john@x.com"},
        {"(John) john@x.com", "John", "john@x.com"},
        {"john@x.com [John]", "John", "john@x.com"},
        {"john@x.com>", "john", "john@x.com"},
        {"\xE3\xF0\xE9 \xEB\xE4\xEF <dani@x.co.il>", "\xE3\xF0\xE9 \xEB\xE4\xEF", "dani@x.co.il"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MailDisplayName(c.recipient), c.name) << c.recipient;
        EXPECT_EQ(MailAddressOnly(c.recipient), c.address) << c.recipient;
    }
}

TEST(NameHelpers, MailAddressOnlyTakesTheFirstOfSeveral) {
    // "|" separates several addresses, inside angle brackets as well as outside, and does not
    // affect the display name.
    EXPECT_EQ(MailAddressOnly("a@x.com|b@y.com"), "a@x.com");
    EXPECT_EQ(MailAddressOnly("Office <a@x.com|b@y.com>"), "a@x.com");
    EXPECT_EQ(MailDisplayName("Office <a@x.com|b@y.com>"), "Office");
}
