// The zip reader: the input is an archive, unpacked into a fresh folder
// (with and without a password).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "engine/interpreter/ZipArchive.h"
#include "platform/ZipLibrary.h"

using namespace varno::interp;
namespace fs = std::filesystem;

namespace {

const fs::path& workFolder() {
    static const fs::path folder = [] {
        std::string pattern = (fs::temp_directory_path() / "varno-zipfuzz.XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        return fs::path(pattern);
    }();
    return folder;
}

} // namespace

// libzip is opened at run time: without it every input would only give the
// same error, so the run stops at once rather than fuzz nothing.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string why;
    if (!varno::platform::zip(&why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path archive = workFolder() / "in.zip";
    const fs::path out = workFolder() / "out";
    {
        std::FILE* file = std::fopen(archive.c_str(), "wb");
        if (!file)
            return 0;
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    for (const char* password : {"", "secret"}) {
        std::error_code ec;
        fs::remove_all(out, ec);
        std::string error;
        UnzipAll(archive.string(), out.string(), password, ZipEvents{}, error);
        // Nothing may land outside the destination.
        for (const auto& entry : fs::directory_iterator(workFolder(), ec))
            if (entry.path() != archive && entry.path() != out)
                std::abort();
    }
    return 0;
}
