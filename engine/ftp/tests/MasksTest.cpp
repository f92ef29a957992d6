/*
 * Pins how a semicolon-separated mask text becomes a sorted MaskList and how file names are then
 * tested against it. BuildMaskList lower-cases and splits the text, MatchWildcard compares a name
 * with a single mask, and MatchWildcardList tries a name against a built list. MatchWildcard is
 * case-sensitive; the list form ignores case and gives a name without a dot a trailing one.
 */
#include "engine/ftp/Masks.h"

#include <gtest/gtest.h>

#include <vector>

using namespace varno::ftp;

namespace {

// Returns the items by value, because the list itself ends with this call.
std::vector<std::string> built(std::string_view text) {
    MaskList list;
    BuildMaskList(text, list);
    return list.items();
}

} // namespace

TEST(BuildMaskList, LowerCasesSortsAndSplits) {
    // "*" sorts before the letters in byte order, so the second piece comes out first.
    EXPECT_EQ(built("Zeta.TXT;*.Dat"), (std::vector<std::string>{"*.dat", "zeta.txt"}));
    EXPECT_EQ(built(""), (std::vector<std::string>{"*"}));
    // A trailing semicolon opens no further piece. That is why ";" alone gives one empty mask and
    // not two.
    EXPECT_EQ(built("*.pcf;"), (std::vector<std::string>{"*.pcf"}));
    // An empty piece is an empty mask.
    EXPECT_EQ(built("b;;a"), (std::vector<std::string>{"", "a", "b"}));
    EXPECT_EQ(built(";"), (std::vector<std::string>{""}));
}

TEST(BuildMaskList, DuplicatesIgnoredOnlyAfterTheBuild) {
    MaskList list;
    // The build keeps both "a" entries; the sort only brings them together.
    BuildMaskList("b;A;a", list);
    EXPECT_EQ(list.items(), (std::vector<std::string>{"a", "a", "b"}));
    EXPECT_TRUE(list.sorted());
    // add returns the item's index: "B" is folded to "b" and found at 2, "c" goes in at 3, and "0"
    // sorts to the front and shifts the rest.
    EXPECT_EQ(list.add("B"), 2u);
    EXPECT_EQ(list.add("c"), 3u);
    EXPECT_EQ(list.add("0"), 0u);
    EXPECT_EQ(list.items(), (std::vector<std::string>{"0", "a", "a", "b", "c"}));
}

TEST(BuildMaskList, RebuildClearsThePreviousList) {
    MaskList list;
    BuildMaskList("x;y", list);
    BuildMaskList("z", list);
    EXPECT_EQ(list.items(), (std::vector<std::string>{"z"}));
}

TEST(MatchWildcard, Table) {
    struct Case {
        const char* name;
        const char* mask;
        bool match;
    };
    // The literal after the last star has to sit at the end of the name, and pieces may not
    // overlap. "abc*bc" therefore needs at least five characters: "abcbc" passes and "abc" fails.
    // In "abXefYcd" the "cd" is found only at the end, which leaves nothing for "ef".
    const Case cases[] = {
        {"anything", "*", true},
        {"", "*", true},
        {"a.b", "*.*", true},
        {"ab", "*.*", false},
        {"file.txt", "file.txt", true},
        {"file.txt", "file.txd", false},
        {"", "", true},
        {"a", "", false},
        {"abc", "ab", false},
        // "?" needs exactly one character.
        {"abc", "a?c", true},
        {"ac", "a?c", false},
        {"ab", "ab?", false},
        {"abcd", "a?c", false},
        {"abc", "???", true},
        // A literal after a star that also occurs earlier in the name.
        {"x.txt.txt", "*.txt", true},
        {"a.txt.bak", "*.txt", false},
        // Two stars between three literals.
        {"abXcdYef", "ab*cd*ef", true},
        {"abXefYcd", "ab*cd*ef", false},
        {"abcdef", "ab*cd*ef", true},
        // The first occurrence is taken, without backtracking.
        {"axbxc", "a*x?c", false},
        {"axbc", "a*x?c", true},
        // A trailing literal may not reuse what a leading one took.
        {"abc", "abc*bc", false},
        {"a.txt", "a*a.txt", false},
        {"aa.txt", "a*a.txt", true},
        {"abcbc", "abc*bc", true},
        // Literal before a star must stand at the start.
        {"xabc", "ab*", false},
        {"abcdef", "ab*", true},
        {"ab", "ab*", true},
        {"ab", "*ab*", true},
        {"xyz", "*?", true},
        {"", "*?", false},
        {"TST12345.PCF", "tst*.pcf", false},
        {"tst12345.pcf", "tst*.pcf", true},
        {"tst12345.pcf", "tst?????.pcf", true},
        {"tst1234.pcf", "tst?????.pcf", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchWildcard(c.name, c.mask), c.match)
            << "name '" << c.name << "' mask '" << c.mask << "'";
}

TEST(MatchWildcardList, Table) {
    struct Case {
        const char* name;
        const char* masks;
        bool match;
    };
    // "README" is matched as "README.", so both "*.*" and "*." accept it, while "read.me" already
    // has a dot and stays as it is. An empty mask text builds "*" and takes even the empty name;
    // ";" builds one empty mask, which "." does not match.
    const Case cases[] = {
        {"README", "*.*", true}, // a "." is appended first
        {"README", "*.", true},
        {"read.me", "*.", false},
        {"TST12345.PCF", "tst*.pcf", true},
        {"tst12345.pcf", "TST*.PCF", true},
        {"data.dat", "*.pcf;*.dat", true},
        {"data.zip", "*.pcf;*.dat", false},
        {"anything.at.all", "", true},
        {"", "", true},
        {"", ";", false}, // the empty name becomes "."
        {"\xf9\xec\xe5\xed.txt", "\xf9*.TXT", true},
    };
    for (const Case& c : cases) {
        MaskList list;
        BuildMaskList(c.masks, list);
        EXPECT_EQ(MatchWildcardList(c.name, &list), c.match)
            << "name '" << c.name << "' masks '" << c.masks << "'";
    }
}

// A null list and a list that was never built both mean no filter. This differs from building an
// empty text, which puts a "*" into the list.
TEST(MatchWildcardList, NoListOrEmptyListMatchesAll) {
    EXPECT_TRUE(MatchWildcardList("x.y", nullptr));
    MaskList empty;
    EXPECT_TRUE(MatchWildcardList("x.y", &empty));
}
