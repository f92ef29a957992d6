#pragma once
// Stand-in for the Windows registry: one INI file for each root key in the
// folder named by VARNO_REGISTRY_DIR, else "varno/registry" in the user's
// configuration folder ($XDG_CONFIG_HOME, else ~/.config). A key path is a
// section, a value name a key: "HKEY_CURRENT_USER.ini" holds
//
//   [Software\Varno\FTP]
//   Server=ftp.example
//
// Key paths and value names are compared without regard to case, as the
// registry does. Only string values exist. What an INI line cannot hold
// ("%", "]" in a key path, "=" or a leading ";" or "[" in a value name, line
// breaks, a value's outer double quotes) is written as "%" and two hex
// digits; the default value (empty name) is "@". Blanks around names and
// values are trimmed.

#include <optional>
#include <string>
#include <string_view>

namespace varno::platform {

std::string registryFolder();

// Opens the key, creating it when it is missing (an empty section); false
// when the registry file cannot be written.
bool registryCreateKey(std::string_view root, std::string_view keyPath);
std::optional<std::string> registryRead(std::string_view root, std::string_view keyPath, std::string_view name);
bool registryWrite(std::string_view root, std::string_view keyPath, std::string_view name, std::string_view value);

}  // namespace varno::platform
