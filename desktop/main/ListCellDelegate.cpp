#include "desktop/main/ListCellDelegate.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QToolTip>

#include "platform/screen/BidiText.h"

namespace varno::desktop {

bool ListCellDelegate::isPath(const QString& text) {
    return text.contains(u'/') || text.contains(u'\\');
}

bool ListCellDelegate::hasHebrew(const QString& text) {
    for (QChar c : text)
        if (c.unicode() >= 0x0590 && c.unicode() <= 0x05FF)
            return true;
    return false;
}

ListCellDelegate::Shown ListCellDelegate::shown(const QString& text, Qt::LayoutDirection listDirection) {
    // A whole path reads left to right, Hebrew names and all; a Hebrew
    // sentence that holds one reads right to left.
    const bool startsAsPath = text.startsWith(u'/') || text.startsWith(u'\\') ||
                              (text.size() > 2 && text.at(1) == u':' && (text.at(2) == u'\\' || text.at(2) == u'/'));
    const bool hebrew = hasHebrew(text);
    if (isPath(text) && (startsAsPath || !hebrew))
        return {text, Qt::LeftToRight, Qt::ElideLeft};
    // Its paths and names read left to right inside it; what does not fit
    // gives way at the sentence's end.
    if (hebrew)
        return {platform::isolateLeftToRightRuns(text), Qt::RightToLeft, Qt::ElideRight};
    // A name, a number or a mask reads left to right ("-17", "*.TXT").
    return {text.isEmpty() ? text : platform::isolateLeftToRight(text), listDirection, Qt::ElideRight};
}

void ListCellDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    const Shown cell = shown(option->text, option->direction);
    option->text = cell.text;
    option->direction = cell.direction;
    option->textElideMode = cell.elide;
    // A Hebrew sentence (a status, a note) starts at the cell's right, as
    // Hebrew is read, whatever the column's alignment and width.
    if (cell.direction == Qt::RightToLeft && hasHebrew(option->text))
        option->displayAlignment = (option->displayAlignment & ~Qt::AlignHorizontal_Mask) | Qt::AlignLeading;
    // A line of text stays one line: a path or a sentence holding blanks
    // would else wrap at them, and the row shows its first line only.
    if (!option->text.contains(u'\n'))
        option->features &= ~QStyleOptionViewItem::WrapText;
    if (option->features & QStyleOptionViewItem::HasDecoration) {
        // A cell's picture (the intake reports') stands at its right edge,
        // its text in the middle; a right-to-left list draws "left" mirrored.
        option->decorationPosition = option->direction == Qt::RightToLeft ? QStyleOptionViewItem::Left
                                                                           : QStyleOptionViewItem::Right;
        option->decorationAlignment = Qt::AlignRight | Qt::AlignVCenter;
        option->displayAlignment = Qt::AlignCenter;
    }
}

bool ListCellDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                 const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event && event->type() == QEvent::ToolTip && view && index.isValid()) {
        QStyleOptionViewItem shown = option;
        initStyleOption(&shown, index);
        const QWidget* widget = shown.widget ? shown.widget : view;
        QStyle* style = widget->style();
        const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &shown, widget);
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        if (!shown.text.isEmpty() &&
            shown.fontMetrics.horizontalAdvance(shown.text) > textRect.width() - 2 * margin) {
            QToolTip::showText(event->globalPos(), shown.text, view->viewport(), option.rect);
            return true;
        }
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

} // namespace varno::desktop
