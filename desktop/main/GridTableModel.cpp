#include "desktop/main/GridTableModel.h"

#include <QApplication>
#include <QHeaderView>
#include <QStyle>
#include <QTableView>

#include "platform/Cp1255.h"

namespace varno::desktop {

QColor paletteColor(int index) {
    static const QColor colors[16] = {
        QColor(0, 0, 0),       QColor(0, 0, 128),     QColor(0, 128, 0),   QColor(0, 128, 128),
        QColor(128, 0, 0),     QColor(128, 0, 128),   QColor(128, 128, 0), QColor(192, 192, 192),
        QColor(128, 128, 128), QColor(0, 0, 255),     QColor(0, 255, 0),   QColor(0, 255, 255),
        QColor(255, 0, 0),     QColor(255, 0, 255),   QColor(255, 255, 0), QColor(255, 255, 255)};
    return (index >= 0 && index < 16) ? colors[index] : QColor();
}

namespace {

Qt::Alignment toQt(GridAlign a) {
    switch (a) {
    case GridAlign::Left: return Qt::AlignLeft | Qt::AlignVCenter;
    case GridAlign::Center: return Qt::AlignHCenter | Qt::AlignVCenter;
    case GridAlign::Right: return Qt::AlignRight | Qt::AlignVCenter;
    }
    return Qt::AlignLeft | Qt::AlignVCenter;
}

QVariant pictureIcon(GridPicture p) {
    if (p == GridPicture::None || !qobject_cast<QApplication*>(QCoreApplication::instance())) return {};
    QStyle* style = QApplication::style();
    switch (p) {
    case GridPicture::Ok: return style->standardIcon(QStyle::SP_DialogApplyButton);
    case GridPicture::NotOk: return style->standardIcon(QStyle::SP_MessageBoxWarning);
    case GridPicture::Error: return style->standardIcon(QStyle::SP_MessageBoxCritical);
    case GridPicture::None: break;
    }
    return {};
}

}  // namespace

GridTableModel::GridTableModel(Grid& grid, QObject* parent)
    : QAbstractTableModel(parent), m_grid(grid), m_gridAlive(grid.lifeToken()) {
    m_listener = m_grid.addChangeListener([this] {
        beginResetModel();
        endResetModel();
    });
}

GridTableModel::~GridTableModel() {
    if (!m_gridAlive.expired()) m_grid.removeChangeListener(m_listener);
}

int GridTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || m_gridAlive.expired() ? 0 : m_grid.dataRows();
}

int GridTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() || m_gridAlive.expired() ? 0 : m_grid.cols();
}

QVariant GridTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || m_gridAlive.expired()) return {};
    const int row = index.row() + 1, col = index.column();
    const GridCell& cell = m_grid.cell(row, col);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: return platform::fromCp1255(cell.text);
    case Qt::ForegroundRole:
        if (cell.foreColor != kDefaultColor) return paletteColor(cell.foreColor);
        return {};
    case Qt::DecorationRole: return pictureIcon(cell.picture);
    case Qt::TextAlignmentRole: return QVariant::fromValue(toQt(m_grid.colAlignment(col)));
    default: return {};
    }
}

QVariant GridTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || m_gridAlive.expired()) return {};
    const GridCell& cell = m_grid.cell(0, section);
    switch (role) {
    case Qt::DisplayRole: return platform::fromCp1255(cell.text);
    case Qt::ForegroundRole:
        if (cell.foreColor != kDefaultColor) return paletteColor(cell.foreColor);
        return {};
    case Qt::TextAlignmentRole: return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    default: return {};
    }
}

void applyGridLayout(QTableView& view, const Grid& grid) {
    for (int c = 0; c < grid.cols(); ++c) {
        const int width = grid.colWidth(c);
        view.setColumnHidden(c, width == 0);
        if (width > 0) view.setColumnWidth(c, std::max(width / 15, 2));
    }
}

}  // namespace varno::desktop
