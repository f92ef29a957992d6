#pragma once
// Puts the main window's own commands (the list views' clicks, printing,
// column fitting, help) into a desktop.

namespace varno::desktop {

class Desktop;

void installMainCommands(Desktop& desktop);

}  // namespace varno::desktop
