#pragma once
// What reached the bureau's server: the packages the engine uploaded,
// deciphered and unzipped, so a test can compare them with their sources.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/BureauFile.h"
#include "engine/interpreter/Rc4.h"
#include "tests/fixtures/BureauPackage.h"
#include "tests/fixtures/TempDir.h"

namespace varno::desktop::testing {

// The entries of an enciphered package as "name=bytes" lines (bytes read as
// Latin-1), by python's zipfile after the plant's file cipher is taken off;
// `scratch` is a file the plain archive may be written to.
inline std::string packageEntries(const std::filesystem::path& package, const std::string& key,
                                  const std::string& plant, const std::filesystem::path& scratch) {
    fixtures::writeFile(scratch, interp::RC4CryptString(fixtures::readFile(package),
                                                        common::deriveFileCipherPassword(key, plant)));
    return fixtures::zipEntries(scratch);
}

// The names in a folder that end with `tail`, sorted (none when it is gone).
inline std::vector<std::string> namesEnding(const std::filesystem::path& folder, const std::string& tail) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        const std::string n = e.path().filename().string();
        if (n.size() >= tail.size() && n.compare(n.size() - tail.size(), tail.size(), tail) == 0)
            names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace varno::desktop::testing
