/*
 * Checks INI reading and writing through real files, each test working in a temporary folder of
 * its own. Most tests put exact bytes on disk, open them as an IniFile, change it in memory and
 * save. They then compare the whole file byte for byte, so line breaks and untouched lines are
 * tested along with the changed ones. Changes reach the disk only with the save, except through
 * the profile-string functions tested last, which take the path on each call.
 */
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/TextFile.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace varno::platform;

namespace {

class IniFileTest : public ::testing::Test {
protected:
    // Only builds the path and creates nothing, so a test can also use it to name a file that does
    // not exist yet.
    std::string file(const char* name = "VARNOFTR.INI") const { return joinPath(m_dir.path().toStdString(), name); }
    // Uses the default name each time, so a second call within one test would replace the first
    // file. The check is EXPECT because ASSERT cannot be used in a function that returns a value.
    std::string write(std::string_view bytes) {
        EXPECT_TRUE(writeFileAtomic(file(), bytes));
        return file();
    }
    QTemporaryDir m_dir;
};

// Each line stands for one reading rule. ReadRules, ListsSectionsAndKeys and
// WritingKeepsOtherLines depend on the exact text, blanks included, so a change here must be
// followed there.
const char* kSample = "; written by hand\r\n"
                      "Orphan=before any section\r\n"
                      "[Settings]\r\n"
                      "  Mifal  =  01234  \r\n"
                      "USER=TST0020\r\n"
                      "user=second\r\n"
                      "; a comment\r\n"
                      "Quoted=\"  with blanks  \"\r\n"
                      "Half=\"open\r\n"
                      "Empty=\r\n"
                      "NoEquals\r\n"
                      "Number=42abc\r\n"
                      "Negative=-7\r\n"
                      "Text=abc\r\n"
                      "Hebrew=\xF9\xEC\xE5\xED\r\n"
                      "\r\n"
                      "[ Other ]\r\n"
                      "Key=other\r\n"
                      "[settings]\r\n"
                      "Late=ignored\r\n";

} // namespace

TEST_F(IniFileTest, ReadRules) {
    IniFile ini(write(kSample));
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"Settings", "Mifal", "01234"},            // blanks trimmed
        {"SETTINGS", "MIFAL", "01234"},            // case of names
        {"settings", "user", "TST0020"},           // first duplicate wins
        {"Settings", "Quoted", "  with blanks  "}, // quotes removed, inner blanks kept
        {"Settings", "Half", "\"open"},            // only a pair of quotes
        {"Settings", "Empty", ""},
        {"Settings", "Hebrew", "\xF9\xEC\xE5\xED"},
        {"Other", "Key", "other"},                 // section name trimmed
        {"Settings", "Late", "dflt"},              // a repeated section is not read
        {"Settings", "Orphan", "dflt"},
        {"Settings", "NoEquals", "dflt"},
        {"Settings", "; a comment", "dflt"},
        {"Missing", "Mifal", "dflt"},
    };
    // "dflt" is no value in the sample, so getting it back means the key was not found. "Empty"
    // must give "" instead: a key without a value still counts as present.
    for (const auto& c : cases)
        EXPECT_EQ(ini.readString(c.section, c.key, "dflt"), c.expected) << c.section << "/" << c.key;

    // The leading zero does not mean octal, which would give 668.
    EXPECT_EQ(ini.readInt("Settings", "Mifal", -1), 1234);
    // Digits count up to the first other character, so "42abc" gives 42; a value with no number at
    // the front, or an empty one, gives the default.
    EXPECT_EQ(ini.readInt("Settings", "Number", -1), 42);
    EXPECT_EQ(ini.readInt("Settings", "Negative", -1), -7);
    EXPECT_EQ(ini.readInt("Settings", "Text", -1), -1);
    EXPECT_EQ(ini.readInt("Settings", "Empty", -1), -1);
    EXPECT_EQ(ini.readInt("Settings", "Missing", 5), 5);
}

TEST_F(IniFileTest, ListsSectionsAndKeys) {
    IniFile ini(write(kSample));
    // Names come in file order, trimmed and in their first spelling; the later [settings] adds no
    // second entry.
    EXPECT_EQ(ini.sections(), (std::vector<std::string>{"Settings", "Other"}));
    // "user" is missing as a duplicate of "USER", "NoEquals" for want of an equals sign, and
    // "Late" because its section is a repeat.
    EXPECT_EQ(ini.keys("settings"), (std::vector<std::string>{"Mifal", "USER", "Quoted", "Half", "Empty", "Number",
                                                              "Negative", "Text", "Hebrew"}));
    EXPECT_TRUE(ini.keys("Missing").empty());
}

TEST_F(IniFileTest, MissingFileReadsEmptyAndIsCreatedOnSave) {
    IniFile ini(file("NEW.INI"));
    EXPECT_TRUE(ini.sections().empty());
    EXPECT_EQ(ini.readString("A", "B", "d"), "d");
    ini.writeString("Main", "Key", "Value");
    ASSERT_TRUE(ini.save());
    EXPECT_EQ(readFile(file("NEW.INI")), "[Main]\r\nKey=Value\r\n");
}

