#pragma once
// Message boxes, questions and input boxes. A window that waits for a person
// is shown only where a person can answer it; elsewhere its text goes to a
// log and it takes its "no" answer at once. Texts are CP1255.

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varno::platform {

enum class DialogIcon { None, Information, Warning, Error, Question };
enum class DialogButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class DialogAnswer { Ok, Cancel, Yes, No };

class DialogService {
public:
    virtual ~DialogService();
    virtual DialogAnswer message(std::string_view title, std::string_view text, DialogIcon icon,
                                 DialogButtons buttons, DialogAnswer defaultAnswer) = 0;
    // nullopt = cancelled.
    virtual std::optional<std::string> input(std::string_view title, std::string_view prompt,
                                             std::string_view initial) = 0;
    // A box with one OK button that closes by itself after `seconds` (0: it
    // waits). Where nobody can answer it is the plain message.
    virtual DialogAnswer timedMessage(std::string_view title, std::string_view text, int seconds);
};

// The answer nobody gives: No for Yes/No buttons, Cancel for OK/Cancel, OK for OK.
DialogAnswer quietAnswer(DialogButtons buttons);

// Nobody can answer: each dialog becomes one log call and takes its quiet
// answer. The log gets "title: text" for a message and "title: prompt" for
// an input box, with line breaks turned to blanks.
class QuietDialogService : public DialogService {
public:
    explicit QuietDialogService(std::function<void(std::string_view)> log);
    DialogAnswer message(std::string_view title, std::string_view text, DialogIcon icon, DialogButtons buttons,
                         DialogAnswer defaultAnswer) override;
    std::optional<std::string> input(std::string_view title, std::string_view prompt,
                                     std::string_view initial) override;

private:
    std::function<void(std::string_view)> m_log;
};

// For tests: answers given in advance, and a record of every dialog shown.
// With its queue empty it answers as the quiet service does.
class ScriptedDialogService : public DialogService {
public:
    struct Shown {
        bool isInput = false;
        std::string title;
        std::string text; // the message text, or the input prompt
        DialogIcon icon = DialogIcon::None;
        DialogButtons buttons = DialogButtons::Ok;
        DialogAnswer defaultAnswer = DialogAnswer::Ok;
        std::string initial; // input boxes
        DialogAnswer answer = DialogAnswer::Ok;   // messages: the answer given
        std::optional<std::string> inputAnswer;   // input boxes: the answer given
    };

    void pushAnswer(DialogAnswer answer);
    void pushInput(std::optional<std::string> answer);

    DialogAnswer message(std::string_view title, std::string_view text, DialogIcon icon, DialogButtons buttons,
                         DialogAnswer defaultAnswer) override;
    std::optional<std::string> input(std::string_view title, std::string_view prompt,
                                     std::string_view initial) override;

    std::vector<Shown> shown() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::deque<DialogAnswer> m_answers;
    std::deque<std::optional<std::string>> m_inputs;
    std::vector<Shown> m_shown;
};

// The boxes of a screen: set by the program's screen library
// (platform/screen) where the program has one. A program without it shows
// no box: each takes its quiet answer.
class ScreenLayer {
public:
    virtual ~ScreenLayer() = default;
    virtual DialogService& dialogs() = 0;
    // Every open window that waits for a person closes as its cancel or
    // close button would close it.
    virtual void rejectOpenDialogs() = 0;
};
// nullptr: none. The caller keeps ownership.
void setScreenLayer(ScreenLayer* layer);

// True when the program's application object is a widgets one.
bool haveWidgets();

// A stop of the program (SIGTERM, SIGINT): every window that waits for a
// person closes as its cancel or close button would close it (a message box
// with its quiet answer), and from then on no such window is shown: each
// takes its quiet answer at once.
void closeWaitingWindows();
bool waitingWindowsClosed();

// True when the environment variable VARNO_QUIET is "1": the program was
// started by a quiet mode, where nobody is there to answer a window.
bool quietRequested();

// True when the program has its screen layer and a QApplication runs on a
// real display (not "offscreen" or "minimal"), no quiet run was asked for
// and no stop has come.
bool canShowDialogs();

// The quiet service that writes each box to stderr.
DialogService& stderrDialogs();

// The process-wide service: the one set, else Qt's where dialogs can be
// shown, else a quiet service that writes to stderr.
DialogService& dialogs();
// nullptr restores the default. The caller keeps ownership.
void setDialogs(DialogService* service);

} // namespace varno::platform
