#include "desktop/main/FileDialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QScreen>
#include <QTreeView>

#include <string>

#include "platform/Registry.h"
#include "platform/screen/BidiText.h"

namespace varno::desktop {

namespace {

constexpr const char* kDialogRoot = "HKEY_CURRENT_USER";
constexpr const char* kDialogValue = "LastFolder";

std::string dialogKey(const char* dialog) { return std::string("Software\\Varno\\VARNOFTR\\") + dialog; }

// Hebrew headings for the detail columns; sizes and dates read left to right.
class HebrewFileColumns : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
            static const char* const titles[] = {"שם", "גודל", "סוג", "תאריך שינוי"};
            if (section >= 0 && section < 4) return QString::fromUtf8(titles[section]);
        }
        return QIdentityProxyModel::headerData(section, orientation, role);
    }
    QVariant data(const QModelIndex& index, int role) const override {
        QVariant value = QIdentityProxyModel::data(index, role);
        if (role == Qt::DisplayRole && (index.column() == 1 || index.column() == 3) && !value.toString().isEmpty())
            return platform::isolateLeftToRight(value.toString());
        return value;
    }
};

}  // namespace

void dressFileDialog(QFileDialog& dialog) {
    dialog.setProxyModel(new HebrewFileColumns(&dialog));
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect free = screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
    dialog.resize(qMin(free.width() - 40, 900), qMin(free.height() - 80, 560));
    if (auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = tree->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int c = 1; c < header->count(); ++c) header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
        header->setMinimumSectionSize(header->fontMetrics().horizontalAdvance(QString::fromUtf8("תאריך שינוי")) + 24);
    }
    for (const char* name : {"lookInCombo", "fileNameEdit"})
        if (auto* w = dialog.findChild<QWidget*>(QString::fromLatin1(name))) w->setLayoutDirection(Qt::LeftToRight);
}

std::optional<QString> lastDialogFolder(const char* dialog) {
    const auto last = platform::registryRead(kDialogRoot, dialogKey(dialog), kDialogValue);
    if (!last) return std::nullopt;
    const QString folder = QString::fromUtf8(last->c_str());
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) return std::nullopt;
    return folder;
}

void rememberDialogFolder(const char* dialog, const QString& folder) {
    if (!platform::registryWrite(kDialogRoot, dialogKey(dialog), kDialogValue, folder.toUtf8().toStdString()))
        qWarning("The folder of the dialog %s could not be kept", dialog);
}

}  // namespace varno::desktop
