/*
 * Pins the two derivations to fixed answers and runs readBureauFile on real files in temporary
 * folders. Each test that writes a file then sets its permissions, because they decide whether it
 * is read at all. The cases go from a private file, through a missing one and one others can read,
 * to one others may write.
 */
#include "common/BureauFile.h"

#include "tests/fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace varno::common;
using varno::fixtures::TempDir;

// Known answers, computed independently with Python's hmac module.
TEST(BureauFileTest, DerivedSecretsMatchKnownAnswers)
{
    EXPECT_EQ(deriveClientPassword("secret-key", "USER01"), "gzjvgc");
    EXPECT_EQ(deriveClientPassword("secret-key", "user01"), "gzjvgc"); // the user id in capitals
    EXPECT_EQ(deriveFileCipherPassword("secret-key", "12345"), "1611460137");
}

TEST(BureauFileTest, ReadsEveryValueFromAFileOfAnyCase)
{
    TempDir dir;
    // File name and section both differ in case from the constants the reader uses, so both
    // lookups have to ignore case. ArticlesPassword is left out for the last check.
    const auto path = dir.write("bureau.ini", "[BUREAU]\r\nKey=secret-key\r\nPoolHost=127.0.0.1\r\n"
                                              "PoolPassword=pp\r\nUsersHost=users.local\r\nUsersPassword=up\r\n");
    // A group write bit left by the umask would get the file refused.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const BureauFile file = readBureauFile(dir.path().string());
    ASSERT_TRUE(file.found);
    EXPECT_TRUE(file.hasKey());
    EXPECT_FALSE(file.othersCanRead);
    EXPECT_EQ(file.key, "secret-key");
    EXPECT_EQ(file.poolHost, "127.0.0.1");
    EXPECT_EQ(file.poolPassword, "pp");
    EXPECT_EQ(file.usersHost, "users.local");
    EXPECT_EQ(file.usersPassword, "up");
    EXPECT_FALSE(file.articlesPassword.has_value());
}

TEST(BureauFileTest, MissingFileOrKeyAndLoosePermissions)
{
    TempDir dir;
    EXPECT_FALSE(readBureauFile(dir.path().string()).found);

    const auto path = dir.write("BUREAU.INI", "[Bureau]\r\nArticlesPassword=\r\n");
    // Read access for others is only reported: the file is still accepted, and hasKey() is false
    // just because it has no Key line.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::others_read);
    const BureauFile file = readBureauFile(dir.path().string());
    ASSERT_TRUE(file.found);
    EXPECT_FALSE(file.hasKey());
    EXPECT_TRUE(file.othersCanRead);
    ASSERT_TRUE(file.articlesPassword.has_value());
    EXPECT_EQ(*file.articlesPassword, "");
}

TEST(BureauFileTest, AFileOthersMayWriteIsRefusedUnread)
{
    // Each bit is tried alone, as modes 0620 and 0602, since either must be enough for a refusal.
    for (const auto wide : {std::filesystem::perms::group_write, std::filesystem::perms::others_write}) {
        TempDir dir;
        const auto path = dir.write("BUREAU.INI", "[Bureau]\r\nKey=planted\r\n");
        std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | wide);
        const BureauFile file = readBureauFile(dir.path().string());
        EXPECT_FALSE(file.found);
        EXPECT_TRUE(file.othersCanWrite);
        EXPECT_FALSE(file.hasKey());
        EXPECT_EQ(file.key, "");
        // The path is filled in even on refusal, so a caller can name the file in its error.
        EXPECT_EQ(file.path, path.string());
    }
}
