#pragma once
// Shows a Grid in a Qt table view: row 0 of the grid is the header, the
// other rows are the view's rows; texts, fore colours, pictures and the
// column alignments come from the grid, and the view follows every change.

#include <QAbstractTableModel>
#include <QColor>

#include "desktop/main/Grid.h"

class QTableView;

namespace varno::desktop {

// The classic 16-colour palette of the list cells (0 black ... 15 white).
QColor paletteColor(int index);

class GridTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit GridTableModel(Grid& grid, QObject* parent = nullptr);
    ~GridTableModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    Grid& grid() { return m_grid; }

private:
    Grid& m_grid;
    std::weak_ptr<const char> m_gridAlive;
    int m_listener = 0;
};

// Column widths (twips, 15 to a pixel) and hidden columns (width 0) of the
// grid on the view; the view's selection follows the grid's selected rows.
void applyGridLayout(QTableView& view, const Grid& grid);

}  // namespace varno::desktop
