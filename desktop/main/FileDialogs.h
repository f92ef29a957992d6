#pragma once
// What the desktop's file dialogs share: Hebrew headings over the detail
// columns, sizes and dates left to right, room for the details, the path
// fields left to right; and the folder each dialog last chose, kept in the
// user's settings so that a later run opens there too.

#include <QString>

#include <optional>

class QFileDialog;

namespace varno::desktop {

void dressFileDialog(QFileDialog& dialog);

// The folder the dialog named `dialog` last chose, while it still exists.
std::optional<QString> lastDialogFolder(const char* dialog);
void rememberDialogFolder(const char* dialog, const QString& folder);

}  // namespace varno::desktop
