// Talking to the person at the machine: message and input boxes,
// information windows, the error-dialog switch, the program's visibility,
// the busy strip and the beep.

#include "engine/ftp/TextHelpers.h"
#include "engine/interpreter/Arguments.h"
#include "engine/interpreter/Interpreter.h"
#include "platform/DialogService.h"
#include "platform/Paths.h"

namespace varno::interp {

namespace {
// Text that ParseWholeNumber cannot read gives the fallback instead of an error, so a bad or
// left-out argument never stops the command.
int wholeOr(std::string_view text, int fallback) { return ftp::ParseWholeNumber(trimControlsView(text)).value_or(fallback); }
}  // namespace

// Script window numbers start at 1 and the array at 0, so number 1 is m_windows[0]. A number out
// of range gives null. Otherwise the result points at the owning pointer itself, which callers
// test, fill or reset.
std::unique_ptr<InfoWindow>* Interpreter::windowSlot(int number) {
    if (number < 1 || number > static_cast<int>(kWindowSlots)) return nullptr;
    return &m_windows[static_cast<std::size_t>(number - 1)];
}

void Interpreter::cmdMessage(const std::string& line) {
    // The line must hold at least 8 characters, as substr throws std::out_of_range for a start
    // past the end; the other commands here rely on the same for their own lengths.
    const auto [text, seconds] = SplitArguments(std::string_view(line).substr(8));
    const std::string caption = platform::extractFileName(m_programPath);
    // A missing or negative number of seconds becomes 0.
    platform::dialogs().timedMessage(caption, UnquoteArgument(text), std::max(0, wholeOr(seconds, 0)));
}

void Interpreter::cmdInput(const std::string& line) {
    const auto [variable, prompt] = SplitArguments(std::string_view(line).substr(6));
    const auto answer = platform::dialogs().input("Please provide...", prompt, "");
    // Without an answer the variable is set to an empty text, so it does not keep its earlier
    // value.
    m_vars.SetVariable(variable, answer.value_or(""));
}

void Interpreter::cmdShowInfo(const std::string& line) {
    const auto [text, slotText] = SplitArguments(std::string_view(line).substr(9));
    // Cleared first, so that every early return below reports failure.
    SuccessFlag = 0;
    auto* slot = windowSlot(wholeOr(slotText, 1));
    // A window already in the slot is not replaced; cmdHideInfo has to empty the slot first.
    if (!slot || *slot) return;
    try {
        std::unique_ptr<InfoWindow> window =
            m_hooks.createInfoWindow ? m_hooks.createInfoWindow(true) : std::make_unique<TextOnlyWindow>();
        // The window enters the slot only once it has taken its text; on failure the local pointer
        // destroys it and the slot stays empty.
        if (!window || !window->setText(text)) return;
        *slot = std::move(window);
        SuccessFlag = 1;
    } catch (const std::exception&) {
        SuccessFlag = 0;
    }
}

void Interpreter::cmdChangeInfo(const std::string& line) {
    const auto [text, slotText] = SplitArguments(std::string_view(line).substr(10));
    SuccessFlag = 0;
    auto* slot = windowSlot(wholeOr(slotText, 1));
    if (slot && *slot && (*slot)->setText(text)) SuccessFlag = 1;
}

void Interpreter::cmdHideInfo(const std::string& line) {
    const auto [slotText, unused] = SplitArguments(std::string_view(line).substr(9));
    SuccessFlag = 0;
    auto* slot = windowSlot(wholeOr(slotText, 1));
    if (!slot || !*slot) return;
    // Destroys the window and leaves the slot empty, ready for cmdShowInfo.
    slot->reset();
    SuccessFlag = 1;
}

void Interpreter::cmdDialogSwitch(bool show) {
    if (m_hooks.pumpMessages) m_hooks.pumpMessages();
    AbortOnError = show;
    m_log.LogMessage(LogExecution, show ? "   ---> Error dialogs will be shown" : "   ---> No error dialogs will be shown");
}

// The state must be 0 to 3, since it indexes kLines unchecked: 0 minimizes, 1 restores, 2 hides, 3
// shows again.
void Interpreter::cmdWindowState(int state) {
    static constexpr std::string_view kLines[] = {
        "   ---> SILENT: Minimized application to taskbar", "   ---> RESTORE: Restored application From taskbar",
        "   ---> HIDEAPP: Hiding application from taskbar", "   ---> SHOWAPP: Re-Showing application on taskbar"};
    if (m_hooks.windowState) m_hooks.windowState(state);
    if (m_hooks.pumpMessages) m_hooks.pumpMessages();
    m_log.LogMessage(LogExecution, kLines[state]);
}

void Interpreter::cmdBeep(const std::string& line) {
    const auto [frequency, unused] = SplitArguments(std::string_view(line).substr(4));
    if (m_hooks.beep) m_hooks.beep(wholeOr(frequency, 100));
}

}  // namespace varno::interp
