#pragma once
// The boxes of a screen: Qt's message box and input dialog. A program that
// shows windows calls useScreenDialogs() once; from then on the process-wide
// service shows its boxes wherever a person can answer them.

#include "platform/DialogService.h"

namespace varno::platform {

// Qt's message box and input dialog, laid out right to left when a text holds
// Hebrew. Without a QApplication it answers as the quiet service, to stderr.
class QtDialogService : public DialogService {
public:
    DialogAnswer message(std::string_view title, std::string_view text, DialogIcon icon, DialogButtons buttons,
                         DialogAnswer defaultAnswer) override;
    std::optional<std::string> input(std::string_view title, std::string_view prompt,
                                     std::string_view initial) override;
    DialogAnswer timedMessage(std::string_view title, std::string_view text, int seconds) override;
};

// Sets this library as the program's screen layer.
void useScreenDialogs();

} // namespace varno::platform
