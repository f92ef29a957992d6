#pragma once
// The version files of the bureau's packages in a distribution folder:
// <kind>.<version>.VER, the version 8 characters.
//
// Beside the distribution folders (in their parent, the installation's
// distribution root) HIGHVER.DAT keeps the highest version ever installed of
// each kind, one line "<kind> <version>" each. Only a completed install
// raises it, so an install that fails or is stopped, after the old version
// file has gone or before the new one is in place, never lowers the guard
// against an older package.

#include <string>

namespace varno::common {

// The name of the file of the highest versions ever installed.
inline constexpr const char* kHighestVersionsFile = "HIGHVER.DAT";

// The version of `kind` (GUI, PRO, BRN, LAW) a package must not be older
// than, for the folder of its version files `folder` (CP1255): the highest
// of the names <kind>.<version>.VER there (any case) and of the version kept
// for the kind beside the folder; empty when neither has one.
std::string InstalledVersion(const std::string& folder, const std::string& kind);

// The highest version of `kind` ever installed, as kept beside `folder`;
// empty when none.
std::string HighestInstalledVersion(const std::string& folder, const std::string& kind);

// After a completed install of `version` of `kind` into `folder`: the
// version kept beside the folder is raised to it (never lowered); the file
// is replaced only once its new content is complete. False when it could
// not be written.
bool RaiseHighestInstalledVersion(const std::string& folder, const std::string& kind, const std::string& version);

}  // namespace varno::common
