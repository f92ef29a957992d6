#pragma once
// Runs one libcurl transfer on a multi handle while the engine's event loop
// keeps running (Cancel, timers), until it ends or `cancelled` says stop.

#include <curl/curl.h>

#include <functional>

namespace varno::interp {

struct CurlOutcome {
    CURLcode result = CURLE_OK;
    bool cancelled = false;
};

// `multiFailure` is the result reported when the multi handle itself fails.
CurlOutcome RunCurlPumping(CURLM* multi, CURL* easy, const std::function<bool()>& cancelled, CURLcode multiFailure);

}  // namespace varno::interp
