#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/PrivateModes.h"
#include "tests/fixtures/TempDir.h"

using namespace varno::platform;
namespace fs = std::filesystem;

namespace {

mode_t modeOf(const fs::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

}  // namespace

// Group and other write goes from the data folder, its FTP folder and the
// files directly in them; what is not the programs' own stays as it is.
TEST(PrivateModes, WriteOfOthersIsTakenFromTheProgramsOwnEntriesOnly) {
    varno::fixtures::TempDir dir{"varno-modes"};
    const fs::path data = dir.file("data");
    const struct {
        const char* name;  // a name ending in "/" is a folder
        mode_t before;
        mode_t after;
    } cases[] = {
        {"", 0777, 0755},
        {"ftp/", 0775, 0755},
        {"FTPOUT.DAT", 0666, 0644},
        {"FTPIN.DAT", 0620, 0600},
        {"FTPEVENT.LOG", 0646, 0644},
        {"VARNOFTP.EXE.sh", 0777, 0755},
        {"ftp/ANSWER.DAT", 0662, 0640},
        {"FTPSEND.LOG", 0640, 0640},
        {"BUREAU.INI", 0666, 0666},     // the bureau's: refused by its reader instead
        {"TO/", 0777, 0777},            // the clerk's sending folder
        {"TO/PAY.DAT", 0666, 0666},
        {"ftp/deeper/", 0777, 0777},
        {"zip/", 0777, 0755},
        {"zip/GUI.ZIP", 0666, 0644},
        {"ARTICLES/", 0775, 0755},
        {"sas70/", 0777, 0755},
        {"REP/", 0770, 0750},
        {"History/", 0757, 0755},
    };
    for (const auto& c : cases) {
        const fs::path path = data / c.name;
        if (std::string(c.name).empty() || std::string(c.name).back() == '/') fs::create_directories(path);
        else dir.write(fs::path("data") / c.name, "x");
    }
    for (const auto& c : cases) ASSERT_EQ(::chmod((data / c.name).c_str(), c.before), 0) << c.name;
    // A link is never followed: what it leads to is not the programs' own.
    dir.write("elsewhere.txt", "x");
    ::chmod(dir.file("elsewhere.txt").c_str(), 0666);
    fs::create_symlink(dir.file("elsewhere.txt"), data / "LINK.DAT");
    if (::geteuid() == 0) {
        dir.write("data/THEIRS.DAT", "x");
        ::chmod(dir.file("data/THEIRS.DAT").c_str(), 0666);
        ASSERT_EQ(::chown(dir.file("data/THEIRS.DAT").c_str(), 4321, 4321), 0);
    }

    const std::vector<std::string> narrowed = makeOwnModesPrivate(data.string());
    for (const auto& c : cases) EXPECT_EQ(modeOf(data / c.name), c.after) << c.name;
    EXPECT_EQ(modeOf(dir.file("elsewhere.txt")), 0666u);
    if (::geteuid() == 0) {
        EXPECT_EQ(modeOf(dir.file("data/THEIRS.DAT")), 0666u);
    }
    EXPECT_EQ(narrowed.size(), 13u);
    const std::string report = privateModesReport(narrowed);
    EXPECT_EQ(report.rfind("Group and other write was taken from 13 entries of the programs' folders: " + data.string(), 0),
              0u)
        << report;
    EXPECT_NE(report.find(" and 8 more"), std::string::npos) << report;

    // Said once: a second start finds nothing to narrow.
    EXPECT_TRUE(makeOwnModesPrivate(data.string()).empty());
    EXPECT_EQ(privateModesReport({}), "");
}

// The other folders the programs write (the incoming folders, distrib and
// distrib3) are narrowed as the data folder, each once however often it is
// named.
TEST(PrivateModes, TheIncomingAndDistributionFoldersAreNarrowedToo) {
    varno::fixtures::TempDir dir{"varno-modes"};
    const struct {
        const char* name;  // a name ending in "/" is a folder
        mode_t before;
        mode_t after;
    } cases[] = {
        {"IN/", 0777, 0755},          {"IN/PAY.PCF", 0666, 0644},      {"INTST/", 0775, 0755},
        {"DIST/", 0777, 0777},        {"DIST/distrib/", 0777, 0755},   {"DIST/distrib/GUI.EXE", 0777, 0755},
        {"DIST/distrib3/", 0777, 0755}, {"DIST/distrib/SUB/", 0777, 0777}, {"DIST/distrib1/", 0777, 0777},
    };
    for (const auto& c : cases) {
        if (std::string(c.name).back() == '/') fs::create_directories(dir.file(c.name));
        else dir.write(c.name, "x");
    }
    for (const auto& c : cases) ASSERT_EQ(::chmod(dir.file(c.name).c_str(), c.before), 0) << c.name;
    const std::string in = dir.file("IN").string();
    const std::vector<std::string> narrowed =
        makeOwnModesPrivate("", {in, in + "/", dir.file("INTST").string(), "", dir.file("DIST/distrib").string(),
                                 dir.file("DIST/distrib3").string(), dir.file("MISSING").string()});
    for (const auto& c : cases) EXPECT_EQ(modeOf(dir.file(c.name)), c.after) << c.name;
    EXPECT_EQ(narrowed.size(), 6u);
    EXPECT_TRUE(makeOwnModesPrivate("", {in, dir.file("DIST/distrib").string()}).empty());
}
