#include "engine/interpreter/EngineWindows.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <climits>

#include "platform/Paths.h"

namespace varno::interp {

namespace {
std::atomic<EngineWindowKit*> g_kit{nullptr};

// The folder of the program file itself: the engine is often started
// through a link in a client's data folder.
std::string programFolder() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    return platform::extractFileDir(std::string(path, static_cast<std::size_t>(n)));
}
}  // namespace

EngineWindowKit* engineWindowKit() { return g_kit.load(); }

void setEngineWindowKit(EngineWindowKit* kit) { g_kit.store(kit); }

bool loadEngineWindows(std::string& error) {
    if (engineWindowKit()) return true;
    const std::string folder = programFolder();
    if (folder.empty()) {
        error = "the program's own folder is unknown";
        return false;
    }
    const std::string path = platform::joinPath(folder, kEngineWindowsLibrary);
    // Loaded for the life of the process: windows made from it are never
    // taken down before the end.
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* reason = ::dlerror();
        error = reason ? reason : path + " cannot be loaded";
        return false;
    }
    // The entry sets the library's kit as the program's.
    using Entry = EngineWindowKit* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(library, kEngineWindowsEntry));
    if (!entry || !entry()) {
        error = path + " offers no windows";
        return false;
    }
    return true;
}

}  // namespace varno::interp
