#pragma once
// The version files of the bureau's packages in a distribution folder:
// <kind>.<version>.VER, the version the 8 digits VERSIONS.LOG gives.
//
// Beside the distribution folders (in their parent, the installation's
// distribution root) HIGHVER.DAT keeps the highest version ever installed of
// each kind, one line "<kind> <version>" each. Only a completed install
// raises it, so an install that fails or is stopped, after the old version
// file has gone or before the new one is in place, never lowers the guard
// against an older package. It is read as a small private file: a regular
// file of the user's own, not a link, that no other account may write, of
// at most kHighestVersionsMaxBytes, read without blocking; every line of it
// a kind and 8 digits. Anything else is refused, with the reason, and no
// update is installed against it until it is mended.

#include <cstddef>
#include <string>

namespace varno::common {

// The name of the file of the highest versions ever installed.
inline constexpr const char* kHighestVersionsFile = "HIGHVER.DAT";
inline constexpr std::size_t kHighestVersionsMaxBytes = 4096;

// True for a version as VERSIONS.LOG gives it: 8 digits (so that versions
// compare as numbers when they compare as texts).
bool IsPackageVersion(const std::string& version);

// The version of `kind` (GUI, PRO, BRN, LAW) a package must not be older
// than, for the folder of its version files `folder` (CP1255): the highest
// of the names <kind>.<version>.VER there (any case) and of the version kept
// for the kind beside the folder; empty when neither has one. When
// HIGHVER.DAT stands there but is refused, `refused` (when given) says why
// ("HIGHVER.DAT <path> is refused: ...") and only the version files count.
std::string InstalledVersion(const std::string& folder, const std::string& kind, std::string* refused = nullptr);

// The highest version of `kind` ever installed, as kept beside `folder`;
// empty when none (or when the file is refused: then `refused` says why).
std::string HighestInstalledVersion(const std::string& folder, const std::string& kind,
                                    std::string* refused = nullptr);

// After a completed install of `version` of `kind` into `folder`: the
// version kept beside the folder is raised to it (never lowered); the file
// is replaced only once its new content is complete. False when it could
// not be written, when `version` is no package version or `kind` no kind
// (letters only), or when the file standing there is refused (`refused`
// then says why).
bool RaiseHighestInstalledVersion(const std::string& folder, const std::string& kind, const std::string& version,
                                  std::string* refused = nullptr);

}  // namespace varno::common
