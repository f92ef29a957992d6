#pragma once
// What the desktop's logic has to tell a person, in one queue. The logic
// posts a box (title, text, icon), a question (its buttons, its default
// answer and where the answer goes) or a form of the program's own that
// asks (named; the part that owns the form gives the queue its way to show
// it). The logic never decides when a window may open: the main window
// says whether the person is free (no dialog of the person open, no command
// of the person running) and drains the queue when the person becomes free;
// in the quiet modes ("NOGUI", the service, no display) every item goes into
// the log at once and takes its default answer. Qt Core only.

#include "platform/DialogService.h"

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varno::desktop {

struct Tell {
    std::string title;  // CP1255
    std::string text;   // CP1255
    platform::DialogIcon icon = platform::DialogIcon::Information;
    platform::DialogButtons buttons = platform::DialogButtons::Ok;
    // Empty: a message box. Otherwise the name of a form that asks instead
    // (its answer is the form's own number, its default answer 0).
    std::string form;
    // Where the answer goes (a box: a platform::DialogAnswer as int); may
    // be empty for a box that only tells.
    std::function<void(int answer)> answered;

    // The answer taken where nobody answers: a box's "no" / "OK", a form's 0.
    int defaultAnswer() const;
};

// A question: the answer as a box gives it.
inline platform::DialogAnswer boxAnswer(int answer) { return static_cast<platform::DialogAnswer>(answer); }

class TellQueue {
public:

    // ---- the logic's side ----
    // Queues the item; nothing is shown inside this call. In the quiet modes
    // it goes into the log at once with its default answer; otherwise `wake`
    // is called, so the window drains the queue from its event loop once the
    // person is free. An item whose title and text wait already is not queued
    // twice.
    void post(Tell item);

    // ---- who shows ----
    // True in the quiet modes: items go into the log with their default answers.
    std::function<bool()> quiet;
    // True when a person could take a window now (the main window says).
    std::function<bool()> personFree;
    // Asks for a drain from the event loop (after post() has returned).
    std::function<void()> wake;
    // Shows a box and returns its answer; nullopt where nobody can answer
    // it (no display), then it is logged and takes its default answer.
    std::function<std::optional<platform::DialogAnswer>(const Tell&)> showBox;
    // Where an item that is not shown is written ("Message not shown: title: text").
    std::function<void(std::string_view line)> log;
    // The way a form is shown (its answer; nullopt where nobody can answer it).
    void setForm(std::string name, std::function<std::optional<int>(const Tell&)> show);

    // Tells what waits, in the order posted, while the person is free (in
    // the quiet modes, all of it). Called again from an answer, it leaves
    // the items to the drain that runs.
    void drain();
    size_t waiting() const { return m_waiting.size(); }

    // What was told, in order: each item once, shown or logged, and its answer.
    struct Told {
        std::string title;
        std::string text;
        std::string form;
        bool shown = false;
        int answer = 0;
    };
    const std::vector<Told>& told() const { return m_told; }

private:
    void tellOne(Tell item);

    std::deque<Tell> m_waiting;
    std::vector<Told> m_told;
    std::map<std::string, std::function<std::optional<int>(const Tell&)>, std::less<>> m_forms;
    bool m_draining = false;
};

}  // namespace varno::desktop
