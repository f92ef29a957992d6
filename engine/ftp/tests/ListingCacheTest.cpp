#include "engine/ftp/ListingCache.h"
#include "engine/ftp/TextHelpers.h"

#include "platform/Clock.h"
#include "platform/TextFile.h"
#include "tests/fixtures/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

using namespace varno::ftp;
using varno::fixtures::TempDir;

namespace {

TMFtpFileInfoList twoEntries() {
    TMFtpFileInfoList list;
    list.Add("pub", "drwxr-xr-x", "02/03/2025 15:13:00", "512", "", "", "");
    list.Add("a.txt", "-rw-r--r--", "27/04/2001", "1,234", "-> b.txt", "note", "3");
    return list;
}

void setModified(const std::string& path, const QDate& date) {
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime(date, QTime(12, 0)), QFileDevice::FileModificationTime));
}

struct CacheFixture : ::testing::Test {
    TempDir dir{"listing-cache"};
    varno::platform::ManualClock clock{QDateTime(QDate(2025, 3, 15), QTime(9, 0))};
    std::string folder = (dir.path() / "DirCache").string();
};

} // namespace

// ---- the records ----------------------------------------------------------

TEST(FtpFileInfoList, AddKeepsDigitsOfTheSizeAndFindsNamesAnyCase) {
    const TMFtpFileInfoList list = twoEntries();
    ASSERT_EQ(list.Count(), 2);
    const MFtpFileInfo item = list.GetItem(1);
    EXPECT_EQ(item.FileName, "a.txt");
    EXPECT_EQ(item.Attributes, "-rw-r--r--");
    EXPECT_EQ(item.Size, "1234");
    EXPECT_EQ(item.Link, "-> b.txt");
    EXPECT_EQ(item.Description, "note");
    EXPECT_EQ(item.Version, "3");
    EXPECT_EQ(item.Extra, "");
    EXPECT_EQ(item.IsFile, 0);
    EXPECT_EQ(list.IndexOf("A.TXT"), 1);
    EXPECT_EQ(list.IndexOf("\xE0.txt"), -1); // a Hebrew letter has no case
    EXPECT_THROW(list.GetItem(2), std::out_of_range);
    EXPECT_THROW(list.GetItem(-1), std::out_of_range);

    TMFtpFileInfoList copy;
    copy.Add("old", "", "", "", "", "", "");
    copy.Assign(list);
    EXPECT_EQ(copy.Count(), 2);
    EXPECT_EQ(copy.GetItem(0), list.GetItem(0));
    copy.Clear();
    EXPECT_EQ(copy.Count(), 0);
}

// A long list finds every name at its first place, through the growth of
// its index and after it is handed to another list.
TEST(FtpFileInfoList, LongListFindsEachNameAtItsFirstPlace) {
    TMFtpFileInfoList list;
    for (int i = 0; i < 5000; ++i)
        EXPECT_TRUE(list.AddIfNew("File" + std::to_string(i) + ".DAT", "-", "", "1", "", "", ""));
    EXPECT_FALSE(list.AddIfNew("file17.dat", "-", "", "2", "", "", ""));
    list.Add("FILE17.DAT", "-", "", "3", "", "", ""); // kept, but the first place is found
    EXPECT_EQ(list.Count(), 5001);
    EXPECT_EQ(list.IndexOf("file17.DAT"), 17);
    EXPECT_EQ(list.Item(5000).Size, "3");
    TMFtpFileInfoList taken;
    taken.TakeFrom(list);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.IndexOf("file17.dat"), -1);
    for (int i = 0; i < 5000; i += 499)
        EXPECT_EQ(taken.IndexOf("FILE" + std::to_string(i) + ".dat"), i);
    EXPECT_EQ(taken.IndexOf("file5000.dat"), -1);
}

