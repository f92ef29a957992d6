// The zipper and unzipper: what lands in the archive, what comes out of it,
// and that a bad archive never leaves a half file or a file outside the
// destination. Archives we write are also read by Info-ZIP's unzip and
// Python's zipfile, since the bureau's side reads them with other code.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "engine/interpreter/ZipArchive.h"
#include "platform/Cp1255.h"
#include "tests/fixtures/TempDir.h"

using namespace varno::interp;
using varno::fixtures::TempDir;
namespace fs = std::filesystem;

namespace {

// Entry names (raw bytes) and contents of an archive, read with libzip.
std::map<std::string, std::string> readArchive(const fs::path& archive, const char* password = nullptr) {
    // Keyed by name, so two entries with the same stored name would show up as one, holding the
    // later content. Tests that must prove there is no duplicate also look at the count from
    // zipComplete.
    std::map<std::string, std::string> entries;
    int code = 0;
    // The archive is read with libzip directly rather than with UnzipAll, so that a mistake shared
    // by our zipper and unzipper cannot hide itself.
    zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &code);
    if (zip == nullptr)
        throw std::runtime_error("cannot open " + archive.string());
    if (password)
        zip_set_default_password(zip, password);
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
        // The raw flag returns the name bytes as stored. Without it libzip would convert the name
        // to UTF-8, and the comparison with CP1255 bytes would fail.
        const std::string name = zip_get_name(zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        std::string data;
        // An entry that cannot be opened, for instance because its password is missing, is still
        // listed, with empty content.
        if (zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0)) {
            char buffer[4096];
            zip_int64_t got;
            // zip_fread gives 0 at the end of the entry and a negative number on an error, and
            // either one ends the loop.
            while ((got = zip_fread(file, buffer, sizeof buffer)) > 0)
                data.append(buffer, static_cast<std::size_t>(got));
            zip_fclose(file);
        }
        entries[name] = data;
    }
    // Discarding closes the archive without writing anything back, which is all a reader needs.
    zip_discard(zip);
    return entries;
}

// Drops the contents so that a test can compare just the names, without regard to the order in the
// archive.
std::set<std::string> namesOf(const std::map<std::string, std::string>& entries) {
    std::set<std::string> names;
    for (const auto& [name, data] : entries)
        names.insert(name);
    return names;
}

// Writes an archive entry by entry with libzip, names stored as given.
struct RawEntry {
    // A name ending in "/" makes writeArchive add a folder, and data and method are then not used.
    // The name must not be empty, since its last character is looked at.
    std::string name;
    std::string data;
    zip_int32_t method = ZIP_CM_DEFLATE;
};
// Returns void because the ASSERT macros leave the function with a plain return. A failure here
// ends this helper and marks the test failed, but the calling test goes on.
void writeArchive(const fs::path& archive, const std::vector<RawEntry>& entries) {
    int code = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(zip, nullptr);
    for (const RawEntry& entry : entries) {
        // The buffer is read at zip_close, so it must outlive the loop: entries does.
        zip_source_t* source = zip_source_buffer(zip, entry.data.data(), entry.data.size(), 0);
        // Marking the names as CP437 makes libzip take the bytes without checking them as UTF-8.
        // That lets a test store names with backslashes, control characters or ".." just as it
        // wrote them.
        const zip_int64_t index = entry.name.back() == '/'
                                      ? zip_dir_add(zip, entry.name.c_str(), ZIP_FL_ENC_CP437)
                                      : zip_file_add(zip, entry.name.c_str(), source, ZIP_FL_ENC_CP437);
        ASSERT_GE(index, 0) << entry.name << ": " << zip_strerror(zip);
        // zip_file_add takes over the source when it succeeds, but zip_dir_add never receives it,
        // so for a folder it has to be freed here. The compression method is set for files only.
        if (entry.name.back() == '/')
            zip_source_free(source);
        else
            zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), entry.method, 0);
    }
    // libzip does its writing at the close, so errors in the data or the disk first show in this
    // result.
    ASSERT_EQ(zip_close(zip), 0);
}

// Checks that each named file under the folder holds what is given.
void expectFiles(const TempDir& dir, const std::map<std::string, std::string>& files) {
    // Names are relative to the temporary folder, and a mismatch is reported with the name of the
    // file.
    for (const auto& [name, content] : files) EXPECT_EQ(dir.read(name), content) << name;
}

// Runs a command and gives its exit code and output.
int run(const std::string& command, std::string& output) {
    // Cleared first, so that one string can serve several calls in a test. Standard error is
    // merged into the output, which means a test comparing the output exactly also requires that
    // the command printed no warning.
    output.clear();
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    // pclose waits for the command and returns its wait status, not its exit code. A command ended
    // by a signal gives -1, as does one whose pipe could not be opened.
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Collects what the zipper and unzipper report. The counts start at -1 so that a test can tell a
// completion event that never came from one that reported 0 files.
struct Recorder {
    std::vector<std::pair<std::string, std::uint64_t>> zipped;
    std::vector<std::string> unzipped;
    int zipCount = -1;
    int unzipCount = -1;
    // The callbacks hold a pointer to this Recorder, so it must stay in place and outlive the
    // events made from it. One Recorder may serve a zip and then an unzip, since the two are kept
    // in separate fields.
    ZipEvents events() {
        ZipEvents e;
        e.startZipFile = [this](const std::string& name, std::uint64_t size) {
            zipped.emplace_back(name, size);
        };
        e.startUnzipFile = [this](const std::string& name) { unzipped.push_back(name); };
        e.zipComplete = [this](int count) { zipCount = count; };
        e.unzipComplete = [this](int count) { unzipCount = count; };
        return e;
    }
};

// Changes the current folder for one scope and puts it back even when an ASSERT leaves the test
// early. The current folder belongs to the whole process, so a change left behind would alter how
// later tests resolve relative names.
class CurrentFolder {
  public:
    // The old folder is saved in the initialiser list, before the body changes it.
    explicit CurrentFolder(const fs::path& folder) : m_old(fs::current_path()) { fs::current_path(folder); }
    ~CurrentFolder() { fs::current_path(m_old); }

  private:
    fs::path m_old;
};

// 5022 bytes: two lines of 10, 5000 letters and a final line end. That is more than one 4096-byte
// read, so loops that copy in blocks of that size run more than once, and the carriage returns
// show whether line ends are kept.
const std::string kText = "Line one\r\nLine two\r\n" + std::string(5000, 'x') + "\r\n";

} // namespace

