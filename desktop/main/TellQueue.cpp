/*
 * Holds posted items in order and tells them one at a time. post() queues an item and either
 * drains at once in quiet mode or calls wake; drain() hands each item to tellOne(), which shows or
 * logs it, records it and passes the answer on.
 */
#include "desktop/main/TellQueue.h"

#include <utility>

namespace varno::desktop {

namespace {

constexpr size_t kToldKept = 500;  // the record of what was told keeps its latest items

}  // namespace

int Tell::defaultAnswer() const {
    return form.empty() ? static_cast<int>(platform::quietAnswer(buttons)) : 0;
}

void TellQueue::setForm(std::string name, std::function<std::optional<int>(const Tell&)> show) {
    m_forms[std::move(name)] = std::move(show);
}

void TellQueue::post(Tell item) {
    for (const Tell& waiting : m_waiting)
        if (waiting.title == item.title && waiting.text == item.text && waiting.form == item.form) return;
    m_waiting.push_back(std::move(item));
    // Where nobody is asked the item is only logged: no window, no reason to wait.
    if (quiet && quiet()) {
        drain();
        return;
    }
    if (wake) wake();
}

void TellQueue::drain() {
    if (m_draining) return;
    m_draining = true;
    // Clears the flag on every way out, including the early return below and an exception from a
    // callback; otherwise no later drain would run.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{m_draining};
    while (!m_waiting.empty()) {
        const bool quietNow = quiet && quiet();
        // Asked again before each item, since an answer may have changed the mode or made the
        // person busy; what remains stays queued.
        if (!quietNow && personFree && !personFree()) return;
        // Taken off the queue before it is told, so its callback may post again, even the same
        // text.
        Tell item = std::move(m_waiting.front());
        m_waiting.pop_front();
        tellOne(std::move(item));
    }
}

void TellQueue::tellOne(Tell item) {
    std::optional<int> answer;
    if (!(quiet && quiet())) {
        if (!item.form.empty()) {
            if (auto form = m_forms.find(item.form); form != m_forms.end() && form->second)
                answer = form->second(item);
        } else if (showBox) {
            if (auto shown = showBox(item)) answer = static_cast<int>(*shown);
        }
    }
    const bool shown = answer.has_value();
    if (!shown) {
        std::string line = "Message not shown: " + item.title + ": " + item.text;
        for (char& c : line)
            if (c == '\r' || c == '\n') c = ' ';
        if (log) log(line);
        answer = item.defaultAnswer();
    }
    // At 500 entries the oldest 250 go together, leaving 251 after the push.
    if (m_told.size() >= kToldKept) m_told.erase(m_told.begin(), m_told.begin() + kToldKept / 2);
    m_told.push_back({item.title, item.text, item.form, shown, *answer});
    if (item.answered) item.answered(*answer);
}

}  // namespace varno::desktop
