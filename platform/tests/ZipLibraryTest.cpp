// libzip opened at run time: the real library fills every entry of the
// table and works through it, and a library that is missing or is not
// libzip gives a reason instead of a crash.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/ZipLibrary.h"
#include "tests/fixtures/TempDir.h"

using varno::platform::ZipApi;
using varno::platform::ZipLibrary;

namespace {

// The table as its slots, whatever their names: an entry added to ZipApi
// but not looked up stays null and is found here.
using Slot = void (*)();
constexpr std::size_t kSlots = sizeof(ZipApi) / sizeof(Slot);
static_assert(sizeof(ZipApi) == kSlots * sizeof(Slot), "ZipApi holds function pointers only");

std::size_t filledSlots(const ZipApi& api) {
    std::array<std::uintptr_t, kSlots> raw{};
    std::memcpy(raw.data(), &api, sizeof api);
    std::size_t filled = 0;
    for (std::uintptr_t slot : raw)
        filled += slot != 0;
    return filled;
}

} // namespace

TEST(ZipLibrary, TheSystemLibraryFillsTheWholeTableOnce) {
    ZipLibrary library;
    const ZipApi* api = library.api();
    ASSERT_NE(api, nullptr) << library.error();
    EXPECT_EQ(library.api(), api);
    EXPECT_EQ(filledSlots(ZipApi{}), 0u);
    ASSERT_EQ(filledSlots(*api), kSlots);

    // A round through the table: an archive written, then read back.
    varno::fixtures::TempDir dir;
    dir.write("a.txt", "payroll");
    const std::string archive = dir.file("t.zip").string();
    int code = 0;
    zip_t* zip = api->open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(zip, nullptr);
    zip_source_t* source = api->source_file(zip, dir.file("a.txt").c_str(), 0, -1);
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(api->file_add(zip, "a.txt", source, ZIP_FL_ENC_CP437), 0) << api->strerror(zip);
    ASSERT_EQ(api->close(zip), 0);

    zip = api->open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    ASSERT_NE(zip, nullptr);
    EXPECT_EQ(api->get_num_entries(zip, 0), 1);
    EXPECT_STREQ(api->get_name(zip, 0, ZIP_FL_ENC_RAW), "a.txt");
    zip_file_t* file = api->fopen_index(zip, 0, 0);
    ASSERT_NE(file, nullptr);
    char buffer[16] = {};
    EXPECT_EQ(api->fread(file, buffer, sizeof buffer), 7);
    EXPECT_STREQ(buffer, "payroll");
    EXPECT_EQ(api->fclose(file), 0);
    api->discard(zip);

    zip_error_t error;
    api->error_init_with_code(&error, ZIP_ER_NOENT);
    EXPECT_EQ(api->error_code_zip(&error), ZIP_ER_NOENT);
    EXPECT_STREQ(api->error_strerror(&error), "No such file");
    api->error_fini(&error);
}

TEST(ZipLibrary, ALibraryThatCannotServeGivesItsReason) {
    const struct {
        const char* name;
        const char* reason;
    } cases[] = {
        {"libvarno-no-such-zip.so.4", "libvarno-no-such-zip.so.4"},
        {"libz.so.1", "lacks zip_open"}, // loads, but is not libzip
    };
    for (const auto& c : cases) {
        ZipLibrary library(c.name);
        EXPECT_EQ(library.api(), nullptr) << c.name;
        EXPECT_NE(library.error().find(c.reason), std::string::npos) << library.error();
        EXPECT_EQ(library.api(), nullptr) << c.name; // tried once, refused for good
    }
}