TEST_F(IniFileTest, WritingKeepsOtherLines) {
    IniFile ini(write(kSample));
    ini.writeString("SETTINGS", "mifal", "99999");  // replaces the line in place
    ini.writeString("Other", "NewKey", "new");      // appended within its section
    ini.writeString("Third", "K", "v");             // new section at the end
    ASSERT_TRUE(ini.save());

    // The sample with those three changes, every other line as it was.
    std::string expected = kSample;
    // A failed ASSERT leaves only this lambda, not the test; the text then stays unchanged.
    const auto replace = [&expected](const std::string& from, const std::string& to) {
        const std::size_t at = expected.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        expected.replace(at, from.size(), to);
    };
    // The new line takes the caller's spelling of the key and loses the old blanks, while the
    // section header keeps its own spelling.
    replace("  Mifal  =  01234  \r\n", "mifal=99999\r\n");
    replace("Key=other\r\n", "Key=other\r\nNewKey=new\r\n");
    expected += "[Third]\r\nK=v\r\n";
    EXPECT_EQ(readFile(file()), expected);
}

TEST_F(IniFileTest, NewKeyGoesBeforeBlankLinesOfItsSection) {
    IniFile ini(write("[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n"));
    ini.writeString("A", "z", "3");
    ASSERT_TRUE(ini.save());
    EXPECT_EQ(readFile(file()), "[A]\r\nx=1\r\nz=3\r\n\r\n[B]\r\ny=2\r\n");
}

TEST_F(IniFileTest, LfFileIsReadAndWrittenBackWithCrLf) {
    IniFile ini(write("[A]\nx=1\n"));
    EXPECT_EQ(ini.readString("A", "x"), "1");
    ini.writeString("A", "y", "2");
    ASSERT_TRUE(ini.save());
    // The line x=1 was never changed, yet it too gets the new line break.
    EXPECT_EQ(readFile(file()), "[A]\r\nx=1\r\ny=2\r\n");
}

TEST_F(IniFileTest, LineBreakInValueCannotAddKeys) {
    IniFile ini(file());
    // CR and LF each become one blank, so every break in the value leaves two.
    ini.writeString("A", "x", "1\r\n[B]\r\nInjected=1");
    ASSERT_TRUE(ini.save());
    // Opened anew so that the check sees what the disk holds, not what the first object remembers.
    IniFile again(file());
    EXPECT_EQ(again.sections(), std::vector<std::string>{"A"});
    EXPECT_EQ(again.readString("A", "x"), "1  [B]  Injected=1");
}

TEST_F(IniFileTest, EraseKeyAndSection) {
    IniFile ini(write("[A]\r\nx=1\r\ny=2\r\n[B]\r\n; note\r\nz=3\r\n[C]\r\nw=4\r\n"));
    ini.eraseKey("a", "X");
    // The section's comment goes along with its header and keys, up to the next header.
    ini.eraseSection("b");
    // Erasing what is not there changes nothing and does not make the save fail.
    ini.eraseKey("Missing", "x");
    ini.eraseSection("Missing");
    ASSERT_TRUE(ini.save());
    EXPECT_EQ(readFile(file()), "[A]\r\ny=2\r\n[C]\r\nw=4\r\n");
}

TEST_F(IniFileTest, ReloadDropsUnsavedChanges) {
    IniFile ini(write("[A]\r\nx=1\r\n"));
    ini.writeString("A", "x", "2");
    EXPECT_TRUE(ini.isModified());
    EXPECT_TRUE(ini.reload());
    EXPECT_EQ(ini.readString("A", "x"), "1");
}

TEST_F(IniFileTest, UnreadableFileIsNeverReplaced) {
    // A folder where the file should be stands for a file we cannot read.
    const std::string path = file("BLOCKED.INI");
    // A folder cannot be read as a file even by root, whom permission bits would not stop.
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    IniFile ini(path);
    EXPECT_FALSE(ini.reload());
    ini.writeString("A", "x", "1");
    EXPECT_FALSE(ini.save());
    EXPECT_FALSE(writePrivateProfileString(path, "A", "x", "1"));
    EXPECT_TRUE(dirExists(path));
}

TEST_F(IniFileTest, OwnerOnlyFile) {
    IniFile ini(file("VARNOFTS.INI"));
    ini.setOwnerOnly(true);
    ini.writeString("Login", "Password", "secret");
    ASSERT_TRUE(ini.save());
    struct stat st {};
    ASSERT_EQ(::stat(file("VARNOFTS.INI").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(IniFileTest, ProfileStringFunctions) {
    const std::string path = write("; keep\r\n[Mail]\r\nServer=smtp\r\n");
    EXPECT_EQ(getPrivateProfileString(path, "MAIL", "server", "d"), "smtp");
    EXPECT_EQ(getPrivateProfileString(path, "Mail", "Port", "25"), "25");
    EXPECT_EQ(getPrivateProfileString(file("NONE.INI"), "Mail", "Server", "d"), "d");
    // The change is on disk when the call returns; no separate save follows.
    EXPECT_TRUE(writePrivateProfileString(path, "Mail", "Port", "587"));
    EXPECT_EQ(readFile(path), "; keep\r\n[Mail]\r\nServer=smtp\r\nPort=587\r\n");
}
