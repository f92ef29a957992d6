#include "platform/Cp1255.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <thread>
#include <vector>

using namespace varno::platform;

namespace {
const std::string kShalomCp1255 = "\xF9\xEC\xE5\xED";        // שלום
const std::string kShalomUtf8 = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"; // שלום
} // namespace

TEST(Cp1255, HebrewRoundTrip) {
    EXPECT_EQ(cp1255ToUtf8(kShalomCp1255), kShalomUtf8);
    EXPECT_EQ(utf8ToCp1255(kShalomUtf8), kShalomCp1255);
    EXPECT_EQ(fromCp1255(kShalomCp1255), QString::fromUtf8("שלום"));
    EXPECT_EQ(toCp1255(QString::fromUtf8("שלום")), kShalomCp1255);
}

TEST(Cp1255, EveryHebrewLetterRoundTrips) {
    std::string letters;
    for (int c = 0xE0; c <= 0xFA; ++c)
        letters += static_cast<char>(c);
    const std::string mixed = "A " + letters + " 123.DAT";
    EXPECT_EQ(utf8ToCp1255(cp1255ToUtf8(mixed)), mixed);
}

TEST(Cp1255, AsciiPassesUnchanged) {
    const std::string ascii = "/tmp/VARNOFTP.History.txt";
    EXPECT_EQ(cp1255ToUtf8(ascii), ascii);
    EXPECT_EQ(utf8ToCp1255(ascii), ascii);
    EXPECT_EQ(diskPath(Cp1255Path::fromText(ascii)).bytes(), ascii);
    EXPECT_EQ(cp1255ToUtf8(""), "");
}

TEST(Cp1255, LastLetterIsNotHeldBack) {
    // The decoder waits for a possible point after a letter; the end of the text must release it.
    EXPECT_EQ(cp1255ToUtf8("\xE0"), "\xD7\x90");
    EXPECT_EQ(cp1255ToUtf8("x\xFA"), "x\xD7\xAA");
}

TEST(Cp1255, UnmappableBecomesQuestionMark) {
    // "€" is in CP1255 (0x80); "Ж" and an emoji are not; a stray continuation byte is invalid UTF-8.
    EXPECT_EQ(utf8ToCp1255("a\xE2\x82\xAC" "b"), "a\x80" "b");
    EXPECT_EQ(utf8ToCp1255("a\xD0\x96" "b"), "a?b");
    EXPECT_EQ(utf8ToCp1255("\xF0\x9F\x98\x80\xD7\xA9"), "?\xF9");
    EXPECT_EQ(utf8ToCp1255("a\x80" "b"), "a?b");
    EXPECT_EQ(utf8ToCp1255("ab\xD7"), "ab?"); // cut short at the end
}

TEST(Cp1255, UndefinedByteBecomesReplacementCharacter) {
    // 0xFF is not defined in CP1255.
    EXPECT_EQ(cp1255ToUtf8("a\xFF\xF9"), "a\xEF\xBF\xBD\xD7\xA9");
}

TEST(Cp1255, LongTextConverts) {
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += kShalomCp1255 + " ";
    const std::string utf8 = cp1255ToUtf8(text);
    EXPECT_EQ(utf8.size(), 5000u * 9);
    EXPECT_EQ(utf8ToCp1255(utf8), text);
}

TEST(Cp1255, ThreadsConvertAtOnce) {
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 2000; ++i)
                if (utf8ToCp1255(cp1255ToUtf8(kShalomCp1255)) != kShalomCp1255)
                    ++failures[t];
        });
    }
    for (auto& th : threads)
        th.join();
    for (int f : failures)
        EXPECT_EQ(f, 0);
}

TEST(Cp1255, HasHebrew) {
    EXPECT_TRUE(hasHebrew(kShalomCp1255));
    EXPECT_FALSE(hasHebrew("Hello"));
    EXPECT_FALSE(hasHebrew("\x80"));
}

TEST(Cp1255, PointedLettersRoundTrip) {
    // iconv joins a letter and its point into one character and splits them again.
    const std::string pointed = "\xF9\xD1\xE1\xC8\xF0\xD5";
    EXPECT_EQ(utf8ToCp1255(cp1255ToUtf8(pointed)), pointed);
    EXPECT_EQ(utf8ToCp1255(cp1255ToUtf8("\xD1")), "\xD1"); // a point alone
}

namespace {

// The system's own converter, for comparison.
std::string throughIconv(const char* to, const char* from, const std::string& text) {
    iconv_t cd = iconv_open(to, from);
    std::string out(text.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* at = out.data();
    size_t outLeft = out.size();
    const size_t rc = iconv(cd, &in, &inLeft, &at, &outLeft);
    iconv(cd, nullptr, nullptr, &at, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1))
        return "(failed)";
    out.resize(out.size() - outLeft);
    return out;
}

} // namespace

// Text of letters and ASCII alone converts as the system's converter
// converts it, both ways: every pair of such characters.
TEST(Cp1255, LettersAndAsciiConvertAsTheConverterDoes) {
    std::vector<char> bytes;
    for (int c = 1; c < 0x80; ++c)
        bytes.push_back(static_cast<char>(c));
    for (int c = 0xE0; c <= 0xFA; ++c)
        bytes.push_back(static_cast<char>(c));
    for (const char a : bytes) {
        for (const char b : bytes) {
            const std::string text{a, b};
            const std::string utf8 = throughIconv("UTF-8", "CP1255", text);
            ASSERT_EQ(cp1255ToUtf8(text), utf8) << int(a) << " " << int(b);
            ASSERT_EQ(utf8ToCp1255(utf8), text) << int(a) << " " << int(b);
        }
    }
    // A point after a letter joins it, as the converter joins them.
    const std::string pointed = "\xF9\xD1";
    EXPECT_EQ(cp1255ToUtf8(pointed), throughIconv("UTF-8", "CP1255", pointed));
}
