/*
 * Pins the key sum, the reversible scrambling and its hexadecimal stored form. Encoding followed
 * by decoding with the same key must give back the text, and fixed vectors hold the stored format
 * still.
 */
#include "engine/ftp/Scrambler.h"
#include "engine/ftp/TextHelpers.h"

#include <gtest/gtest.h>

using namespace varno::ftp;

TEST(Scrambler, KeySumWrapsAt16Bits) {
    EXPECT_EQ(ScrambleKeySum(""), 0);
    // Each byte is weighted by its position counted from 1: 97 + 196 + 297 = 590.
    EXPECT_EQ(ScrambleKeySum("abc"), 97 + 98 * 2 + 99 * 3);
    // Bytes count as unsigned, 255 and not -1. The full sum 11513250 leaves 44450 after the wrap.
    EXPECT_EQ(ScrambleKeySum(std::string(300, '\xff')), (255 * 300 * 301 / 2) % 65536);
}

TEST(Scrambler, KnownVectors) {
    EXPECT_EQ(EncodeStoredPassword("Secret1", "KEY"), "576ABB20B691E9");
    EXPECT_EQ(DecodeStoredPassword("576ABB20B691E9", "KEY"), "Secret1");
    EXPECT_EQ(EncodeStoredPassword("\xf9\xec\xe5\xed", "\xee\xf4\xfa\xe7"), "F177D5B2");
}

TEST(Scrambler, RoundTrips) {
    // The explicit length keeps the leading zero byte in the text.
    const std::string texts[] = {"", "a", "p@ss w0rd", std::string("\x00\x01\xff", 3),
                                 std::string(1000, 'x')};
    for (const std::string& key : {std::string(), std::string("KEY"), std::string("\xe0\xe1")}) {
        for (const std::string& text : texts) {
            EXPECT_EQ(DescrambleText(ScrambleText(text, key), key), text);
            EXPECT_EQ(DecodeStoredPassword(EncodeStoredPassword(text, key), key), text);
        }
    }
    EXPECT_EQ(DescrambleText("", "KEY"), "");
    // Keys that differ only in the last letter must give different output; their sums are 480 and
    // 483.
    EXPECT_NE(ScrambleText("Secret1", "KEY"), ScrambleText("Secret1", "KEZ"));
}

TEST(Scrambler, BadHexPassesTheConversionError) {
    EXPECT_THROW(DecodeStoredPassword("57XX", "KEY"), ConversionError);
}
