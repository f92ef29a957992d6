#include "desktop/main/ListCellDelegate.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QToolTip>

namespace varno::desktop {

bool ListCellDelegate::isPath(const QString& text) {
    return text.contains(u'/') || text.contains(u'\\');
}

void ListCellDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    if (isPath(option->text)) {
        option->textElideMode = Qt::ElideLeft;
        // A path reads left to right even inside the Hebrew list.
        option->direction = Qt::LeftToRight;
    }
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
