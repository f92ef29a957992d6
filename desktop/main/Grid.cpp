#include "desktop/main/Grid.h"

#include <algorithm>

namespace varno::desktop {

const GridCell Grid::s_empty{};
const std::string Grid::s_emptyText{};

bool Grid::inRange(int row, int col) const { return row >= 0 && row < rows() && col >= 0 && col < m_cols; }

void Grid::changed() {
    if (m_updateDepth > 0) {
        m_changedInUpdate = true;
        return;
    }
    // A listener may remove itself; walk a copy.
    auto listeners = m_listeners;
    for (auto& [id, f] : listeners)
        if (f) f();
}

void Grid::endUpdate() {
    if (m_updateDepth == 0 || --m_updateDepth > 0) return;
    if (!m_changedInUpdate) return;
    m_changedInUpdate = false;
    changed();
}

void Grid::setRows(int n) {
    n = std::max(n, 0);
    if (n == rows()) return;
    m_cells.resize(static_cast<size_t>(n));
    for (auto& r : m_cells) r.cells.resize(static_cast<size_t>(m_cols));
    for (auto it = m_selected.begin(); it != m_selected.end();)
        it = *it >= n ? m_selected.erase(it) : std::next(it);
    if (m_currentRow >= n) m_currentRow = 0;
    changed();
}

void Grid::setCols(int n) {
    n = std::max(n, 0);
    if (n == m_cols) return;
    m_cols = n;
    for (auto& r : m_cells) r.cells.resize(static_cast<size_t>(n));
    m_widths.resize(static_cast<size_t>(n), 0);
    m_aligns.resize(static_cast<size_t>(n), GridAlign::Left);
    changed();
}

const GridCell& Grid::cell(int row, int col) const {
    if (!inRange(row, col)) return s_empty;
    return m_cells[static_cast<size_t>(row)].cells[static_cast<size_t>(col)];
}

void Grid::setCell(int row, int col, GridCell c) {
    if (!inRange(row, col)) return;
    m_cells[static_cast<size_t>(row)].cells[static_cast<size_t>(col)] = std::move(c);
    changed();
}

const std::string& Grid::text(int row, int col) const { return cell(row, col).text; }
const std::string& Grid::cellData(int row, int col) const { return cell(row, col).data; }
int Grid::foreColor(int row, int col) const { return cell(row, col).foreColor; }
GridPicture Grid::picture(int row, int col) const { return cell(row, col).picture; }

void Grid::setText(int row, int col, std::string text) {
    if (!inRange(row, col)) return;
    m_cells[static_cast<size_t>(row)].cells[static_cast<size_t>(col)].text = std::move(text);
    changed();
}

void Grid::setCellData(int row, int col, std::string data) {
    if (!inRange(row, col)) return;
    m_cells[static_cast<size_t>(row)].cells[static_cast<size_t>(col)].data = std::move(data);
    changed();
}

void Grid::setForeColor(int row, int col, int color) {
    if (!inRange(row, col)) return;
    m_cells[static_cast<size_t>(row)].cells[static_cast<size_t>(col)].foreColor =
        (color >= 0 && color <= 15) ? color : kDefaultColor;
    changed();
}

void Grid::setPicture(int row, int col, GridPicture picture) {
    if (!inRange(row, col)) return;
    m_cells[static_cast<size_t>(row)].cells[static_cast<size_t>(col)].picture = picture;
    changed();
}

const std::string& Grid::rowData(int row) const {
    if (row < 0 || row >= rows()) return s_emptyText;
    return m_cells[static_cast<size_t>(row)].data;
}

void Grid::setRowData(int row, std::string data) {
    if (row < 0 || row >= rows()) return;
    m_cells[static_cast<size_t>(row)].data = std::move(data);
    changed();
}

int Grid::addItem(const std::string& tabbedTexts) {
    std::vector<std::string> texts;
    size_t start = 0;
    for (;;) {
        const size_t tab = tabbedTexts.find('\t', start);
        texts.push_back(tabbedTexts.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return addRow(texts);
}

int Grid::addRow(const std::vector<std::string>& texts, std::string rowData) {
    Row r;
    r.cells.resize(static_cast<size_t>(m_cols));
    for (size_t i = 0; i < texts.size() && i < r.cells.size(); ++i) r.cells[i].text = texts[i];
    r.data = std::move(rowData);
    m_cells.push_back(std::move(r));
    changed();
    return rows() - 1;
}

void Grid::removeRow(int row) {
    if (row < 1 || row >= rows()) return;
    m_cells.erase(m_cells.begin() + row);
    std::set<int> moved;
    for (int s : m_selected)
        if (s < row) moved.insert(s);
        else if (s > row) moved.insert(s - 1);
    m_selected = std::move(moved);
    if (m_currentRow == row) m_currentRow = 0;
    else if (m_currentRow > row) --m_currentRow;
    changed();
}

void Grid::clearRows() {
    m_cells.resize(1);
    m_selected.clear();
    m_currentRow = 0;
    changed();
}

void Grid::reset() {
    m_cells.assign(1, Row{});
    m_cols = 0;
    m_widths.clear();
    m_aligns.clear();
    m_selected.clear();
    m_currentRow = 0;
    changed();
}

void Grid::setSelected(int row, bool selected) {
    if (row < 1 || row >= rows()) return;
    if (selected) m_selected.insert(row);
    else m_selected.erase(row);
    changed();
}

void Grid::clearSelection() {
    m_selected.clear();
    changed();
}

void Grid::setCurrentRow(int row) {
    m_currentRow = (row >= 1 && row < rows()) ? row : 0;
    changed();
}

int Grid::colWidth(int col) const {
    return (col >= 0 && col < m_cols) ? m_widths[static_cast<size_t>(col)] : 0;
}

void Grid::setColWidth(int col, int width) {
    if (col < 0 || col >= m_cols) return;
    m_widths[static_cast<size_t>(col)] = std::max(width, 0);
    changed();
}

GridAlign Grid::colAlignment(int col) const {
    return (col >= 0 && col < m_cols) ? m_aligns[static_cast<size_t>(col)] : GridAlign::Left;
}

void Grid::setColAlignment(int col, GridAlign alignment) {
    if (col < 0 || col >= m_cols) return;
    m_aligns[static_cast<size_t>(col)] = alignment;
    changed();
}

void Grid::assignContent(const Grid& other) {
    m_cells = other.m_cells;
    m_cols = other.m_cols;
    m_widths.resize(static_cast<size_t>(m_cols), 0);
    m_aligns.resize(static_cast<size_t>(m_cols), GridAlign::Left);
    m_selected.clear();
    m_currentRow = 0;
    changed();
}

bool Grid::sameContent(const Grid& other) const {
    if (rows() != other.rows() || cols() != other.cols()) return false;
    for (int r = 0; r < rows(); ++r) {
        if (rowData(r) != other.rowData(r)) return false;
        for (int c = 0; c < m_cols; ++c)
            if (!(cell(r, c) == other.cell(r, c))) return false;
    }
    return true;
}

int Grid::addChangeListener(std::function<void()> listener) {
    const int id = m_nextListener++;
    m_listeners.emplace_back(id, std::move(listener));
    return id;
}

void Grid::removeChangeListener(int id) {
    std::erase_if(m_listeners, [id](const auto& l) { return l.first == id; });
}

}  // namespace varno::desktop
