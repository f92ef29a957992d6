#pragma once
// The version files of the bureau's packages in a distribution folder:
// <kind>.<version>.VER, the version 8 characters.

#include <string>

namespace varno::common {

// The highest version of `kind` (GUI, PRO, BRN, LAW) installed in `folder`
// (CP1255): the middle of the names <kind>.<version>.VER there, any case;
// empty when none.
std::string InstalledVersion(const std::string& folder, const std::string& kind);

}  // namespace varno::common
