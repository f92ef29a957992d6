// The cipher shared with the bureau: key forming, the 16000-byte blocks and
// the file naming are a wire format.

#include <gtest/gtest.h>

#include "engine/interpreter/Rc4.h"
#include "platform/Clock.h"
#include "tests/fixtures/TempDir.h"

using namespace varno::interp;
using varno::fixtures::TempDir;

// Encryption gives upper-case hex, two digits for each byte; decoding also takes the digits in
// lower case.
TEST(Rc4, KnownKeystream) {
    // The published test vector of RC4: key "Key", plain "Plaintext".
    EXPECT_EQ(EncryptStringHex("Plaintext", "Key"), "BBF316E8D940AF0AD3");
    EXPECT_EQ(DecryptStringHex("BBF316E8D940AF0AD3", "Key"), "Plaintext");
    EXPECT_EQ(DecryptStringHex("bbf316e8d940af0ad3", "Key"), "Plaintext");
    EXPECT_EQ(DecryptStringHex("BBF316E8D940AF0AD3F", "Key"), "Plaintext");  // an odd last digit is ignored
}

TEST(Rc4, KeyForming) {
    // Letters and digits stay, and a byte of another kind becomes "0": here "-", the blank, "!"
    // and \xE0. The length does not change, so "pass-1" and "pass01" below are one key.
    EXPECT_EQ(Rc4Key("Ab9-x y!\xE0"), "Ab90x0y00");
    EXPECT_EQ(EncryptStringHex("abc", "pass-1"), EncryptStringHex("abc", "pass01"));
    EXPECT_EQ(EncryptStringHex("abc", "k").size(), 6u);
}

TEST(Rc4, Errors) {
    EXPECT_THROW(EncryptStringHex("abc", ""), Rc4Error);
    // A key holds 1 to 256 bytes; 257 is refused just as an empty one is.
    EXPECT_THROW(EncryptStringHex("abc", std::string(257, 'k')), Rc4Error);
    EXPECT_NO_THROW(EncryptStringHex("abc", std::string(256, 'k')));
    try {
        DecryptStringHex("0G", "k");
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "'$0G' is not a valid integer value");
    }
}

TEST(Rc4, EveryBlockStartsTheKeystreamAfresh) {
    TempDir dir;
    // One byte more than a block of 16000, so the last byte is alone in the second block.
    const std::string plain(16001, 'A');
    dir.write("in.dat", plain);
    std::string error;
    ASSERT_TRUE(RC4CryptFile(dir.file("in.dat").string(), dir.file("out.dat").string(), "pw", error)) << error;
    const std::string cipher = dir.read("out.dat");
    ASSERT_EQ(cipher.size(), 16001u);
    EXPECT_EQ(cipher[16000], cipher[0]);  // byte 16001 uses the first keystream byte again
    // Both plain bytes are "A", so the difference shows that the keystream moves on inside a
    // block. A keystream of one repeated byte would pass the check above.
    EXPECT_NE(cipher[1], cipher[0]);
    // The same call decrypts, since RC4 combines the data with the same keystream by XOR.
    ASSERT_TRUE(RC4CryptFile(dir.file("out.dat").string(), dir.file("back.dat").string(), "pw", error));
    EXPECT_EQ(dir.read("back.dat"), plain);
}

TEST(Rc4, FileFailuresLeaveNothingHalfWritten) {
    TempDir dir;
    dir.write("in.dat", "data");
    dir.write("out.dat", "old content");
    std::string error;
    EXPECT_FALSE(RC4CryptFile(dir.file("in.dat").string(), dir.file("out.dat").string(), "", error));
    EXPECT_EQ(error, "RC4: Invalid key length");
    EXPECT_EQ(dir.read("out.dat"), "old content");
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.dat.part")));
    EXPECT_FALSE(RC4CryptFile(dir.file("none.dat").string(), dir.file("x.dat").string(), "pw", error));
    // Input and output may not be the same file; the call is refused and the data stays.
    EXPECT_FALSE(RC4CryptFile(dir.file("in.dat").string(), dir.file("in.dat").string(), "pw", error));
    EXPECT_EQ(dir.read("in.dat"), "data");
    // An empty file needs no key.
    dir.write("empty.dat", "");
    EXPECT_TRUE(RC4CryptFile(dir.file("empty.dat").string(), dir.file("e.out").string(), "", error));
}

TEST(Rc4, MasksNameEachOutputAndLogFailures) {
    TempDir dir;
    varno::platform::ManualClock clock;
    clock.set(QDateTime(QDate(2026, 3, 5), QTime(9, 7)));
    varno::platform::setClock(&clock);
    dir.write("A.ZIP", "aaaa");
    dir.write("b.zip", "bbbb");
    dir.write("c.txt", "cccc");
    const std::string log = dir.file("VARNOFTP.Exceptions.log").string();
    // The mask matches without regard to case, so b.zip counts too. In the output mask the last
    // extension takes the place of the file's own: A.ZIP gives A.rc4.
    CryptResult r = CryptFiles(dir.file("*.ZIP").string(), dir.file("*.ZIP.rc4").string(), "pw", log);
    EXPECT_EQ(r.matched, 2);
    EXPECT_EQ(r.done, 2);
    EXPECT_TRUE(std::filesystem::exists(dir.file("A.rc4")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("b.rc4")));

    r = CryptFiles(dir.file("*.txt").string(), dir.file("*.txt.rc4").string(), "", log);
    // A file that fails still counts as matched, but not as done.
    EXPECT_EQ(r.matched, 1);
    EXPECT_EQ(r.done, 0);
    EXPECT_EQ(dir.read("VARNOFTP.Exceptions.log"),
              "2026-03-05 09:07 File: \"c.txt\" Exception Message: RC4: Invalid key length\r\n");
    // The clock is a local of this test, so the global pointer to it has to go before the test
    // returns.
    varno::platform::setClock(nullptr);
}