// The archive lies in the very folder the mask covers, under a name the mask also matches. The
// zipper therefore has to leave out its own target, and must not try to open the old file there as
// an archive to extend.
TEST(ZipArchive, MaskOfTheArchiveFolderLeavesTheArchiveOutAndReplacesIt) {
    TempDir dir;
    dir.write("out/a.txt", "alpha");
    dir.write("out/B.DAT", "beta");
    dir.write("out/sub/deep.txt", "not taken: masks do not search sub-folders");
    dir.write("out/pack.zip", "an old archive that is not even a zip");
    const std::string archive = dir.file("out/pack.zip").string();
    const std::string mask = dir.file("out/*.*").string();

    Recorder rec;
    std::string error;
    ASSERT_TRUE(ZipFiles(archive, {mask}, "", rec.events(), error)) << error;
    // Four files exist under out, and two are stored: deep.txt is in a sub-folder and pack.zip is
    // the archive itself.
    EXPECT_EQ(namesOf(readArchive(archive)), (std::set<std::string>{"a.txt", "B.DAT"}));
    EXPECT_EQ(rec.zipCount, 2);

    // Again, now that a real archive of that name lies in the folder: it is
    // neither added to itself nor added to.
    dir.write("out/a.txt", "alpha 2");
    // B.DAT is in the archive from the first run. With its source gone, finding it in the second
    // archive would mean that entries had been added to the old one instead of the archive being
    // made afresh.
    std::remove(dir.file("out/B.DAT").c_str());
    ASSERT_TRUE(ZipFiles(archive, {mask}, "", {}, error)) << error;
    const auto entries = readArchive(archive);
    EXPECT_EQ(namesOf(entries), (std::set<std::string>{"a.txt"}));
    EXPECT_EQ(entries.at("a.txt"), "alpha 2");

    // Masks match any case; ";" separates masks; a file named twice is stored once.
    ASSERT_TRUE(ZipFiles(archive, {dir.file("out/*.TXT;*.zip").string(), dir.file("OUT/A.TXT").string()}, "",
                         {}, error))
        << error;
    // The first argument holds two masks, of which *.TXT finds a.txt and *.zip finds only the
    // archive itself. The second argument names the same a.txt in capitals, folder included, and
    // the result is still a single name.
    EXPECT_EQ(namesOf(readArchive(archive)), (std::set<std::string>{"a.txt"}));
}

// Takes files from the archive's own folder, a sub-folder, a foreign folder and the current
// folder, then unpacks them into a folder that does not exist yet and compares the contents.
TEST(ZipArchive, RoundTripWithFoldersEventsAndCounts) {
    TempDir dir;
    dir.write("src/top.txt", kText);
    dir.write("src/sub/inner.dat", std::string(100000, 'z'));
    dir.write("src/sub/empty.dat", "");
    dir.write("elsewhere/far.txt", "outside the archive's folder");
    dir.write("work/here.txt", "in the current folder");

    Recorder rec;
    std::string error;
    {
        // Only the zip runs with work as the current folder, because here.txt is given without a
        // path. The other arguments are full paths and are not affected.
        CurrentFolder cd(dir.file("work"));
        // The last argument is a mask in a folder that does not exist. It adds nothing and is no
        // error, unlike a file named in full.
        ASSERT_TRUE(ZipFiles(dir.file("src/pack.zip").string(),
                             {dir.file("src/top.txt").string(), dir.file("src/sub/*").string(),
                              dir.file("elsewhere/far.txt").string(), "here.txt",
                              dir.file("nofolder/*.*").string()},
                             "", rec.events(), error))
            << error;
    }
    const auto stored = readArchive(dir.file("src/pack.zip"));
    // A file below the archive's folder keeps its path from there, so src/sub/inner.dat becomes
    // sub/inner.dat. Files from anywhere else are stored under their bare name, as far.txt and
    // here.txt show.
    EXPECT_EQ(namesOf(stored),
              (std::set<std::string>{"top.txt", "sub/empty.dat", "sub/inner.dat", "far.txt", "here.txt"}));
    EXPECT_EQ(rec.zipCount, 5);
    ASSERT_EQ(rec.zipped.size(), 5u);
    // The events come in the order of the arguments, and within a mask in name order here: top.txt
    // is 0, empty.dat is 1 and inner.dat is 2. They carry the bare file name, without "sub/", and
    // the size before compression.
    EXPECT_EQ(rec.zipped[0], (std::pair<std::string, std::uint64_t>{"top.txt", kText.size()}));
    EXPECT_EQ(rec.zipped[2], (std::pair<std::string, std::uint64_t>{"inner.dat", 100000}));

    // Deflated, at a size that shows it.
    zip_t* zip = zip_open(dir.file("src/pack.zip").c_str(), ZIP_RDONLY, nullptr);
    ASSERT_NE(zip, nullptr);
    zip_stat_t st;
    // The stored name is looked up with its folder part, unlike the name given in the event.
    ASSERT_EQ(zip_stat(zip, "sub/inner.dat", 0, &st), 0);
    EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE);
    // 100000 equal letters deflate to far less than 1000 bytes, so this fails if the data was
    // merely stored under the deflate label.
    EXPECT_LT(st.comp_size, 1000u);
    zip_discard(zip);

    ASSERT_TRUE(
        UnzipAll(dir.file("src/pack.zip").string(), dir.file("dest/new").string(), "", rec.events(), error))
        << error;
    EXPECT_EQ(rec.unzipCount, 5);
    EXPECT_EQ(rec.unzipped.size(), 5u);
    // Only the presence of the name is checked, so the order of the unzip events is left open.
    EXPECT_NE(std::find(rec.unzipped.begin(), rec.unzipped.end(), "inner.dat"), rec.unzipped.end());
    expectFiles(dir, {{"dest/new/top.txt", kText},
                      {"dest/new/sub/inner.dat", std::string(100000, 'z')},
                      {"dest/new/sub/empty.dat", ""},
                      {"dest/new/far.txt", "outside the archive's folder"},
                      {"dest/new/here.txt", "in the current folder"}});
    // The file's time comes back with it; no temporary is left behind.
    // (DOS times in the archive have two-second steps.)
    const auto drift =
        fs::last_write_time(dir.file("dest/new/top.txt")) - fs::last_write_time(dir.file("src/top.txt"));
    // The difference may be positive or negative, because the stored time can have been rounded,
    // hence the absolute value.
    EXPECT_LE(std::chrono::abs(std::chrono::duration_cast<std::chrono::seconds>(drift)).count(), 2);
    // Looks through the sub-folders as well, since a temporary could have been left beside any of
    // the files.
    for (const auto& entry : fs::recursive_directory_iterator(dir.file("dest")))
        EXPECT_EQ(entry.path().filename().string().rfind(".~", 0), std::string::npos) << entry.path();
}

