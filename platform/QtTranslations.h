#pragma once
// Qt's own Hebrew texts (the standard buttons of message boxes and dialogs:
// "OK", "Cancel", "Yes", "No"...), from the translations Qt installs
// (Debian's qt6-translations-l10n).

class QCoreApplication;

namespace varno::platform {

// Loads qtbase_he from Qt's translations folder into the application; false
// when the file is not there (Qt's English texts stay).
bool installQtHebrewTranslations(QCoreApplication& app);

} // namespace varno::platform
