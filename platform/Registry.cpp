#include "platform/Registry.h"

#include <QDir>

#include <cstdlib>

#include "platform/Cp1255.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"

namespace varno::platform {

std::string registryFolder() {
    if (const char* dir = std::getenv("VARNO_REGISTRY_DIR"); dir && *dir) return dir;
    std::string config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) config = xdg;
    else if (const char* home = std::getenv("HOME")) config = joinPath(home, ".config");
    else config = ".config";
    return joinPath(joinPath(config, "varno"), "registry");
}

namespace {
std::string rootFile(std::string_view root) {
    const std::string folder = registryFolder();
    QDir().mkpath(fromCp1255(diskPath(folder)));
    return joinPath(folder, std::string(root) + ".ini");
}
}  // namespace

bool registryCreateKey(std::string_view root, std::string_view keyPath) {
    IniFile ini(rootFile(root));
    ini.addSection(keyPath);
    return !ini.isModified() || ini.save();
}

std::optional<std::string> registryRead(std::string_view root, std::string_view keyPath, std::string_view name) {
    const IniFile ini(rootFile(root));
    if (!ini.hasKey(keyPath, name)) return std::nullopt;
    return ini.readString(keyPath, name, "");
}

bool registryWrite(std::string_view root, std::string_view keyPath, std::string_view name, std::string_view value) {
    IniFile ini(rootFile(root));
    ini.writeString(keyPath, name, value);
    return ini.save();
}

}  // namespace varno::platform