TEST(ZipArchive, StoredFoldersMeetExistingOnesWithoutRegardToCase) {
    TempDir dir;
    // The archive spells the same folder in two ways, Data and DATA, and the disk has a third,
    // data. All of them have to end up in the one folder that is there.
    writeArchive(dir.file("a.zip"), {{"Data/", ""}, {"DATA/Report.TXT", "new"}, {"empty/", ""}});
    dir.write("dest/data/report.txt", "old");
    std::string error;
    Recorder rec;
    ASSERT_TRUE(UnzipAll(dir.file("a.zip").string(), dir.file("dest").string(), "", rec.events(), error))
        << error;
    // The existing spelling wins for the file too: Report.TXT replaces the content of report.txt.
    EXPECT_EQ(dir.read("dest/data/report.txt"), "new");
    EXPECT_FALSE(fs::exists(dir.file("dest/DATA")));
    EXPECT_TRUE(fs::is_directory(dir.file("dest/empty")));
    EXPECT_EQ(rec.unzipCount, 1); // folders are not counted as files
}

TEST(ZipArchive, HebrewNamesAreStoredAsTheirOwnBytes) {
    TempDir dir;
    // Names pass through the engine as CP1255 bytes but are UTF-8 on disk. The test therefore
    // converts whenever it touches the disk itself and passes the plain bytes to ZipFiles and
    // UnzipAll.
    const std::string name = "\xF9\xEC\xE5\xED.txt"; // the word shalom in CP1255
    dir.write(varno::platform::cp1255ToUtf8(name), "hebrew");
    std::string error;
    const std::string folder = varno::platform::utf8ToCp1255(dir.path().string());
    Recorder rec;
    ASSERT_TRUE(ZipFiles(folder + "/h.zip", {folder + "/*.txt"}, "", rec.events(), error)) << error;
    EXPECT_EQ(rec.zipped.at(0).first, name);
    // readArchive gives raw bytes, so this compares the four Hebrew letters as single CP1255
    // bytes, not as the two-byte UTF-8 letters of the file on disk.
    EXPECT_EQ(namesOf(readArchive(dir.file("h.zip"))), (std::set<std::string>{name}));

    std::string out;
    // Bit 0x800 of an entry's flags says that its name is UTF-8. Python is asked because it shows
    // the flag as another reader sees it, and a set flag on CP1255 bytes would make such readers
    // garble the name.
    ASSERT_EQ(run("/usr/bin/python3 -c \"import zipfile,sys; i=zipfile.ZipFile(sys.argv[1]).infolist()[0]; "
                  "print(i.flag_bits & 0x800)\" " +
                      dir.file("h.zip").string(),
                  out),
              0)
        << out;
    EXPECT_EQ(out, "0\n"); // no UTF-8 flag: the bytes are CP1255

    ASSERT_TRUE(UnzipAll(folder + "/h.zip", folder + "/dest", "", rec.events(), error)) << error;
    EXPECT_EQ(rec.unzipped.at(0), name);
    EXPECT_EQ(dir.read(fs::path("dest") / varno::platform::cp1255ToUtf8(name)), "hebrew");

    // A name another zipper marked as UTF-8 comes out in CP1255 as well.
    {
        int code = 0;
        zip_t* zip = zip_open(dir.file("u.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
        ASSERT_NE(zip, nullptr);
        zip_source_t* source = zip_source_buffer(zip, "utf", 3, 0);
        // This flag makes libzip record the name as UTF-8, so the unzipper meets the marked kind
        // as well as the unmarked kind it writes itself.
        ASSERT_GE(zip_file_add(zip, varno::platform::cp1255ToUtf8(name).c_str(), source, ZIP_FL_ENC_UTF_8),
                  0);
        ASSERT_EQ(zip_close(zip), 0);
    }
    ASSERT_TRUE(UnzipAll(folder + "/u.zip", folder + "/dest2", "", rec.events(), error)) << error;
    EXPECT_EQ(dir.read(fs::path("dest2") / varno::platform::cp1255ToUtf8(name)), "utf");
}

// An encrypted archive has to open with our unzipper, Python and Info-ZIP alike, because a fault
// made equally in our zipping and unzipping would cancel out in a round trip.
TEST(ZipArchive, PasswordRoundTripAndOtherReaders) {
    TempDir dir;
    dir.write("a.txt", kText);
    dir.write("b.txt", "second");
    const std::string archive = dir.file("p.zip").string();
    std::string error;
    ASSERT_TRUE(ZipFiles(archive, {dir.file("*.txt").string()}, "S3cret pw", {}, error)) << error;

    // Traditional PKWARE encryption, which the other side's zipper reads.
    zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, nullptr);
    ASSERT_NE(zip, nullptr);
    zip_stat_t st;
    ASSERT_EQ(zip_stat(zip, "a.txt", 0, &st), 0);
    // Python's zipfile and the usual unzip read this method but not AES, so another choice of
    // encryption would break the two readers tried below.
    EXPECT_EQ(st.encryption_method, ZIP_EM_TRAD_PKWARE);
    zip_discard(zip);

    std::string out;
    EXPECT_EQ(run("/usr/bin/python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
                  "sys.stdout.write(z.read('b.txt', pwd=b'S3cret pw').decode())\" " +
                      archive,
                  out),
              0);
    EXPECT_EQ(out, "second");
    // -p sends the file's content to standard output, so the output can be compared byte for byte
    // with kText.
    EXPECT_EQ(run("/usr/bin/unzip -P 'S3cret pw' -p " + archive + " a.txt", out), 0);
    EXPECT_EQ(out, kText);
    // Shows that the password really guards the data: a reader with a wrong one must report
    // failure.
    EXPECT_NE(run("/usr/bin/unzip -P wrong -p " + archive + " a.txt", out), 0);

    Recorder rec;
    ASSERT_TRUE(UnzipAll(archive, dir.file("dest").string(), "S3cret pw", rec.events(), error)) << error;
    EXPECT_EQ(dir.read("dest/a.txt"), kText);
    // The mask matched a.txt and b.txt and nothing else, as the archive's own name does not end in
    // .txt.
    EXPECT_EQ(rec.unzipCount, 2);

    // Without a password the archive is plain for every reader.
    ASSERT_TRUE(ZipFiles(archive, {dir.file("*.txt").string()}, "", {}, error)) << error;
    // -t makes unzip read each member and check its CRC without writing files. No password is
    // given, so an entry still encrypted would fail here.
    EXPECT_EQ(run("/usr/bin/unzip -t " + archive, out), 0) << out;
    EXPECT_EQ(run("/usr/bin/python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
                  "assert z.testzip() is None; sys.stdout.write(z.read('b.txt').decode())\" " +
                      archive,
                  out),
              0)
        << out;
    EXPECT_EQ(out, "second");
}

TEST(ZipArchive, WrongOrMissingPasswordLeavesTheOldFile) {
    TempDir dir;
    dir.write("a.txt", kText);
    const std::string archive = dir.file("p.zip").string();
    std::string error;
    ASSERT_TRUE(ZipFiles(archive, {dir.file("a.txt").string()}, "right", {}, error)) << error;
    // A file of the same name is already in place, so the test can see whether a failed unzip
    // touches it.
    dir.write("dest/a.txt", "the good old file");

    Recorder rec;
    // An empty password means none was given, and for an encrypted archive that is told with the
    // same words as a wrong one.
    EXPECT_FALSE(UnzipAll(archive, dir.file("dest").string(), "", rec.events(), error));
    EXPECT_EQ(error, "Wrong password for ZIP");
    EXPECT_FALSE(UnzipAll(archive, dir.file("dest").string(), "wrong", rec.events(), error));
    // A wrong password passes the scheme's one-byte check once in 256; the
    // data then fails to inflate or its CRC.
    EXPECT_TRUE(error == "Wrong password for ZIP" || error == "Bad CRC in Zipfile") << error;
    EXPECT_EQ(dir.read("dest/a.txt"), "the good old file");
    // Still -1 after both attempts: the completion event is for successful unzips only.
    EXPECT_EQ(rec.unzipCount, -1);
    // Just a.txt may be in the folder, so a temporary file or folder left by either attempt would
    // fail the test.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("dest")), fs::directory_iterator()), 1);
}

// Four ways for an archive to be unusable: cut short, with a changed header field, no zip at all,
// and not there. Each must fail with some message and without a completion event.
TEST(ZipArchive, DamagedArchivesFail) {
    TempDir dir;
    dir.write("a.txt", kText);
    std::string error;
    ASSERT_TRUE(ZipFiles(dir.file("good.zip").string(), {dir.file("a.txt").string()}, "", {}, error))
        << error;
    const std::string bytes = dir.read("good.zip");

    // The list of entries stands at the end of a zip, so half the bytes means the list is lost
    // even though the first local header is intact.
    dir.write("cut.zip", bytes.substr(0, bytes.size() / 2));
    dir.write("flipped.zip", [&] {
        std::string b = bytes;
        // Searching backwards finds the header in the list at the end of the file. The length 4 is
        // given so that the signature is taken as exactly four bytes. Offset 20 in such a header
        // is the low byte of the compressed size, and the XOR with a nonzero value is certain to
        // change it.
        const std::size_t central = b.rfind(std::string("PK\x01\x02", 4));
        b[central + 20] = static_cast<char>(b[central + 20] ^ 0x55); // the stored compressed size
        return b;
    }());
    dir.write("text.zip", "this is no zip at all");
    // missing.zip is never written. All four share one destination, which must stay without a.txt
    // after each.
    for (const char* name : {"cut.zip", "flipped.zip", "text.zip", "missing.zip"}) {
        Recorder rec;
        EXPECT_FALSE(UnzipAll(dir.file(name).string(), dir.file("dest").string(), "", rec.events(), error))
            << name;
        EXPECT_FALSE(error.empty()) << name;
        EXPECT_EQ(rec.unzipCount, -1) << name;
        EXPECT_FALSE(fs::exists(dir.file("dest/a.txt"))) << name;
    }
}

TEST(ZipArchive, BadCrcIsReportedAndNothingIsLeft) {
    TempDir dir;
    const std::string payload = "STORED-PAYLOAD-0123456789-STORED-PAYLOAD";
    // Stored without compression, so the payload stands in the archive as plain bytes and can be
    // found and changed there.
    writeArchive(dir.file("crc.zip"), {{"data.txt", payload, ZIP_CM_STORE}});
    std::string bytes = dir.read("crc.zip");
    const std::size_t at = bytes.find(payload);
    ASSERT_NE(at, std::string::npos);
    // Turns the D of STORED into an X. The length and the headers stay right, so the checksum is
    // the only thing left to reveal the change.
    bytes[at + 5] = 'X';
    dir.write("crc.zip", bytes);
    dir.write("dest/data.txt", "the good old file");

    std::string error;
    EXPECT_FALSE(UnzipAll(dir.file("crc.zip").string(), dir.file("dest").string(), "", {}, error));
    EXPECT_EQ(error, "Bad CRC in Zipfile");
    EXPECT_EQ(dir.read("dest/data.txt"), "the good old file");
    // One entry means the old file alone, with no half-written copy beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("dest")), fs::directory_iterator()), 1);
}

TEST(ZipArchive, HostileNamesNeverLeaveTheDestination) {
    // The destination lies two levels down, at base/dest, so a name that climbs out with ".."
    // would land in base, still inside the temporary folder, where the listing below would find
    // it.
    TempDir dir;
    writeArchive(dir.file("evil.zip"), {{"../evil.txt", "escaped"},
                                        {"/tmp/abs-" + std::to_string(::getpid()) + ".txt", "absolute"},
                                        {"sub/../../evil2.txt", "escaped"},
                                        {"a\\..\\..\\evil3.txt", "backslash"},
                                        {"c:evil4.txt", "drive"},
                                        {"ctl\x01.txt", "control"},
                                        {"sub//twice.txt", "empty part"},
                                        {"good/fine.txt", "kept"}});
    // A file received before under the good entry's name.
    dir.write("base/dest/good/fine.txt", "received before");
    std::string error;
    Recorder rec;
    EXPECT_FALSE(
        UnzipAll(dir.file("evil.zip").string(), dir.file("base/dest").string(), "", rec.events(), error));
    // The message names the entry as it is in the archive, so that the sender can be told which
    // one it was.
    EXPECT_NE(error.find("Unsafe name in ZIP skipped: ../evil.txt"), std::string::npos) << error;
    // The control character is shown as "?", which keeps it out of logs and message boxes.
    EXPECT_NE(error.find("ctl?.txt"), std::string::npos) << error;
    EXPECT_EQ(rec.unzipCount, -1);
    // The absolute name would land outside the temporary folder, so it needs its own check. The
    // process number in it keeps two test runs at the same time from seeing each other's file.
    EXPECT_FALSE(fs::exists("/tmp/abs-" + std::to_string(::getpid()) + ".txt"));
    // All or nothing: not even the good entry was written.
    std::vector<fs::path> written;
    // Lists the whole temporary folder, not just the destination, so that an escaped file is seen
    // wherever it went. The archive itself is left out.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        if (entry.path().filename() != "evil.zip")
            written.push_back(entry.path());
    // A folder is read in no fixed order, so the list is sorted before it is compared.
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<fs::path>{dir.file("base"), dir.file("base/dest"), dir.file("base/dest/good"),
                                              dir.file("base/dest/good/fine.txt")}));
    EXPECT_EQ(dir.read("base/dest/good/fine.txt"), "received before");
}

