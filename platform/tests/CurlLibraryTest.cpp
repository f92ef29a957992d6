// libcurl opened at run time: the real library gives a full table that
// works, and a library that is missing or is not libcurl gives a reason
// instead of a crash.

#include <gtest/gtest.h>

#include "platform/CurlLibrary.h"

using varno::platform::CurlApi;
using varno::platform::CurlLibrary;

namespace {
template <typename... Function> bool allSet(Function... f) {
    return (... && (f != nullptr));
}
} // namespace

TEST(CurlLibrary, TheSystemLibraryGivesEveryFunctionOnce) {
    CurlLibrary library;
    const CurlApi* api = library.api();
    ASSERT_NE(api, nullptr) << library.error();
    EXPECT_EQ(library.api(), api);
    EXPECT_TRUE(allSet(api->easy_init, api->easy_cleanup, api->easy_setopt, api->easy_strerror,
                       api->multi_init, api->multi_cleanup, api->multi_add_handle, api->multi_remove_handle,
                       api->multi_perform, api->multi_info_read, api->multi_poll, api->url, api->url_cleanup,
                       api->url_set, api->slist_append, api->slist_free_all, api->getdate));

    // Calls through the table, the variadic option setter with each kind of
    // argument it takes.
    EXPECT_EQ(api->getdate("Sun, 06 Nov 1994 08:49:37 GMT", nullptr), 784111777);
    CURL* easy = api->easy_init();
    ASSERT_NE(easy, nullptr);
    EXPECT_EQ(api->easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 30L), CURLE_OK);
    EXPECT_EQ(api->easy_setopt(easy, CURLOPT_URL, "http://127.0.0.1:9/"), CURLE_OK);
    EXPECT_EQ(api->easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(1) << 33), CURLE_OK);
    EXPECT_EQ(api->easy_setopt(easy, CURLOPT_MAXREDIRS, -2L), CURLE_BAD_FUNCTION_ARGUMENT);
    EXPECT_STREQ(api->easy_strerror(CURLE_COULDNT_CONNECT), "Couldn't connect to server");
    api->easy_cleanup(easy);
}

TEST(CurlLibrary, ALibraryThatCannotServeGivesItsReason) {
    const struct {
        const char* name;
        const char* reason;
    } cases[] = {
        {"libvarno-no-such-curl.so.4", "libvarno-no-such-curl.so.4"},
        {"libz.so.1", "lacks curl_easy_init"}, // loads, but is not libcurl
    };
    for (const auto& c : cases) {
        CurlLibrary library(c.name);
        EXPECT_EQ(library.api(), nullptr) << c.name;
        EXPECT_NE(library.error().find(c.reason), std::string::npos) << library.error();
        EXPECT_EQ(library.api(), nullptr) << c.name; // tried once, refused for good
    }
}
