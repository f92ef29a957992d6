#pragma once
// What the lists of the main window do for the user beyond their data, as
// rules without a widget: the tool tip over an intake report's name, the
// icon of a report row, where a report or a feedback copy is found, which
// outgoing cell opens the editor, and the title of a printed list. Texts are
// CP1255.

#include <QDateTime>

#include <optional>
#include <string>

#include "desktop/main/Grid.h"

namespace varno::desktop {

// The marker a moved file's status carries before its new path.
inline constexpr const char* kSavedAsMarkerUtf8 = "נשמר בשם ";

// The tool tip over an incoming name: what intake the report was ("קליטה
// אמיתית לקובץ אב", ...); nullopt when the name is not a report's (the tool
// tip keeps its text).
std::optional<std::string> intakeReportToolTip(const std::string& name);

// The picture of a report row's status cell: NotOk for ".SHG", ManualIntake
// for ".SHR", None otherwise.
GridPicture intakeReportPicture(const std::string& name);

// The report an incoming row opens: nullopt unless the name ends in ".SHG" or
// ".SHR"; the path after the status's marker when it holds one, else the
// incoming folder's file.
std::optional<std::string> intakeReportPath(const std::string& name, const std::string& status,
                                            const std::string& fromVarno);

// The feedback copy a click on an outgoing row's column shows: nullopt unless
// the column is 15 and column 16's name is not empty.
std::optional<std::string> feedbackFilePath(int col, const std::string& name, const std::string& fromVarnoSas);

// The file a double click on an outgoing row opens in the editor, trimmed
// (empty when the row names none): nullopt for a column after 1.
std::optional<std::string> editorFilePath(int col, const std::string& path);

// The document title of a printed list: its title, 15 blanks, "dd/mm/yyyy",
// two blanks and "hh:mm".
std::string printTitle(bool incoming, const QDateTime& at);

}  // namespace varno::desktop
