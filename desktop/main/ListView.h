#pragma once
// The view of the main lists. It reads to a screen reader as it is drawn: its
// own accessible table gives every cell and every heading at the place it is
// drawn on the screen (right to left as the window is), with the cells' texts,
// the marked rows, and marking and unmarking rows from outside.

#include <QTableView>

namespace varno::desktop {

class ListView : public QTableView {
    Q_OBJECT
  public:
    explicit ListView(QWidget* parent = nullptr);
};

} // namespace varno::desktop
