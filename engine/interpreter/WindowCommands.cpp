// Windows the script builds, the texts by which the engine presents itself,
// its position, and the transfer box switch.

#include "engine/ftp/TextHelpers.h"
#include "engine/interpreter/Arguments.h"
#include "engine/interpreter/Interpreter.h"

namespace varno::interp {

namespace {

// A missing word and one that is no whole number both give nothing, so the window is told "not
// given" rather than 0.
std::optional<int> wordNumber(const std::vector<std::string>& words, std::size_t n) {
    if (n >= words.size()) return std::nullopt;
    return ftp::ParseWholeNumber(trimControlsView(words[n]));
}

// The slot is the second word; without a readable number there, slot 1 is meant.
int slotOf(const std::vector<std::string>& words) { return wordNumber(words, 1).value_or(1); }

}  // namespace

void Interpreter::cmdCreateWindow(const std::string& line) {
    const std::vector<std::string> words = SplitArgumentList(std::string_view(line).substr(13));
    // Thrown before SuccessFlag is reset, so the flag keeps the previous command's result.
    if (words.size() < 2) throw std::out_of_range("List index out of bounds (1)");
    SuccessFlag = 0;
    auto* slot = windowSlot(slotOf(words));
    // A slot in use is never replaced: the command ends with SuccessFlag 0 and the old window
    // stays.
    if (!slot || *slot) return;
    try {
        std::unique_ptr<InfoWindow> window =
            m_hooks.createInfoWindow ? m_hooks.createInfoWindow(false) : std::make_unique<TextOnlyWindow>();
        if (!window) return;
        const std::string caption = words.size() > 2 ? words[2] : std::string();
        // The window enters the slot only after this succeeds; if it throws, the slot stays empty
        // and the window is destroyed.
        window->makeScriptWindow(caption, wordNumber(words, 3), wordNumber(words, 4), wordNumber(words, 5),
                                 wordNumber(words, 6));
        *slot = std::move(window);
        SuccessFlag = 1;
    } catch (const std::exception&) {
        SuccessFlag = 0;
    }
}

void Interpreter::cmdAddControl(const std::string& line, std::size_t keywordLength, ControlKind kind) {
    const std::vector<std::string> words = SplitArgumentList(std::string_view(line).substr(keywordLength));
    SuccessFlag = 0;
    auto* slot = windowSlot(slotOf(words));
    if (!slot || !*slot) return;
    ControlPlace place;
    place.text = words.size() > 2 ? words[2] : std::string();
    place.left = wordNumber(words, 3);
    place.top = wordNumber(words, 4);
    // Words 5 and 6 of a label are ignored, so its width and height stay unset.
    if (kind != ControlKind::Label) {
        place.width = wordNumber(words, 5);
        place.height = wordNumber(words, 6);
    }
    try {
        // A refusal and an exception look the same to the script: SuccessFlag is 0.
        if ((*slot)->addControl(kind, place)) SuccessFlag = 1;
    } catch (const std::exception&) {
        SuccessFlag = 0;
    }
}

void Interpreter::cmdShowWindow(const std::string& line) {
    const std::vector<std::string> words = SplitArgumentList(std::string_view(line).substr(11));
    SuccessFlag = 0;
    auto* slot = windowSlot(slotOf(words));
    if (!slot || !*slot) return;
    (*slot)->showWindow();
    // Set only after showWindow returns. Nothing is caught here, so an exception reaches the
    // caller with the flag at 0.
    SuccessFlag = 1;
}

void Interpreter::cmdCaption(const std::string& line, std::size_t keywordLength, int what) {
    const std::string text = SplitArguments(std::string_view(line).substr(keywordLength)).first;
    if (m_hooks.setCaption) m_hooks.setCaption(what, text);
}

void Interpreter::cmdWindowPosition(const std::string& line, std::size_t keywordLength, bool top) {
    const std::string text = SplitArguments(std::string_view(line).substr(keywordLength)).first;
    const auto value = ftp::ParseWholeNumber(trimControlsView(text));
    // Text that is no whole number leaves the window where it is, without an error or a change to
    // SuccessFlag.
    if (value && m_hooks.moveWindow) m_hooks.moveWindow(top, *value);
}

void Interpreter::cmdTransferDialogs(bool show) {
    // Waiting messages are handled first, while the old setting still holds.
    if (m_hooks.pumpMessages) m_hooks.pumpMessages();
    TransferDialogs = show;
    m_log.LogMessage(LogExecution, show ? "   ---> Transfer dialogs will be shown"
                                        : "   ---> No Transfer dialogs will be shown");
}

}  // namespace varno::interp
