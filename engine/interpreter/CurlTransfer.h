#pragma once
// Runs one libcurl transfer on a multi handle while the engine's event loop
// keeps running (Cancel, timers), until it ends or `cancelled` says stop.

#include <functional>

#include "platform/CurlLibrary.h"

namespace varno::interp {

struct CurlOutcome {
    CURLcode result = CURLE_OK;
    bool cancelled = false;
};

// `multiFailure` is the result reported when the multi handle itself fails.
CurlOutcome RunCurlPumping(const platform::CurlApi& curl, CURLM* multi, CURL* easy,
                           const std::function<bool()>& cancelled, CURLcode multiFailure);

} // namespace varno::interp
