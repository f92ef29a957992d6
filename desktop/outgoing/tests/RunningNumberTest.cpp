#include "desktop/outgoing/RunningNumber.h"

#include <gtest/gtest.h>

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
        {"a file under ten bytes holds 0", "12345", 7, false, 1, "0000001          ."},
        {"the next serial", "0000041          .", 7, false, 42, "0000042          ."},
        {"bytes after the record stay", "0000041          .XYZ\r\n", 7, false, 42, "0000042          .XYZ\r\n"},
        {"a first field without digits holds 0", "abcdefg          .", 7, false, 1, "0000001          ."},
        {"leading digits only", "12x4567          .", 7, false, 13, "0000013          ."},
        {"seven digits wrap to 0000000", "9999999          .", 7, false, 10000000, "0000000          ."},
        {"after the wrap comes 1", "0000000          .", 7, false, 1, "0000001          ."},
        {"the firm's names run to 9999", "0009998          .", 7, true, 9999, "0009999          ."},
        {"then start at 1 again", "0009999          .", 7, true, 1, "0000001          ."},
        {"five digits", "00099          .", 5, false, 100, "00100          ."},
        {"five digits under eight bytes hold 0", "0009", 5, false, 1, "00001          ."},
    };
    // SIFRURTR.DAT: five digits, 99999 followed by 00000, then 00001.
    const std::vector<Case> transfer = {
        {"missing file starts at 00001", none, 5, false, 1, "00001          ."},
        {"nine bytes hold 0", "00041    ", 5, false, 1, "00001          ."},
        {"ten bytes hold their number", "00041     ", 5, false, 42, "00042          ."},
        {"the next number", "00041          .", 5, false, 42, "00042          ."},
        {"99999 wraps to 00000", "99999          .", 5, false, 0, "00000          ."},
        {"after the wrap comes 00001", "00000          .", 5, false, 1, "00001          ."},
        {"blanks before the digits", "  007xx        .", 5, false, 8, "00008          ."},
        {"a garbled record holds 0", "AB123          .", 5, false, 1, "00001          ."},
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

TEST(RunningNumber, AnUnwritableFolderTakesNoNumber) {
    std::string error;
    EXPECT_EQ(nextSendSerial("/nonexistent-folder/SIFRURFT.DAT", error), -1);
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace varno::desktop
