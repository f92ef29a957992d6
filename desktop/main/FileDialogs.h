#pragma once
// What the desktop's file dialogs share: the detail columns in Hebrew
// (headings, sizes, kinds, dates as the system writes them) whatever the
// machine's language, sizes and dates left to right, names as written,
// room for the details, the path fields left to right; and the folder each dialog last chose, kept in the
// user's settings so that a later run opens there too.

#include <QString>
#include <QtGlobal>

#include <optional>

class QFileDialog;
class QFileInfo;

namespace varno::desktop {

void dressFileDialog(QFileDialog& dialog);

// What the detail columns show of a file: its size in Hebrew units ("200
// בתים", "1.5 ק"ב") and its kind ("תיקייה", "קובץ TXT").
QString hebrewFileSize(qint64 bytes);
QString hebrewFileKind(const QFileInfo& info);

// The folder the dialog named `dialog` last chose, while it still exists.
std::optional<QString> lastDialogFolder(const char* dialog);
void rememberDialogFolder(const char* dialog, const QString& folder);

}  // namespace varno::desktop
