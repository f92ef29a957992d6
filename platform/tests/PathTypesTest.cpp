// A path kept as the system's text and a path as the file system names it
// are two types: neither passes for the other, and the one conversion
// between them keeps every name of the shared table.

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "platform/PathTypes.h"
#include "tests/fixtures/FileNames.h"

namespace varno::platform {
namespace {

// The file system's bytes never stand where the system's text is meant, nor
// the other way round, and a plain string is neither until it is named one.
static_assert(!std::is_convertible_v<DiskPath, Cp1255Path>);
static_assert(!std::is_convertible_v<Cp1255Path, DiskPath>);
static_assert(!std::is_convertible_v<std::string, DiskPath>);
static_assert(!std::is_convertible_v<DiskPath, std::string>);
static_assert(!std::is_convertible_v<std::string, Cp1255Path>);
static_assert(!std::is_convertible_v<const char*, Cp1255Path>);
static_assert(!std::is_convertible_v<Cp1255Path, std::string>);

TEST(PathTypes, EveryNameCrossesToTheDiskAndBack) {
    for (const auto& c : fixtures::fileNameCases()) {
        SCOPED_TRACE(c.name);
        const DiskPath disk = DiskPath("/data/\xd7\xa9\xd7\x9b\xd7\xa8") / c.name;  // a Hebrew folder, UTF-8
        const Cp1255Path text = fromDisk(disk);
        EXPECT_EQ(text.text().rfind("/data/\xf9\xeb\xf8/", 0), 0u) << text.text();
        if (toDisk(text) == disk) continue;
        // Only a name the code page cannot hold comes back otherwise, and then with "?".
        EXPECT_NE(text.text().find('?'), std::string::npos) << text.text();
    }
    EXPECT_EQ(toDisk(Cp1255Path("C:/PAY/\xf9.TXT")).bytes(), "C:/PAY/\xd7\xa9.TXT");
    EXPECT_EQ(toDisk(Cp1255Path("/a/b.txt")).bytes(), "/a/b.txt");  // ASCII as it is
    EXPECT_EQ((DiskPath("/a/") / "b").bytes(), "/a/b");
    EXPECT_EQ(toDisk(Cp1255Path("/\xe0")).qt(), QString::fromUtf8("/\xd7\x90"));
}

}  // namespace
}  // namespace varno::platform
