#include "desktop/main/FileDialogs.h"

#include <QFileDialog>
#include <QDateTime>
#include <QEvent>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QStyledItemDelegate>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QScreen>
#include <QTreeView>

#include <string>

#include "desktop/main/ListCellDelegate.h"
#include "platform/Registry.h"
#include "platform/screen/BidiText.h"

namespace varno::desktop {

namespace {

constexpr const char* kDialogRoot = "HKEY_CURRENT_USER";
constexpr const char* kDialogValue = "LastFolder";

std::string dialogKey(const char* dialog) { return std::string("Software\\Varno\\VARNOFTR\\") + dialog; }

}  // namespace

QString hebrewFileSize(qint64 bytes) {
    if (bytes < 1024) return QString::number(bytes) + QString::fromUtf8(" בתים");
    static const char* const units[] = {" ק\"ב", " מ\"ב", " ג\"ב", " ט\"ב"};
    double value = static_cast<double>(bytes) / 1024;
    int unit = 0;
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    return QString::number(value, 'f', value < 10 ? 1 : 0) + QString::fromUtf8(units[unit]);
}

QString hebrewFileKind(const QFileInfo& info) {
    if (info.isDir()) return QString::fromUtf8("תיקייה");
    const QString suffix = info.suffix();
    return suffix.isEmpty() ? QString::fromUtf8("קובץ") : QString::fromUtf8("קובץ ") + suffix.toUpper();
}

namespace {

// The detail columns in Hebrew whatever the machine's language: Hebrew
// headings, the size in Hebrew units, the kind in Hebrew, the date as the
// system writes dates (day/month/year); sizes and dates read left to right.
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
        if (role == Qt::DisplayRole && index.column() >= 1 && index.column() <= 3) {
            if (auto* files = qobject_cast<QFileSystemModel*>(sourceModel())) {
                const QFileInfo info = files->fileInfo(mapToSource(index));
                switch (index.column()) {
                case 1: return info.isDir() ? QString() : platform::isolateLeftToRight(hebrewFileSize(info.size()));
                case 2: return hebrewFileKind(info);
                default:
                    return platform::isolateLeftToRight(
                        info.lastModified().toString(QStringLiteral("dd/MM/yyyy HH:mm")));
                }
            }
        }
        QVariant value = QIdentityProxyModel::data(index, role);
        if (role == Qt::DisplayRole && (index.column() == 1 || index.column() == 3) && !value.toString().isEmpty())
            return platform::isolateLeftToRight(value.toString());
        return value;
    }
};

// A file's name drawn as it is written: a name without Hebrew letters left
// to right inside the right-to-left list ("50% raise.TXT", never
// "raise.TXT %50"), a Hebrew one right to left with its Latin parts whole.
// Drawing only: the name the dialog hands over is the model's own.
class FileNameDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.column() == 0 && !option->text.isEmpty())
            option->text = ListCellDelegate::shown(option->text, Qt::RightToLeft).text;
    }
};

}  // namespace

namespace {

// The dialog's own widgets: names drawn as written, room for the details,
// the path fields left to right ("/" at the path's start).
void dressWidgets(QFileDialog& dialog) {
    for (const char* view : {"treeView", "listView"})
        if (auto* v = dialog.findChild<QAbstractItemView*>(QString::fromLatin1(view));
            v && !dynamic_cast<FileNameDelegate*>(v->itemDelegate()))
            v->setItemDelegate(new FileNameDelegate(v));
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

// The dialog makes its widgets as it is shown: they are dressed then too.
class DressOnShow : public QObject {
public:
    explicit DressOnShow(QFileDialog& dialog) : QObject(&dialog), m_dialog(dialog) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &m_dialog && event->type() == QEvent::Show) dressWidgets(m_dialog);
        return false;
    }

private:
    QFileDialog& m_dialog;
};

}  // namespace

void dressFileDialog(QFileDialog& dialog) {
    dialog.setProxyModel(new HebrewFileColumns(&dialog));
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect free = screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
    dialog.resize(qMin(free.width() - 40, 900), qMin(free.height() - 80, 560));
    dressWidgets(dialog);
    dialog.installEventFilter(new DressOnShow(dialog));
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