// The names and contents under a folder, ".~unzip" folders included.
std::map<std::string, std::string> tree(const fs::path& folder) {
    // Two equal maps mean the same names, the same contents and no extra folders, so comparing one
    // taken before with one taken after shows that nothing changed. Folders get the text
    // "<folder>" so that an empty one left behind is seen too.
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        found[fs::relative(entry.path(), folder).string()] =
            entry.is_regular_file() ? varno::fixtures::readFile(entry.path()) : "<folder>";
    return found;
}

// Sets an environment variable for one scope.
struct EnvSetting {
    // The name is kept so the destructor can remove the variable. An earlier value is not brought
    // back: when two settings of one name overlap, the later one holds while both live, and
    // afterwards the variable is gone.
    std::string name;
    EnvSetting(const char* n, const char* value) : name(n) { ::setenv(n, value, 1); }
    ~EnvSetting() { ::unsetenv(name.c_str()); }
};

// A member that holds more than its header says, and archives whose
// declared sizes are more than may be unpacked: each fails, and the
// destination is as it was.
TEST(ZipArchive, AnArchiveCannotFillTheDisk) {
    TempDir dir;
    // Serves both to write the files and as the expected result of tree. That works because the
    // files lie directly in dest, so there are no folder entries.
    const std::map<std::string, std::string> before = {{"keep.txt", "received before"}, {"big.bin", "old"}};
    for (const auto& [name, content] : before) dir.write(fs::path("dest") / name, content);

    // 4 MiB of zeros whose headers say 1000 bytes.
    writeArchive(dir.file("lying.zip"), {{"keep.txt", "new"}, {"big.bin", std::string(4 << 20, '\0')}});
    std::string bytes = dir.read("lying.zip");
    // Writes 1000 as four bytes, lowest first, as zip headers hold numbers: 1000 is 0x3E8, so the
    // bytes are E8 03 00 00.
    auto setSize = [&bytes](std::size_t at) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((1000 >> (8 * i)) & 0xFF);
    };
    // The inner search finds the header of keep.txt, and searching on from 4 bytes after it finds
    // that of big.bin.
    const std::size_t local = bytes.find("PK\x03\x04", bytes.find("PK\x03\x04") + 4);
    ASSERT_NE(local, std::string::npos);
    // The size before compression is at offset 22 in a local header and at offset 24 in the
    // central one. Both copies are changed, so that they agree with each other and only the data
    // itself contradicts them.
    setSize(local + 22);
    const std::size_t central = bytes.find("PK\x01\x02", bytes.find("PK\x01\x02") + 4);
    ASSERT_NE(central, std::string::npos);
    setSize(central + 24);
    dir.write("lying.zip", bytes);

    // 3 MiB declared with a maximum of 2 MiB.
    writeArchive(dir.file("large.zip"), {{"a.bin", std::string(1 << 20, 'a')}, {"b.bin", std::string(2 << 20, 'b')}});

    // The first case is recognised by the member's name in the error, the second by the exact sum:
    // 1 MiB and 2 MiB are 3145728 bytes, against a maximum of 2097152.
    const struct {
        const char* archive;
        const char* error;
    } cases[] = {
        {"lying.zip", "big.bin"},
        {"large.zip", "The files in the ZIP need 3145728 bytes; at most 2097152 bytes are unpacked from one archive"},
    };
    // The value counts in MiB. The lying archive declares only 3 + 1000 bytes, well within 2 MiB,
    // so adding up the declared sizes cannot stop it and the failure has to come from the data
    // itself.
    EnvSetting maximum(kUnzipMaxVariable, "2");
    for (const auto& c : cases) {
        std::string error;
        Recorder rec;
        EXPECT_FALSE(UnzipAll(dir.file(c.archive).string(), dir.file("dest").string(), "", rec.events(), error))
            << c.archive;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.archive << ": " << error;
        // keep.txt is a good member that stands before the lying one, so its old content shows
        // that nothing is put in place until the whole archive has been read.
        EXPECT_EQ(tree(dir.file("dest")), before) << c.archive;
        EXPECT_EQ(rec.unzipCount, -1);
    }
    // Within the maximum the same archive is unpacked.
    EnvSetting larger(kUnzipMaxVariable, "3");
    std::string error;
    ASSERT_TRUE(UnzipAll(dir.file("large.zip").string(), dir.file("dest").string(), "", {}, error)) << error;
    // The files need exactly 3 MiB and the maximum is now 3 MiB, so a total equal to the maximum
    // is still allowed.
    EXPECT_EQ(fs::file_size(dir.file("dest/b.bin")), 2u << 20);
}

