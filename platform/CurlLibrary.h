#pragma once
// libcurl, opened the first time a command needs it. The engine links no
// libcurl: most runs never make an HTTP request or send a mail, and linking
// it brings in some twenty-five more libraries (TLS, Kerberos, LDAP, SSH...)
// at every start. The headers still give the types and constants; the
// functions come from this table.
//
// Each entry has the exact type of the function it stands for, so a call
// through it (the variadic curl_easy_setopt too) passes what the direct call
// would.

#include "platform/SharedLibrary.h"

#include <curl/curl.h>

#include <string>

namespace varno::platform {

struct CurlApi {
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_multi_init) multi_init = nullptr;
    decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
    decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
    decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
    decltype(&::curl_multi_perform) multi_perform = nullptr;
    decltype(&::curl_multi_info_read) multi_info_read = nullptr;
    decltype(&::curl_multi_poll) multi_poll = nullptr;
    decltype(&::curl_url) url = nullptr;
    decltype(&::curl_url_cleanup) url_cleanup = nullptr;
    decltype(&::curl_url_set) url_set = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    decltype(&::curl_getdate) getdate = nullptr;
};

// Fills the table and initialises libcurl; false with the reason.
bool fillTable(SharedLibrary& library, const std::string& name, CurlApi& table, std::string& error);

// One opened libcurl: the library stays loaded for the life of the process
// (curl_global_init is never undone).
class CurlLibrary : public LibraryTable<CurlApi> {
  public:
    static constexpr const char* kDefaultName = "libcurl.so.4";
    explicit CurlLibrary(std::string name = kDefaultName) : LibraryTable(std::move(name)) {}
};

// The process's libcurl, opened on first use. nullptr when it cannot be
// had; `why` then says why.
const CurlApi* curl(std::string* why = nullptr);

// Tests only: the name the process's libcurl is opened by. Has effect only
// before its first use.
void setCurlLibraryName(std::string name);

} // namespace varno::platform
