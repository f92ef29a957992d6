#pragma once
// How the lists draw their cells: the columns keep their widths; a path
// gives way at its start, so the file name at its end stays in sight, and
// a cell whose text is cut shows it whole as its tool tip; a cell with a
// picture has it at its right edge and its text centred.

#include <QStyledItemDelegate>

namespace varno::desktop {

class ListCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // A text that holds a folder separator.
    static bool isPath(const QString& text);
    // The cell as it is drawn: its text, elide mode, direction and picture place.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

  protected:
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
};

} // namespace varno::desktop