// One bad member in the middle of a package: the files received before under
// the names of the good members stay as they were.
TEST(ZipArchive, APackageIsUnpackedWholeOrNotAtAll) {
    TempDir dir;
    const std::string payload = "STORED-PAYLOAD-0123456789-STORED-PAYLOAD";
    // Stored members keep the payload readable, so one byte in the middle member can be changed
    // while the members on either side stay good.
    writeArchive(dir.file("p.zip"), {{"first.txt", "new first", ZIP_CM_STORE},
                                     {"sub/second.txt", payload, ZIP_CM_STORE},
                                     {"third.txt", "new third", ZIP_CM_STORE}});
    std::string bytes = dir.read("p.zip");
    bytes[bytes.find(payload) + 5] = 'X';
    dir.write("p.zip", bytes);
    // Differs in case from first.txt in the archive, so a partial unzip would show either as
    // changed content here or as a second file.
    dir.write("dest/FIRST.TXT", "received first");
    dir.write("dest/third.txt", "received third");
    const auto before = tree(dir.file("dest"));
    std::string error;
    EXPECT_FALSE(UnzipAll(dir.file("p.zip").string(), dir.file("dest").string(), "", {}, error));
    EXPECT_EQ(error, "Bad CRC in Zipfile");
    // Compares the whole folder, so a sub folder made for the bad member would count as a change
    // too.
    EXPECT_EQ(tree(dir.file("dest")), before);
}