// A listing in name order (as most servers send it) is searched by halving
// until a name comes out of order; from then on by its index. Either way a
// name listed again, in any case, is found at its first place and not added.
TEST(FtpFileInfoList, NamesInOrderAndOutOfOrderAreFoundAlike) {
    const auto name = [](int i) {
        char text[16];
        std::snprintf(text, sizeof text, "File%05d.DAT", i);
        return std::string(text);
    };
    TMFtpFileInfoList list;
    for (int i = 0; i < 5000; ++i)
        ASSERT_TRUE(list.AddIfNew(name(i), "-", "", std::to_string(i), "", "", ""));
    TMFtpFileInfoList copy;
    copy.Assign(list);
    for (TMFtpFileInfoList* l : {&list, &copy}) {
        for (int i = 0; i < 5000; i += 499)
            EXPECT_EQ(l->IndexOf(LowerAscii(name(i))), i);
        EXPECT_EQ(l->IndexOf("File05000.DAT"), -1);
        EXPECT_EQ(l->IndexOf("a"), -1);
        EXPECT_EQ(l->IndexOf("zzz"), -1);
        EXPECT_EQ(l->IndexOf(""), -1);
    }
    // The last name again, then a name out of order, then one listed before.
    EXPECT_FALSE(list.AddIfNew("file04999.dat", "-", "", "1", "", "", ""));
    EXPECT_TRUE(list.AddIfNew("a.dat", "-", "", "2", "", "", ""));
    EXPECT_FALSE(list.AddIfNew("FILE00017.dat", "-", "", "3", "", "", ""));
    EXPECT_TRUE(list.AddIfNew("zzz", "-", "", "4", "", "", ""));
    list.Add("file00017.DAT", "-", "", "5", "", "", ""); // kept, but the first place is found
    EXPECT_EQ(list.Count(), 5003);
    EXPECT_EQ(list.IndexOf("a.DAT"), 5000);
    EXPECT_EQ(list.IndexOf("ZZZ"), 5001);
    EXPECT_EQ(list.IndexOf("file00017.dat"), 17);
    EXPECT_EQ(list.Item(17).Size, "17");
    for (int i = 0; i < 5000; i += 499)
        EXPECT_EQ(list.IndexOf(name(i)), i);
    // A copy made in order goes its own way.
    EXPECT_TRUE(copy.AddIfNew("File05000.dat", "-", "", "6", "", "", ""));
    EXPECT_EQ(copy.IndexOf("file05000.DAT"), 5000);
    EXPECT_EQ(copy.IndexOf("a.dat"), -1);
    // Names that differ only in case are one name, in order or not.
    TMFtpFileInfoList cased;
    EXPECT_TRUE(cased.AddIfNew("B", "-", "", "", "", "", ""));
    EXPECT_FALSE(cased.AddIfNew("b", "-", "", "", "", "", ""));
    EXPECT_TRUE(cased.AddIfNew("a", "-", "", "", "", "", ""));
    EXPECT_FALSE(cased.AddIfNew("A", "-", "", "", "", "", ""));
    EXPECT_EQ(cased.Count(), 2);
    cased.Clear();
    EXPECT_TRUE(cased.AddIfNew("b", "-", "", "", "", "", ""));
    EXPECT_EQ(cased.IndexOf("B"), 0);
}

