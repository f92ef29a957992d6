#pragma once
// Shows a Grid in a Qt table view: row 0 of the grid is the header, the
// other rows are the view's rows; texts, fore colours, pictures and the
// column alignments come from the grid, and the view follows every change.

#include <QAbstractTableModel>
#include <QColor>

#include <utility>
#include <vector>

#include "desktop/main/Grid.h"
#include "desktop/main/GridLayouts.h"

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
    bool gridAlive() const { return !m_gridAlive.expired(); }

    // The contrast scheme: every cell's and title's text yellow, whatever
    // colour the grid gives it (rows added later too).
    void setContrastText(bool on);
    bool contrastText() const { return m_contrastText; }

private:
    Grid& m_grid;
    bool m_contrastText = false;
    std::weak_ptr<const char> m_gridAlive;
    int m_listener = 0;
};

// Column widths (twips, 15 to a pixel) and hidden columns of the grid on the
// view. A column narrower than two pixels (width 0, or the 10 and 20 twips of
// the lists' record columns) is hidden.
void applyGridLayout(QTableView& view, const Grid& grid);

// Fits the shown columns from rule.firstCol on to their contents (the title
// included), then sets the rule's columns back to their widths, or wider
// where their texts need more (of a path, its file name: the path gives way
// at its start).
void fitGridColumns(QTableView& view, const Grid& grid, const GridFitRule& rule);

// Keeps the view in step with the model's grid: after every reset of the
// model (one for each change, or one for a whole GridUpdate) the grid's
// layout is applied and the columns fitted by the rule, once, and only while
// the view is shown; a hidden view is fitted when it is next shown. A new
// font fits the columns again.
void followGridLayout(QTableView& view, GridTableModel& model, GridFitRule rule);

// Keeps the view's selection and current row and the grid's marks one and
// the same: what a person marks in the view (mouse, Ctrl, Shift, the keys)
// is at once the grid's selected rows and current row, and whatever the
// program marks in the grid shows in the view, also after the list changed.
// Call once the model is the view's; it lasts as long as both.
void followGridMarks(QTableView& view, GridTableModel& model);

}  // namespace varno::desktop
