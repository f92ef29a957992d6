/*
 * Keeps registry-style values in one INI file per root key. Each call builds the file's path with
 * rootFile and opens its own IniFile, so nothing is cached between calls. Keys and value names are
 * escaped the same way for reading and writing, so lookups match on the escaped form; only values
 * are turned back by unescapeValue.
 */
#include "platform/Registry.h"

#include <QDir>

#include <cstdlib>

#include "platform/Cp1255.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"

namespace varno::platform {

std::string registryFolder() {
    // A variable that is set but empty counts as unset, here and for XDG_CONFIG_HOME.
    if (const char* dir = std::getenv("VARNO_REGISTRY_DIR"); dir && *dir) return dir;
    std::string config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) config = xdg;
    else if (const char* home = std::getenv("HOME")) config = joinPath(home, ".config");
    else config = ".config";
    return joinPath(joinPath(config, "varno"), "registry");
}

namespace {
// Creates the folder too, even for a read, so a later save has somewhere to write.
std::string rootFile(std::string_view root) {
    const std::string folder = registryFolder();
    QDir().mkpath(diskPathQ(Cp1255Path::fromText(folder)));
    return joinPath(folder, std::string(root) + ".ini");
}

// The registry allows what an INI line cannot hold: "]" in a key, "=" in a
// value name, names beginning with ";" or "[", line breaks in a value, a
// value's outer double quotes, the default value (empty name). Such
// characters are written as "%" and two hex digits, and the empty name as
// "@". Blanks around names and values go, as the INI rules have it.
enum class Part { Key, Name, Value };

std::string escapePart(std::string_view text, Part part) {
    if (part == Part::Name && text.empty()) return "@";
    // A value really named "@" must differ from the default value's "@", so it is stored as "%40".
    if (part == Part::Name && text == "@") return "%40";
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool edge = i == 0 || i + 1 == text.size();
        // "%" is escaped in every part, or stored text such as "%41" would read back as "A".
        bool escape = c == '%' || c == '\r' || c == '\n';
        if (part == Part::Key) escape = escape || c == ']';
        if (part == Part::Name) escape = escape || c == '=' || (i == 0 && (c == ';' || c == '['));
        if (part == Part::Value) escape = escape || (edge && c == '"');
        // A name "a=b" becomes "a%3Db": "=" is 0x3D, split into 3 and 13.
        if (escape) {
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string unescapeValue(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A "%" without two hex digits after it stays as it is, so a hand-written "50%" reads back
        // unchanged.
        if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}
}  // namespace

bool registryCreateKey(std::string_view root, std::string_view keyPath) {
    IniFile ini(rootFile(root));
    ini.addSection(escapePart(keyPath, Part::Key));
    // When the section adds nothing new, the file is not rewritten and the call succeeds.
    return !ini.isModified() || ini.save();
}

std::optional<std::string> registryRead(std::string_view root, std::string_view keyPath, std::string_view name) {
    const IniFile ini(rootFile(root));
    const std::string key = escapePart(keyPath, Part::Key);
    const std::string valueName = escapePart(name, Part::Name);
    // Tells a missing value (nullopt) from one stored as empty text.
    if (!ini.hasKey(key, valueName)) return std::nullopt;
    return unescapeValue(ini.readString(key, valueName, ""));
}

bool registryWrite(std::string_view root, std::string_view keyPath, std::string_view name, std::string_view value) {
    IniFile ini(rootFile(root));
    // The value is escaped by its own rule: a quoted "x" is stored as %22x%22, while inner quotes
    // stay.
    ini.writeString(escapePart(keyPath, Part::Key), escapePart(name, Part::Name), escapePart(value, Part::Value));
    return ini.save();
}

}  // namespace varno::platform