// Every field of every entry reads back as it was added, in place and as a
// copy, from a list of fields of all lengths; a copy stands on its own.
TEST(FtpFileInfoList, EveryFieldReadsBackThroughGrowth) {
    const auto text = [](const char* what, int i) { return what + std::string(static_cast<std::size_t>(i % 37), 'x'); };
    TMFtpFileInfoList list;
    for (int i = 0; i < 3000; ++i)
        list.Add(text("n", i) + std::to_string(i), text("a", i), text("d", i), std::to_string(i) + ",0", text("l", i),
                 text("c", i), i % 3 ? "" : text("v", i));
    TMFtpFileInfoList copy;
    copy.Assign(list);
    list.Clear();
    list.Add("other", "-", "", "1", "", "", "");
    ASSERT_EQ(copy.Count(), 3000);
    for (int i = 0; i < 3000; ++i) {
        const MFtpFileInfoView view = copy.Item(i);
        const MFtpFileInfo item = copy.GetItem(i);
        EXPECT_EQ(view.FileName, text("n", i) + std::to_string(i));
        EXPECT_EQ(view.Attributes, text("a", i));
        EXPECT_EQ(view.Date, text("d", i));
        EXPECT_EQ(view.Size, std::to_string(i) + "0");
        EXPECT_EQ(view.Link, text("l", i));
        EXPECT_EQ(view.Description, text("c", i));
        EXPECT_EQ(view.Version, i % 3 ? "" : text("v", i));
        EXPECT_EQ(view.Extra, "");
        EXPECT_EQ(item.FileName, view.FileName);
        EXPECT_EQ(item.Date, view.Date);
        EXPECT_EQ(item.Version, view.Version);
        EXPECT_EQ(copy.IndexOf(view.FileName), i);
    }
    EXPECT_THROW(copy.Item(3000), std::out_of_range);
    // Fields taken from the list itself, as the store grows under them.
    for (int i = 0; i < 3000; ++i) {
        const MFtpFileInfoView view = copy.Item(i);
        copy.Add(view.FileName, view.Attributes, view.Date, view.Size, view.Link, view.Description, view.Version);
    }
    ASSERT_EQ(copy.Count(), 6000);
    for (int i = 0; i < 3000; i += 7)
        EXPECT_EQ(copy.GetItem(3000 + i), copy.GetItem(i));
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Item(0).FileName, "other");
}

TEST(FtpFileInfoList, TFilesTellsFilesFromFolders) {
    struct Case {
        const char* attributes;
        int isFile;
    };
    for (const Case c : {Case{"drwxr-xr-x", 0}, Case{"D---", 0}, Case{"d", 0}, Case{"-rw-r--r--", 1},
                         Case{"lrwxrwxrwx", 1}, Case{"", 1}}) {
        MFtpFileInfo info;
        info.Attributes = c.attributes;
        info.FileName = "x";
        TFiles entry(info);
        EXPECT_EQ(entry.Info().IsFile, c.isFile) << c.attributes;
        entry.SetText("y");
        EXPECT_EQ(entry.Info().FileName, "y");
    }
}

// ---- file names -----------------------------------------------------------

TEST_F(CacheFixture, FileNamesPerServerPortUserAndFolder) {
    ListingCache cache(folder, clock);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(cache.CacheFileName("ftp.varno.co.il", "AnonyMous", "/pub/data", true, 21),
              folder + "/ftp.varno.co.il[21]--pub-data.cached");
    EXPECT_EQ(cache.CacheFileName("host", "FTP", "/pub/data", false, 21),
              folder + "/host[21]--pub-data.cachef");
    EXPECT_EQ(cache.CacheFileName("host", "joe", "/pub/data", false, 2121),
              folder + "/host[2121]-(joe)--pub-data.cachef");
    EXPECT_EQ(cache.CacheFileName("host", "joe", "/a:b?/c\\d*\"e", true, 21),
              folder + "/host[21]-(joe)--a~b~-c-d~~e.cached");
    // Names that would not stay one plain file inside the cache folder are not cached.
    EXPECT_EQ(cache.CacheFileName("host", "joe", "/a/..", true, 21), std::nullopt);
    EXPECT_EQ(cache.CacheFileName("host", "jo\ne", "/a", true, 21), std::nullopt);
    EXPECT_EQ(cache.CacheFileName(std::string("h\0st", 4), "joe", "/a", true, 21), std::nullopt);
}

// ---- reading and writing --------------------------------------------------

