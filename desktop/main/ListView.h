#pragma once
// The view of the main lists. It reads to a screen reader as it is drawn: its
// own accessible table gives every cell and every heading at the place it is
// drawn on the screen (right to left as the window is), with the cells' texts,
// the marked rows, and marking and unmarking rows from outside.

#include <QTableView>
#include <QTableWidget>

namespace varno::desktop {

class ListView : public QTableView {
    Q_OBJECT
  public:
    explicit ListView(QWidget* parent = nullptr);

  protected:
    // Home and Ctrl+Home bring the row's first cell into sight, also when
    // the list was scrolled away from a current cell that does not move.
    void keyPressEvent(QKeyEvent* event) override;
    // The focus and marking events a screen reader follows name the place
    // as the list's own table numbers it, without the hidden columns.
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
};

// A table of items (a viewer's records) read the same way: only the columns
// a person sees, right to left as drawn.
class ListTable : public QTableWidget {
    Q_OBJECT
  public:
    explicit ListTable(QWidget* parent = nullptr);

  protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
};

// A column drawn only as a separator (a thin grey line, no text of its
// own): not part of the table a screen reader reads.
void setColumnUnread(QTableView& view, int column);

} // namespace varno::desktop
