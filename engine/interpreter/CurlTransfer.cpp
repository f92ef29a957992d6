/*
 * Repeats perform, wait and Qt event handling on the calling thread until the transfer ends, fails
 * or is cancelled.
 */
#include "engine/interpreter/CurlTransfer.h"

#include <QCoreApplication>

namespace varno::interp {

namespace {
constexpr int kPollMs = 50;
} // namespace

CurlOutcome RunCurlPumping(const platform::CurlApi& curl, CURLM* multi, CURL* easy,
                           const std::function<bool()>& cancelled, CURLcode multiFailure) {
    CurlOutcome outcome;
    curl.multi_add_handle(multi, easy);
    int running = 1;
    while (running) {
        if (curl.multi_perform(multi, &running) != CURLM_OK) {
            outcome.result = multiFailure;
            break;
        }
        if (!running) {
            int left = 0;
            // multi_perform can return CURLM_OK for a transfer that failed; its own result comes
            // only in the DONE message.
            while (CURLMsg* msg = curl.multi_info_read(multi, &left))
                if (msg->msg == CURLMSG_DONE)
                    outcome.result = msg->data.result;
            break;
        }
        // Waits at most 50 ms, so a silent connection cannot hold up Cancel for long.
        curl.multi_poll(multi, nullptr, 0, kPollMs, nullptr);
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
        if (cancelled && cancelled()) {
            // `result` is still CURLE_OK here, so callers must test `cancelled` as well.
            outcome.cancelled = true;
            break;
        }
    }
    return outcome;
}

} // namespace varno::interp
