#pragma once
// How the lists draw their cells: a path gives way at its start, so the
// file name at its end stays in sight; a Hebrew sentence reads right to left
// with its paths and names left to right inside it, and gives way at its
// end; any other text (a name, a number, a mask) reads left to right; a cell whose text is cut shows it whole as its tool tip; a cell
// with a picture has it at its right edge and its text centred.

#include <QStyledItemDelegate>

namespace varno::desktop {

class ListCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // A text that holds a folder separator.
    static bool isPath(const QString& text);
    // A text that holds a Hebrew letter.
    static bool hasHebrew(const QString& text);
    // How a cell's text is drawn, in a list of the direction given (the
    // printed lists draw their cells the same way).
    struct Shown {
        QString text;  // with left-to-right isolates where they belong
        Qt::LayoutDirection direction;
        Qt::TextElideMode elide;
    };
    static Shown shown(const QString& text, Qt::LayoutDirection listDirection);
    // The cell as it is drawn: its text, elide mode, direction and picture place.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

  protected:
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
};

} // namespace varno::desktop
