#include "platform/CurlLibrary.h"

#include <dlfcn.h>

#include <string>
#include <type_traits>

namespace varno::platform {

namespace {

std::string& processLibraryName() {
    static std::string name = CurlLibrary::kDefaultName;
    return name;
}

} // namespace

const CurlApi* CurlLibrary::api() {
    if (m_tried)
        return m_ok ? &m_api : nullptr;
    m_tried = true;

    // RTLD_LOCAL: its symbols serve this table only.
    void* handle = ::dlopen(m_name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        m_error = why ? why : m_name + " cannot be loaded";
        return nullptr;
    }
    std::string missing;
    auto resolve = [&](auto& entry, const char* symbol) {
        void* found = ::dlsym(handle, symbol);
        if (!found) {
            missing += missing.empty() ? symbol : std::string(", ") + symbol;
            return;
        }
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(found);
    };
    CurlApi a;
    resolve(a.easy_init, "curl_easy_init");
    resolve(a.easy_cleanup, "curl_easy_cleanup");
    resolve(a.easy_setopt, "curl_easy_setopt");
    resolve(a.easy_strerror, "curl_easy_strerror");
    resolve(a.multi_init, "curl_multi_init");
    resolve(a.multi_cleanup, "curl_multi_cleanup");
    resolve(a.multi_add_handle, "curl_multi_add_handle");
    resolve(a.multi_remove_handle, "curl_multi_remove_handle");
    resolve(a.multi_perform, "curl_multi_perform");
    resolve(a.multi_info_read, "curl_multi_info_read");
    resolve(a.multi_poll, "curl_multi_poll");
    resolve(a.url, "curl_url");
    resolve(a.url_cleanup, "curl_url_cleanup");
    resolve(a.url_set, "curl_url_set");
    resolve(a.slist_append, "curl_slist_append");
    resolve(a.slist_free_all, "curl_slist_free_all");
    resolve(a.getdate, "curl_getdate");
    decltype(&::curl_global_init) globalInit = nullptr;
    resolve(globalInit, "curl_global_init");
    if (!missing.empty()) {
        m_error = m_name + " lacks " + missing + " (too old a libcurl)";
        ::dlclose(handle);
        return nullptr;
    }
    if (const CURLcode rc = globalInit(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
        m_error = m_name + " cannot be initialised (error " + std::to_string(static_cast<int>(rc)) + ")";
        // Left open: a failed initialisation may have left threads or
        // handlers that still point into it.
        return nullptr;
    }
    m_api = a;
    m_ok = true;
    return &m_api;
}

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
