#include "desktop/incoming/MoveTargetDialog.h"

#include <QFileDialog>
#include <QFileInfo>

#include "desktop/main/Desktop.h"
#include "desktop/main/FileDialogs.h"
#include "platform/Cp1255.h"
#include "platform/Paths.h"

namespace varno::desktop {

namespace {

// The move dialog keeps its last folder under this name.
constexpr const char* kMoveDialog = "MoveToFolder";

}  // namespace

std::optional<std::string> moveTargetDialog(const DesktopState& s, const std::string& title, const std::string& name) {
    // Where the person last moved a file to, else the file's own incoming folder.
    QString start = lastDialogFolder(kMoveDialog).value_or(QString());
    if (start.isEmpty()) start = platform::diskPathQ(platform::Cp1255Path::fromText(Desktop::diskFolder(s.FromVarno)));
    QFileDialog dialog(nullptr, platform::fromCp1255(title), start);
    dialog.setObjectName(QStringLiteral("ComDlg"));
    dialog.setLayoutDirection(Qt::RightToLeft);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);  // the question after it asks
    dialog.setViewMode(QFileDialog::Detail);
    dressFileDialog(dialog);
    dialog.selectFile(platform::fromCp1255(name));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    const QString chosen = dialog.selectedFiles().front();
    rememberDialogFolder(kMoveDialog, QFileInfo(chosen).absolutePath());
    return platform::toCp1255(chosen);
}

}  // namespace varno::desktop
