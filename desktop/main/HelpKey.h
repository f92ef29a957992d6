#pragma once
// F1 in a window opens the program help at the window's topic.

class QWidget;

namespace varno::desktop {

class Desktop;

// F1 anywhere in the window shows the help topic (Desktop::Show_Help).
void bindHelpTopic(Desktop& desktop, QWidget& window, int topic);

}  // namespace varno::desktop