TEST(ZipArchive, OverwritesReadOnlyFiles) {
    TempDir dir;
    writeArchive(dir.file("a.zip"), {{"ro.txt", "new content"}});
    dir.write("dest/ro.txt", "old content");
    // Without write permission an ordinary user could not open the file to overwrite it. The
    // folder stays writable, which is enough to put a new file in its place.
    fs::permissions(dir.file("dest/ro.txt"), fs::perms::owner_read | fs::perms::group_read);
    std::string error;
    ASSERT_TRUE(UnzipAll(dir.file("a.zip").string(), dir.file("dest").string(), "", {}, error)) << error;
    EXPECT_EQ(dir.read("dest/ro.txt"), "new content");
}

TEST(ZipArchive, NoFilesToZipOrANamedFileMissing) {
    TempDir dir;
    dir.write("sub/only-a-folder/x.txt", "in a sub-folder");
    dir.write("there.txt", "here");
    std::string error;
    Recorder rec;
    // A mask may find nothing; a file named without a wildcard must be there,
    // even beside files that are.
    const std::vector<std::pair<std::vector<std::string>, std::string>> lists = {
        {{}, "No files to zip"},
        {{dir.file("*.dat").string(), dir.file("nofolder/*.*").string()}, "No files to zip"},
        {{dir.file("sub/*").string()}, "No files to zip"},  // folders are not files
        {{dir.file("z.zip").string()}, "No files to zip"},  // nor is the archive itself
        {{"   "}, "No files to zip"},
        {{dir.file("missing.txt").string()}, "File not found: " + dir.file("missing.txt").string()},
        {{dir.file("there.txt").string(), dir.file("missing.txt").string()},
         "File not found: " + dir.file("missing.txt").string()},
        {{dir.file("sub").string()}, "Not a file: " + dir.file("sub").string()},
    };
    // Written before the loop so that the case naming z.zip meets a real file, and so that the
    // check after the loop can show that none of the failures replaced it.
    dir.write("z.zip", "old");
    // All lists must fail. Where there.txt is listed beside a missing file, the missing one
    // decides the result.
    for (const auto& [list, expected] : lists) {
        EXPECT_FALSE(ZipFiles(dir.file("z.zip").string(), list, "", rec.events(), error));
        EXPECT_EQ(error, expected);
    }
    EXPECT_EQ(dir.read("z.zip"), "old");
    EXPECT_EQ(rec.zipCount, -1);
    // No start event came, not even for there.txt, which exists: the list is checked in full
    // before the first file is reported.
    EXPECT_TRUE(rec.zipped.empty());
}

// Archives bounded in members and depth: one member over the bound, or one
// folder too deep, and nothing is written.
TEST(ZipArchive, MembersAndDepthAreBounded) {
    TempDir dir;
    dir.write("dest/keep.txt", "received before");
    const auto before = tree(dir.file("dest"));
    {
        std::vector<RawEntry> many;
        // The loop runs from 0 to 20000 inclusive, which makes 20001 members, one over the bound
        // set below. They are empty, so the count alone can be the reason to refuse them.
        for (int i = 0; i <= 20000; ++i) many.push_back({"f" + std::to_string(i), "", ZIP_CM_STORE});
        writeArchive(dir.file("many.zip"), many);
    }
    // As many nested folders as are allowed, 32 by the error text below. deep.zip sits exactly on
    // the bound and deeper.zip has one folder more.
    std::string deep;
    for (int i = 0; i < kUnzipMaxDepth; ++i) deep += "d/";
    writeArchive(dir.file("deep.zip"), {{deep + "x.txt", "deep enough"}});
    writeArchive(dir.file("deeper.zip"), {{deep + "d/x.txt", "too deep"}});
    EnvSetting bound(kUnzipMaxFilesVariable, "20000");
    std::string error;
    EXPECT_FALSE(UnzipAll(dir.file("many.zip").string(), dir.file("dest").string(), "", {}, error));
    EXPECT_EQ(error, "The ZIP holds 20001 files; at most 20000 are unpacked from one archive");
    EXPECT_FALSE(UnzipAll(dir.file("deeper.zip").string(), dir.file("dest").string(), "", {}, error));
    EXPECT_NE(error.find("The ZIP nests folders deeper than 32"), std::string::npos) << error;
    // Compared before deep.zip is unpacked, because that one succeeds and changes the folder.
    EXPECT_EQ(tree(dir.file("dest")), before);
    ASSERT_TRUE(UnzipAll(dir.file("deep.zip").string(), dir.file("dest").string(), "", {}, error)) << error;
    EXPECT_EQ(dir.read("dest/" + deep + "x.txt"), "deep enough");
    // The default bound is 10000.
    EnvSetting unset(kUnzipMaxFilesVariable, "");
    // The variable is now set but empty, which counts as not set, so the same archive is refused
    // against the default bound.
    EXPECT_FALSE(UnzipAll(dir.file("many.zip").string(), dir.file("dest").string(), "", {}, error));
    EXPECT_EQ(error, "The ZIP holds 20001 files; at most 10000 are unpacked from one archive");
}

