#include "desktop/outgoing/RunningNumber.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "tests/fixtures/TempDir.h"

namespace varno::desktop {
namespace {

struct Case {
    const char* name;
    std::string before;  // "<none>" = no file
    int digits;
    bool quillon;
    long long taken;
    std::string after;
};

TEST(RunningNumber, BytesAndWraps) {
    const std::string none = "<none>";
    const std::vector<Case> cases = {
        {"missing file starts at 1", none, 7, false, 1, "0000001          ."},
        {"an empty file starts at 1", "", 7, false, 1, "0000001          ."},
        {"the next serial", "0000041          .", 7, false, 42, "0000042          ."},
        {"bytes after the record stay", "0000041          .XYZ\r\n", 7, false, 42, "0000042          .XYZ\r\n"},
        {"seven digits wrap to 0000000", "9999999          .", 7, false, 10000000, "0000000          ."},
        {"after the wrap comes 1", "0000000          .", 7, false, 1, "0000001          ."},
        {"the firm's names run to 9999", "0009998          .", 7, true, 9999, "0009999          ."},
        {"then start at 1 again", "0009999          .", 7, true, 1, "0000001          ."},
        {"five digits", "00099          .", 5, false, 100, "00100          ."},
    };
    // SIFRURTR.DAT: five digits, 99999 followed by 00000, then 00001.
    const std::vector<Case> transfer = {
        {"missing file starts at 00001", none, 5, false, 1, "00001          ."},
        {"the next number", "00041          .", 5, false, 42, "00042          ."},
        {"99999 wraps to 00000", "99999          .", 5, false, 0, "00000          ."},
        {"after the wrap comes 00001", "00000          .", 5, false, 1, "00001          ."},
        {"bytes after the record stay", "00012          .\r\nnote", 5, false, 13, "00013          .\r\nnote"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::TempDir dir("runno");
        const std::string path = dir.file("N.DAT").string();
        if (c.before != none) dir.write("N.DAT", c.before);
        std::string error;
        const long long taken = c.quillon ? nextQuillonNumber(path, error) : nextRunningNumber(path, c.digits, error);
        EXPECT_EQ(taken, c.taken) << error;
        EXPECT_EQ(dir.read("N.DAT"), c.after);
    }
    for (const Case& c : transfer) {
        SCOPED_TRACE(c.name);
        fixtures::TempDir dir("runno");
        const std::string path = dir.file("SIFRURTR.DAT").string();
        if (c.before != none) dir.write("SIFRURTR.DAT", c.before);
        std::string error;
        EXPECT_EQ(nextTransferNumber(path, error), c.taken) << error;
        EXPECT_EQ(dir.read("SIFRURTR.DAT"), c.after);
    }
}

// Anything but a whole record is damage, never a fresh start at 1: the file
// is kept as .BAD and numbering goes on past the highest number in use and
// what the damaged file shows; when the numbers in use cannot be told, no
// number is taken and the file stays as it is.
TEST(RunningNumber, ADamagedFileNeverGivesANumberAgain) {
    const struct {
        const char* name;
        std::string before;
        int digits;
        long long inUse;  // -1 = cannot be told, -2 = no list to ask
        long long taken;
    } cases[] = {
        {"random bytes", std::string("\x8f\x01\xfe\x20zz\x00q", 8) + "0123456789", 7, 41, 42},
        {"a short run of digits (under ten bytes)", "12345", 7, 41, 12346},
        {"a short run of digits below the list", "0009", 5, 41, 42},
        {"a record cut after the digits", "00041    ", 5, 12, 42},
        {"letters in the digits", "AB123          .", 5, 7, 8},
        {"digits then letters", "12x4567          .", 7, 30, 31},
        {"blanks before the digits", "  007xx        .", 5, 3, 8},
        {"no list to ask: the round waits", "abcdefg          .", 7, -2, -1},
        {"the list cannot tell: the round waits", "abcdefg          .", 7, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::TempDir dir("runno");
        const std::string path = dir.file("N.DAT").string();
        dir.write("N.DAT", c.before);
        HighestInUse inUse;
        if (c.inUse != -2) inUse = [&c] { return c.inUse; };
        const RunningNumberTake take = takeRunningNumber(path, c.digits, {}, inUse);
        EXPECT_EQ(take.number, c.taken) << take.error;
        if (c.taken < 0) {
            EXPECT_FALSE(take.error.empty());
            EXPECT_EQ(dir.read("N.DAT"), c.before);
            EXPECT_FALSE(std::filesystem::exists(dir.file("N.DAT.BAD")));
            continue;
        }
        EXPECT_EQ(take.damagedKeptAs, path + ".BAD");
        EXPECT_EQ(dir.read("N.DAT.BAD"), c.before);
        EXPECT_EQ(dir.read("N.DAT"), runningNumberRecord(c.taken, c.digits));
        // The next number follows from the new whole record.
        EXPECT_EQ(takeRunningNumber(path, c.digits, {}, inUse).number, c.taken + 1);
    }
}

// The firm's names (SIFRURPR.DAT) have no list to ask: a damaged file goes
// on from what it shows and is kept as .BAD.
TEST(RunningNumber, ADamagedFirmNameFileGoesOnFromWhatItShows) {
    fixtures::TempDir dir("runno");
    const std::string path = dir.file("SIFRURPR.DAT").string();
    dir.write("SIFRURPR.DAT", "0000312");
    std::string error;
    EXPECT_EQ(nextQuillonNumber(path, error), 313) << error;
    EXPECT_EQ(dir.read("SIFRURPR.DAT.BAD"), "0000312");
    EXPECT_EQ(dir.read("SIFRURPR.DAT"), "0000313          .");
}

// A block of numbers is one write; what it did not hand out goes back only
// while nobody else took a number of that file meanwhile.
TEST(RunningNumber, ABlockGivesBackOnlyWhatNobodyPassed) {
    fixtures::TempDir dir("runno");
    const std::string path = dir.file("SIFRURTR.DAT").string();
    dir.write("SIFRURTR.DAT", "00010          .");
    ASSERT_TRUE(openTransferNumberBlock(path, 5));
    EXPECT_EQ(dir.read("SIFRURTR.DAT"), "00015          .");
    std::string error;
    EXPECT_EQ(nextTransferNumber(path, error), 11);
    EXPECT_EQ(nextTransferNumber(path, error), 12);
    closeRunningNumberBlock(path);
    EXPECT_EQ(dir.read("SIFRURTR.DAT"), "00012          .");
    EXPECT_EQ(nextTransferNumber(path, error), 13);

    // Another program took a number while the block was open: 14 to 18 are
    // skipped, never handed out again.
    ASSERT_TRUE(openTransferNumberBlock(path, 5));
    EXPECT_EQ(nextTransferNumber(path, error), 14);
    dir.write("SIFRURTR.DAT", "00019          .");  // the other program's number
    closeRunningNumberBlock(path);
    EXPECT_EQ(dir.read("SIFRURTR.DAT"), "00019          .");
    EXPECT_EQ(nextTransferNumber(path, error), 20);

    // A block across the wrap: 99998, 99999, 0, then given back to 99999.
    dir.write("SIFRURTR.DAT", "99997          .");
    ASSERT_TRUE(openTransferNumberBlock(path, 4));
    EXPECT_EQ(nextTransferNumber(path, error), 99998);
    EXPECT_EQ(nextTransferNumber(path, error), 99999);
    closeRunningNumberBlock(path);
    EXPECT_EQ(dir.read("SIFRURTR.DAT"), "99999          .");
    EXPECT_EQ(nextTransferNumber(path, error), 0);
}

TEST(RunningNumber, TwoWritersNeverTakeOneNumber) {
    fixtures::TempDir dir("runno");
    const std::string path = dir.file("SIFRURFT.DAT").string();
    std::vector<long long> a, b;
    auto take = [&path](std::vector<long long>& into) {
        std::string error;
        for (int i = 0; i < 50; ++i) into.push_back(nextSendSerial(path, error));
    };
    std::thread t1(take, std::ref(a)), t2(take, std::ref(b));
    t1.join();
    t2.join();
    std::set<long long> all(a.begin(), a.end());
    all.insert(b.begin(), b.end());
    EXPECT_EQ(all.size(), 100u);
    EXPECT_EQ(*all.begin(), 1);
    EXPECT_EQ(*all.rbegin(), 100);
    EXPECT_EQ(dir.read("SIFRURFT.DAT"), "0000100          .");
}

TEST(RunningNumber, AFileThatCannotBeCountedTakesNoNumber) {
    std::string error;
    EXPECT_EQ(nextSendSerial("/nonexistent-folder/SIFRURFT.DAT", error), -1);
    EXPECT_FALSE(error.empty());
    fixtures::TempDir dir("runno");
    const std::string folder = dir.file("SIFRURFT.DAT").string();
    std::filesystem::create_directories(folder);
    error.clear();
    EXPECT_FALSE(runningFileUsable(folder, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(nextSendSerial(folder, error), -1);
    EXPECT_TRUE(runningFileUsable(dir.file("SIFRURTR.DAT").string(), error));
}

}  // namespace
}  // namespace varno::desktop