TEST_F(CacheFixture, WriteThenReadGivesTheSameListInTheFileLayout) {
    ListingCache cache(folder, clock);
    const std::string name = *cache.CacheFileName("host", "joe", "/pub", false, 21);
    cache.WriteListingCache(name, twoEntries());
    EXPECT_EQ(varno::platform::readFile(name),
              "2\r\n"
              "pub\r\ndrwxr-xr-x\r\n02/03/2025 15:13:00\r\n512\r\n\r\n\r\n\r\n"
              "a.txt\r\n-rw-r--r--\r\n27/04/2001\r\n1234\r\n-> b.txt\r\n3\r\nnote\r\n");

    TMFtpFileInfoList read;
    read.Add("stale", "", "", "", "", "", "");
    ASSERT_TRUE(cache.ReadListingCache(name, read, 7));
    ASSERT_EQ(read.Count(), 2);
    EXPECT_EQ(read.GetItem(0), twoEntries().GetItem(0));
    EXPECT_EQ(read.GetItem(1), twoEntries().GetItem(1));

    TMFtpFileInfoList empty;
    cache.WriteListingCache(name, empty);
    EXPECT_EQ(varno::platform::readFile(name), "0\r\n");
    EXPECT_TRUE(cache.ReadListingCache(name, read, 0));
    EXPECT_EQ(read.Count(), 0);
}

TEST_F(CacheFixture, ExpiryCountsOnDateNumbers) {
    ListingCache cache(folder, clock);
    EXPECT_EQ(cache.todayNumber(), 20250315);
    const std::string name = *cache.CacheFileName("host", "ftp", "/pub", true, 21);
    cache.WriteListingCache(name, twoEntries());
    TMFtpFileInfoList list;

    struct Case {
        QDate written;
        int expire;
        bool fresh;
    };
    const Case cases[] = {
        {QDate(2025, 3, 9), 7, true},   // six days ago
        {QDate(2025, 3, 8), 7, false},  // seven
        {QDate(2025, 3, 7), 7, false},  // eight
        {QDate(2020, 1, 1), 0, true},   // 0 never expires
        {QDate(2020, 1, 1), -3, true},  // nor does less
        {QDate(2025, 3, 14), 1, false}, // yesterday
        {QDate(2025, 3, 15), 1, true},  // today
    };
    for (const auto& c : cases) {
        setModified(name, c.written);
        EXPECT_EQ(cache.ReadListingCache(name, list, c.expire), c.fresh)
            << c.written.toString().toStdString();
    }
    EXPECT_TRUE(std::filesystem::exists(name)); // a stale file stays on disk

    // Across a month end the date numbers jump: 20250130 + 5 is below 20250201.
    clock.set(QDateTime(QDate(2025, 2, 1), QTime(8, 0)));
    ListingCache february(folder, clock);
    setModified(name, QDate(2025, 1, 30));
    EXPECT_FALSE(february.ReadListingCache(name, list, 5));
}

TEST_F(CacheFixture, DamagedOrMissingFilesAreNotServed) {
    ListingCache cache(folder, clock);
    const std::string name = *cache.CacheFileName("host", "ftp", "/pub", true, 21);
    TMFtpFileInfoList list;
    EXPECT_FALSE(cache.ReadListingCache(name, list, 7));

    struct Case {
        const char* text;
        int entriesRead;
    };
    const Case cases[] = {
        {"x2\r\n", 0},
        {"", 0},
        {"-1\r\n", 0},
        {"3\r\nfile\r\n-\r\n01/01/1980\r\n1\r\n\r\n\r\n\r\nhalf\r\n-\r\n", 1},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(varno::platform::writeFileAtomic(name, c.text));
        list.Add("before", "", "", "", "", "", "");
        EXPECT_FALSE(cache.ReadListingCache(name, list, 7)) << c.text;
        EXPECT_EQ(list.Count(), c.entriesRead) << c.text;
    }
    // Lines ended by LF alone read as well.
    ASSERT_TRUE(varno::platform::writeFileAtomic(name, "1\nf\n-\nd\n5\n\n\n\n"));
    EXPECT_TRUE(cache.ReadListingCache(name, list, 7));
    EXPECT_EQ(list.GetItem(0).Size, "5");
}