// Names are found without regard to case from one reading of each folder of
// the target, not one reading a member: the target folder is opened a
// couple of times, however many members come.
TEST(ZipArchive, EachTargetFolderIsReadOnce) {
    TempDir dir;
    std::vector<RawEntry> members;
    // 300 new names plus one that replaces a file and one that goes into an existing folder.
    // Reading the folder once for each member would give some 300 opens, far from the two allowed
    // below.
    for (int i = 0; i < 300; ++i) members.push_back({"new" + std::to_string(i) + ".txt", "n", ZIP_CM_STORE});
    members.push_back({"OLD.TXT", "replaced", ZIP_CM_STORE});
    members.push_back({"Sub/inner.txt", "inner", ZIP_CM_STORE});
    writeArchive(dir.file("a.zip"), members);
    dir.write("dest/old.txt", "received before");
    dir.write("dest/SUB/other.txt", "stays");
    // Non-blocking, so that the reading loop below ends when the queue is empty instead of waiting
    // for more events.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch must be in place before the unzip starts, and it covers dest itself. Opens of
    // things inside dest are reported as well, but carry their name.
    ASSERT_GE(::inotify_add_watch(watch, dir.file("dest").c_str(), IN_OPEN | IN_ONLYDIR), 0);
    std::string error;
    ASSERT_TRUE(UnzipAll(dir.file("a.zip").string(), dir.file("dest").string(), "", {}, error)) << error;
    int opens = 0;
    bool overflow = false;
    // The kernel writes inotify_event records into the buffer, so it is aligned for them before
    // the bytes are read as that type.
    alignas(inotify_event) char buffer[64 * 1024];
    ssize_t n;
    while ((n = ::read(watch, buffer, sizeof buffer)) > 0) {
        for (char* p = buffer; p < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            // When the queue overflows, the kernel drops events and the count would come out too
            // low, so the test must not trust it then.
            if (event->mask & IN_Q_OVERFLOW) overflow = true;
            // An event without a name, where len is 0, is about the watched folder itself. Opens
            // of SUB or of files arrive with a name and are not counted.
            if ((event->mask & IN_OPEN) && (event->mask & IN_ISDIR) && event->len == 0) ++opens;
            // Records vary in length: the fixed part is followed by len bytes of name, padding
            // included.
            p += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watch);
    EXPECT_FALSE(overflow);
    // An upper limit and not an exact count, so the unzipper may open the folder one more time for
    // another purpose.
    EXPECT_LE(opens, 2);
    expectFiles(dir, {{"dest/old.txt", "replaced"},
                      {"dest/SUB/inner.txt", "inner"},
                      {"dest/SUB/other.txt", "stays"},
                      {"dest/new299.txt", "n"}});
}

// A link in the target folder is never followed: where the archive's folder
// goes the unzip fails, and where a file goes the link itself is replaced.
TEST(ZipArchive, ALinkInTheTargetIsNeverFollowed) {
    TempDir dir;
    // Used to fill the outside folder and again at the end to show that it is unchanged.
    const std::map<std::string, std::string> outside = {{"secret.txt", "not to be touched"},
                                                        {"file.txt", "not to be touched"}};
    for (const auto& [name, content] : outside) dir.write(fs::path("outside") / name, content);
    fs::create_directories(dir.file("dest"));
    // One link stands where the archive has a folder and one where it has a file. The archive
    // spells both names in capitals, so the links must also be noticed when the name matches only
    // without regard to case.
    fs::create_directory_symlink(dir.file("outside"), dir.file("dest/sub"));
    fs::create_symlink(dir.file("outside/file.txt"), dir.file("dest/file.txt"));
    writeArchive(dir.file("folder.zip"), {{"SUB/secret.txt", "written through the link"}});
    writeArchive(dir.file("file.zip"), {{"FILE.TXT", "the new file"}});
    std::string error;
    EXPECT_FALSE(UnzipAll(dir.file("folder.zip").string(), dir.file("dest").string(), "", {}, error));
    EXPECT_NE(error.find("A link stands where the ZIP's folder goes: "), std::string::npos) << error;
    // Replacing the link is a success, and the new file takes the spelling already there,
    // file.txt. Had the link been followed, the text would have gone into outside/file.txt.
    ASSERT_TRUE(UnzipAll(dir.file("file.zip").string(), dir.file("dest").string(), "", {}, error)) << error;
    EXPECT_FALSE(fs::is_symlink(dir.file("dest/file.txt")));
    EXPECT_EQ(dir.read("dest/file.txt"), "the new file");
    EXPECT_EQ(tree(dir.file("outside")), outside);
}

// A package unpacks only what it announces: one named file, or a version
// file and what it names. Anything else fails the unzip and the files
// received before stay.
TEST(ZipArchive, OnlyTheAnnouncedMembersAreTaken) {
    TempDir dir;
    dir.write("dest/STARTUP.EXE", "installed startup");
    dir.write("dest/PAY.DAT", "received before");
    // The list ends at END, so EXTRA.DLL after it is not announced. The sizes fit the members used
    // below: "new startup" has 11 bytes and "help" has 4.
    const std::string ver = "STARTUP.EXE SIZE=11 startup\r\nHELP.TXT SIZE=4\r\nEND\r\nEXTRA.DLL SIZE=1\r\n";
    // In the options the first text names the single file allowed, and the second names the
    // version file whose list decides. Each case fills one of them and leaves the other empty.
    const struct {
        const char* what;
        std::vector<RawEntry> members;
        UnzipOptions options;
        const char* error;  // nullptr: unpacked
    } cases[] = {
        {"the one file", {{"pay.dat", "new pay"}}, {"PAY.DAT", "", -1}, nullptr},
        {"the file and another", {{"PAY.DAT", "new pay"}, {"STARTUP.EXE", "x"}}, {"PAY.DAT", "", -1},
         "The ZIP holds files its name does not announce: STARTUP.EXE"},
        {"the file in a folder", {{"sub/PAY.DAT", "new pay"}}, {"PAY.DAT", "", -1},
         "The ZIP holds files its name does not announce: sub/PAY.DAT"},
        {"the version file and what it names",
         {{"GUI.20131007.VER", ver}, {"startup.exe", "new startup"}, {"HELP.TXT", "help"}},
         {"", "GUI.20131007.VER", -1}, nullptr},
        {"a file named after END", {{"GUI.20131007.VER", ver}, {"EXTRA.DLL", "x"}}, {"", "GUI.20131007.VER", -1},
         "The ZIP holds files its name does not announce: EXTRA.DLL"},
        {"no version file", {{"STARTUP.EXE", "new startup"}}, {"", "GUI.20131007.VER", -1},
         "The ZIP holds no GUI.20131007.VER"},
        {"a folder", {{"GUI.20131007.VER", ver}, {"bin/", ""}}, {"", "GUI.20131007.VER", -1},
         "The ZIP holds files its name does not announce: bin/"},
    };
    for (const auto& c : cases) {
        // The same archive name and the same destination serve every case, so the state before is
        // taken anew each time: a case that succeeds changes what the next one starts from.
        writeArchive(dir.file("p.zip"), c.members);
        const auto before = tree(dir.file("dest"));
        std::string error;
        const bool ok = UnzipAll(dir.file("p.zip").string(), dir.file("dest").string(), "", {}, error, c.options);
        if (c.error) {
            EXPECT_FALSE(ok) << c.what;
            EXPECT_EQ(error, c.error) << c.what;
            EXPECT_EQ(tree(dir.file("dest")), before) << c.what;
        } else {
            EXPECT_TRUE(ok) << c.what << ": " << error;
        }
    }
    // Both files hold what the successful cases wrote. The refused archives between and after them
    // also had members of these names, and none of their contents arrived.
    EXPECT_EQ(dir.read("dest/PAY.DAT"), "new pay");
    EXPECT_EQ(dir.read("dest/STARTUP.EXE"), "new startup");
}

// A stop between members (SIGTERM, or the engine's own stop) ends the unzip
// with nothing written.
TEST(ZipArchive, AStopBetweenMembersWritesNothing) {
    TempDir dir;
    writeArchive(dir.file("a.zip"), {{"one.txt", "1"}, {"two.txt", "2"}, {"three.txt", "3"}});
    fs::create_directories(dir.file("dest"));
    ZipEvents events;
    int asked = 0;
    // Answers no twice and yes from the third question on, so the stop comes after the unzip has
    // begun its work and not at the very start.
    events.stopRequested = [&asked] { return ++asked > 2; };
    std::string error;
    EXPECT_FALSE(UnzipAll(dir.file("a.zip").string(), dir.file("dest").string(), "", events, error));
    EXPECT_EQ(error, "The unzip was stopped");
    // Empty also means that no working folder of the unzipper is left behind.
    EXPECT_TRUE(fs::is_empty(dir.file("dest")));
}

// The archive is read from the descriptor given (the checked private copy),
// whatever now stands under its name.
TEST(ZipArchive, TheCheckedCopyIsWhatIsUnpacked) {
    TempDir dir;
    writeArchive(dir.file("GUI.ZIP"), {{"STARTUP.EXE", "checked"}});
    // The open descriptor keeps the first archive readable after its name is removed. The new
    // archive under the same name is a different file, so the content unpacked tells which of the
    // two was read.
    const int fd = ::open(dir.file("GUI.ZIP").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    fs::remove(dir.file("GUI.ZIP"));
    writeArchive(dir.file("GUI.ZIP"), {{"STARTUP.EXE", "swapped in"}});
    UnzipOptions options;
    options.archiveFd = fd;
    std::string error;
    // Reading moves the position of a descriptor, so a second unzip succeeds only if the first
    // leaves it usable and reading does not depend on where it stood.
    for (int i = 0; i < 2; ++i) {  // the descriptor stays usable
        ASSERT_TRUE(UnzipAll(dir.file("GUI.ZIP").string(), dir.file("dest").string(), "", {}, error, options)) << error;
        EXPECT_EQ(dir.read("dest/STARTUP.EXE"), "checked");
    }
    ::close(fd);
}

// A zip that finds no room for its archive fails and leaves the old archive
// whole and nothing beside it, the small archive made in memory and the
// large one libzip writes itself (a tmpfs of 1 MiB in a mount namespace of
// a child's own).
TEST(ZipArchive, AZipThatFillsTheDiskFailsAndKeepsTheOldArchive) {
    TempDir dir;
    std::string bytes(12u << 20, '\0');
    // A simple generator with a fixed start gives the same bytes in each run. They hardly
    // compress, so archives of 3 MiB and 12 MiB are both sure to be larger than the 1 MiB of room.
    std::uint32_t state = 12345;
    for (char& c : bytes) {
        state = state * 1103515245u + 12345u;
        // The top byte is used because the low bits of such a generator repeat after short
        // periods, and deflate could make use of that.
        c = static_cast<char>(state >> 24);
    }
    dir.write("small.bin", std::string_view(bytes).substr(0, 3u << 20));
    dir.write("large.bin", bytes);
    fs::create_directories(dir.file("room"));
    // The mount needs a process of its own, so that it vanishes with the child. Test assertions
    // made in the child would not reach the parent, so the child prints its findings and reports
    // through its exit code.
    const pid_t child = ::fork();
    if (child == 0) {
        // The mounts are made private first, otherwise the tmpfs could spread back to the
        // namespace of the parent. These calls need privileges that a test run may lack, and exit
        // code 77 tells the parent to skip.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", dir.file("room").c_str(), "tmpfs", 0, "size=1m") != 0)
            ::_exit(77);
        // Each of the two names can add at most 2, so the exit code stays at 4 or below and cannot
        // be mistaken for 77. The child leaves with _exit, which runs no destructors, so the
        // temporary folder stays the parent's to handle.
        int failures = 0;
        for (const char* name : {"small.bin", "large.bin"}) {
            const fs::path archive = dir.file("room/pack.zip");
            { std::FILE* f = std::fopen(archive.c_str(), "wb"); std::fputs("old", f); std::fclose(f); }
            std::string error;
            // Here success is the failure: neither archive can fit, so a zip that claims to have
            // worked has lost data.
            if (ZipFiles(archive.string(), {dir.file(name).string()}, "pw", {}, error)) {
                std::fprintf(stderr, "%s: the zip did not fail\n", name);
                ++failures;
            } else if (error.find("space") == std::string::npos && error.find("Write") == std::string::npos) {
                std::fprintf(stderr, "%s: %s\n", name, error.c_str());
            }
            std::string kept;
            if (std::FILE* f = std::fopen(archive.c_str(), "rb")) {
                char buffer[16];
                // Up to 16 bytes are read, enough to tell "old" from the start of a new archive.
                kept.assign(buffer, std::fread(buffer, 1, sizeof buffer, f));
                std::fclose(f);
            }
            // One entry is right, pack.zip itself. A second one would be a temporary that the
            // failed zip left and that goes on using up the full disk.
            const auto held = std::distance(fs::directory_iterator(dir.file("room")), fs::directory_iterator());
            if (kept != "old" || held != 1) {
                std::fprintf(stderr, "%s: the old archive holds \"%s\", the folder %ld entries\n", name, kept.c_str(),
                             static_cast<long>(held));
                ++failures;
            }
        }
        ::_exit(failures);
    }
    // Waits for this child before the exit code is read. A child ended by a signal fails the check
    // after it, so a crash in the zipper is not taken for a pass.
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Outside the child nothing was mounted: the archive was never here.
    EXPECT_FALSE(fs::exists(dir.file("room/pack.zip")));
}
