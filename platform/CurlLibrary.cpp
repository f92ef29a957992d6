/*
 * Looks up libcurl's functions by name in an opened library, stores them in a table of function
 * pointers and initialises libcurl, so that callers of curl() get either a complete table or null
 * with a reason. The table is handed out only through one library object that lives as long as the
 * process. The name it opens is shared state, read once when that object is built.
 */
#include "platform/CurlLibrary.h"

#include "platform/SharedLibrary.h"

#include <string>

namespace varno::platform {

namespace {

// A local static is built on the first call, so the name is ready even when another file's static
// initialiser asks for it.
std::string& processLibraryName() {
    static std::string name = CurlLibrary::kDefaultName;
    return name;
}

} // namespace

bool fillTable(SharedLibrary& library, const std::string& name, CurlApi& a, std::string& error) {
    library.resolve(a.easy_init, "curl_easy_init");
    library.resolve(a.easy_cleanup, "curl_easy_cleanup");
    library.resolve(a.easy_setopt, "curl_easy_setopt");
    library.resolve(a.easy_strerror, "curl_easy_strerror");
    library.resolve(a.multi_init, "curl_multi_init");
    library.resolve(a.multi_cleanup, "curl_multi_cleanup");
    library.resolve(a.multi_add_handle, "curl_multi_add_handle");
    library.resolve(a.multi_remove_handle, "curl_multi_remove_handle");
    library.resolve(a.multi_perform, "curl_multi_perform");
    library.resolve(a.multi_info_read, "curl_multi_info_read");
    library.resolve(a.multi_poll, "curl_multi_poll");
    library.resolve(a.url, "curl_url");
    library.resolve(a.url_cleanup, "curl_url_cleanup");
    library.resolve(a.url_set, "curl_url_set");
    library.resolve(a.slist_append, "curl_slist_append");
    library.resolve(a.slist_free_all, "curl_slist_free_all");
    library.resolve(a.getdate, "curl_getdate");
    // Kept out of the table because it is called just once, here.
    decltype(&::curl_global_init) globalInit = nullptr;
    library.resolve(globalInit, "curl_global_init");
    // Must come before the call below: globalInit starts as null and may still be so when a symbol
    // was not found.
    if (!library.missing().empty()) {
        error = name + " lacks " + library.missing() + " (too old a libcurl)";
        return false;
    }
    if (const CURLcode rc = globalInit(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
        error = name + " cannot be initialised (error " + std::to_string(static_cast<int>(rc)) + ")";
        // Left open: a failed initialisation may have left threads or
        // handlers that still point into it.
        library.keep();
        return false;
    }
    return true;
}

// The library object takes its own copy of the name at the first call, so a name set later no
// longer reaches it. `why` is written only on failure and may be null.
const CurlApi* curl(std::string* why) {
    // Main thread only, like every command of the engine.
    static CurlLibrary library(processLibraryName());
    const CurlApi* api = library.api();
    if (!api && why)
        *why = library.error();
    return api;
}

void setCurlLibraryName(std::string name) {
    processLibraryName() = std::move(name);
}

} // namespace varno::platform