// A list longer than the writer's buffer is written in pieces and reads back
// whole; a bad entry far down still leaves the previous file as it was.
TEST_F(CacheFixture, ALongListIsWrittenWholeOrNotAtAll) {
    ListingCache cache(folder, clock);
    const std::string name = *cache.CacheFileName("host", "ftp", "/big", false, 21);
    TMFtpFileInfoList list;
    for (int i = 0; i < 20000; ++i)
        list.Add("file" + std::to_string(i) + ".dat", "-rw-r--r--", "14/12/2026 17:18:00", std::to_string(i), "", "", "");
    cache.WriteListingCache(name, list);
    TMFtpFileInfoList read;
    ASSERT_TRUE(cache.ReadListingCache(name, read, 7));
    ASSERT_EQ(read.Count(), 20000);
    for (const int i : {0, 4321, 19999})
        EXPECT_EQ(read.GetItem(i), list.GetItem(i));
    const auto before = varno::platform::readFile(name);
    list.Add("bad\nname", "-", "", "1", "", "", "");
    cache.WriteListingCache(name, list);
    EXPECT_EQ(varno::platform::readFile(name), before);
}

TEST_F(CacheFixture, AFailedWriteKeepsThePreviousFileAndSetsTheFolderUpAgain) {
    ListingCache cache(folder, clock);
    const std::string name = *cache.CacheFileName("host", "ftp", "/pub", true, 21);
    cache.WriteListingCache(name, twoEntries());
    const auto before = varno::platform::readFile(name);

    // A line break inside a field would shift every later line: nothing is written.
    TMFtpFileInfoList broken;
    broken.Add("bad\r\nname", "-", "", "1", "", "", "");
    cache.WriteListingCache(name, broken);
    EXPECT_EQ(varno::platform::readFile(name), before);

    std::filesystem::remove_all(folder);
    cache.WriteListingCache(name, twoEntries()); // fails: the folder is gone
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_FALSE(std::filesystem::exists(name));
    cache.WriteListingCache(name, twoEntries());
    EXPECT_TRUE(std::filesystem::exists(name));
}

TEST_F(CacheFixture, RemovingAFolderRemovesBothFiles) {
    ListingCache cache(folder, clock);
    const std::string folders = *cache.CacheFileName("host", "joe", "/pub/old", true, 21);
    const std::string files = *cache.CacheFileName("host", "joe", "/pub/old", false, 21);
    const std::string other = *cache.CacheFileName("host", "joe", "/pub", true, 21);
    for (const auto& n : {folders, files, other})
        cache.WriteListingCache(n, twoEntries());
    cache.RemoveCacheFiles("host", "joe", "/pub/old", 21);
    EXPECT_FALSE(std::filesystem::exists(folders));
    EXPECT_FALSE(std::filesystem::exists(files));
    EXPECT_TRUE(std::filesystem::exists(other));
    cache.RemoveCacheFiles("host", "joe", "/pub/old", 21); // already gone: nothing happens
}

TEST(ListingTranscript, StartsAfreshAndAppendsRawLines) {
    TempDir dir("listing-transcript");
    ListingTranscript transcript((dir.path() / "Temp" / "Listing.txt").string());
    transcript.Start(); // nothing there yet
    transcript.Append("total 2");
    transcript.Append("-rw-r--r--   1 u g 5 Jan  1  2001 \xE0.txt");
    transcript.Close(); // the file stays open for the whole listing
    EXPECT_EQ(dir.read("Temp/Listing.txt"), "total 2\r\n-rw-r--r--   1 u g 5 Jan  1  2001 \xE0.txt\r\n");
    transcript.Start();
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "Temp" / "Listing.txt"));
    transcript.Append("next");
    transcript.Close();
    EXPECT_EQ(dir.read("Temp/Listing.txt"), "next\r\n");
    transcript.Append("more"); // a closed transcript opens again and appends
    transcript.Close();
    EXPECT_EQ(dir.read("Temp/Listing.txt"), "next\r\nmore\r\n");
}
