/*
 * Stores a list's cells, row data, marks and column layout, and tells the listeners when they
 * change. Setters check the range, store the value and end in changed() or marksChanged(), which
 * call the listeners at once or, while an update is open, only set a flag that endUpdate() acts
 * on. Row 0 is the title row, so marks start at row 1 and a current row of 0 means none. Code that
 * adds, removes or replaces rows must bring m_selected and m_currentRow in step before announcing
 * the change, because a listener may read the grid at once.
 */
#include "desktop/main/Grid.h"

#include <algorithm>

namespace varno::desktop {

// Getters return references, so an out-of-range read and a cell without data need one lasting
// string to refer to.
const std::string Grid::s_emptyText{};

// Columns are checked against m_cols, not against the row's own vector, so code that adds a row
// must size its cells to m_cols first.
bool Grid::inRange(int row, int col) const { return row >= 0 && row < rows() && col >= 0 && col < m_cols; }

// The pointer leads into the row's vector and lasts only until rows or columns change; the setters
// use it at once and take null as "ignore this write".
Grid::StoredCell* Grid::stored(int row, int col) {
    if (!inRange(row, col)) return nullptr;
    return &m_cells[static_cast<size_t>(row)].cells[static_cast<size_t>(col)];
}

void Grid::changed() {
    // The revision rises even inside an open update, so work kept from an earlier revision counts
    // as stale at once; only the call to the listeners waits.
    ++m_revision;
    if (m_updateDepth > 0) {
        m_changedInUpdate = true;
        return;
    }
    tellChanged();
}

void Grid::tellChanged() {
    // A listener may remove itself; walk a copy.
    auto listeners = m_listeners;
    // A listener removed during this walk is still called from the copy, so whatever its function
    // captures must last until the walk ends.
    for (auto& [id, f] : listeners)
        if (f) f();
}

void Grid::marksChanged() {
    if (m_updateDepth > 0) {
        m_marksChangedInUpdate = true;
        return;
    }
    auto listeners = m_marksListeners;
    for (auto& [id, f] : listeners)
        if (f) f();
}

void Grid::endUpdate() {
    // An end without a begin is ignored. With two nested updates the inner end takes the depth
    // from 2 to 1 and returns; the outer one reaches 0 and goes on.
    if (m_updateDepth == 0 || --m_updateDepth > 0) return;
    // A content change shows the marks too: the views read them after it.
    const bool content = m_changedInUpdate, marks = m_marksChangedInUpdate && !content;
    // The flags are cleared before any listener runs, so a listener that opens its own update
    // starts afresh and its changes are not mixed with these.
    m_changedInUpdate = m_marksChangedInUpdate = false;
    if (content) tellChanged();
    // The depth is 0 by now, so this reaches the marks listeners instead of setting the flag
    // again.
    if (marks) marksChanged();
}

void Grid::setRows(int n) {
    n = std::max(n, 0);
    if (n == rows()) return;
    m_cells.resize(static_cast<size_t>(n));
    // Rows added by the resize have no cells yet and get m_cols of them here.
    for (auto& r : m_cells) r.cells.resize(static_cast<size_t>(m_cols));
    // Marks on dropped rows go: with n = 5, marks on 5 and 6 are erased and one on 4 stays.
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
    // A new column starts at width 0, which is hidden, until setColWidth() gives it one.
    m_widths.resize(static_cast<size_t>(n), 0);
    m_aligns.resize(static_cast<size_t>(n), GridAlign::Left);
    changed();
}

GridCell Grid::cell(int row, int col) const {
    if (!inRange(row, col)) return {};
    const StoredCell& c = m_cells[static_cast<size_t>(row)].cells[static_cast<size_t>(col)];
    GridCell out;
    out.text = c.text;
    out.data = c.more.data();
    out.foreColor = c.more.foreColor();
    out.picture = c.more.picture();
    return out;
}

// Writes text, data, colour and picture as one change, where the single setters would announce
// four.
void Grid::setCell(int row, int col, GridCell c) {
    StoredCell* s = stored(row, col);
    if (!s) return;
    s->text = std::move(c.text);
    s->more.set(std::move(c.data), c.foreColor, c.picture);
    changed();
}

const std::string& Grid::text(int row, int col) const {
    if (!inRange(row, col)) return s_emptyText;
    return m_cells[static_cast<size_t>(row)].cells[static_cast<size_t>(col)].text;
}

// With data present the reference leads into the cell's separate block, which is freed when the
// data is set to empty; copy the string if it must outlive such a write.
const std::string& Grid::cellData(int row, int col) const {
    if (!inRange(row, col)) return s_emptyText;
    return m_cells[static_cast<size_t>(row)].cells[static_cast<size_t>(col)].more.data();
}

int Grid::foreColor(int row, int col) const {
    if (!inRange(row, col)) return kDefaultColor;
    return m_cells[static_cast<size_t>(row)].cells[static_cast<size_t>(col)].more.foreColor();
}

GridPicture Grid::picture(int row, int col) const {
    if (!inRange(row, col)) return GridPicture::None;
    return m_cells[static_cast<size_t>(row)].cells[static_cast<size_t>(col)].more.picture();
}

void Grid::setText(int row, int col, std::string text) {
    StoredCell* s = stored(row, col);
    if (!s) return;
    s->text = std::move(text);
    changed();
}

void Grid::setCellData(int row, int col, std::string data) {
    StoredCell* s = stored(row, col);
    if (!s) return;
    // Empty data on a cell that has none would only rebuild the same word, so the store is
    // skipped; the change is announced all the same.
    if (!data.empty() || !s->more.data().empty()) s->more.setData(std::move(data));
    changed();
}

void Grid::setForeColor(int row, int col, int color) {
    StoredCell* s = stored(row, col);
    if (!s) return;
    // Numbers outside the palette become the default: 16 and -5 are both stored as -1.
    color = (color >= 0 && color <= 15) ? color : kDefaultColor;
    s->more.setForeColor(color);
    changed();
}

void Grid::setPicture(int row, int col, GridPicture picture) {
    StoredCell* s = stored(row, col);
    if (!s) return;
    s->more.setPicture(picture);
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

// Empty pieces count as cells: "A", two tabs and "B" give three texts, the middle one empty, and
// an empty string gives one empty text.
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
    // Texts beyond the last column are dropped, so the columns must be set before rows are added.
    for (size_t i = 0; i < texts.size() && i < r.cells.size(); ++i) r.cells[i].text = texts[i];
    r.data = std::move(rowData);
    m_cells.push_back(std::move(r));
    changed();
    return rows() - 1;
}

// Chosen for a temporary or moved vector: the texts are moved into the cells, so the caller should
// not rely on them afterwards.
int Grid::addRow(std::vector<std::string>&& texts, std::string rowData) {
    Row r;
    r.cells.resize(static_cast<size_t>(m_cols));
    for (size_t i = 0; i < texts.size() && i < r.cells.size(); ++i) r.cells[i].text = std::move(texts[i]);
    r.data = std::move(rowData);
    m_cells.push_back(std::move(r));
    changed();
    return rows() - 1;
}

int Grid::insertRow(int row, std::string rowData) {
    // Row 0 is refused so that the titles stay on top.
    if (row < 1 || row > rows()) return -1;
    Row r;
    r.cells.resize(static_cast<size_t>(m_cols));
    r.data = std::move(rowData);
    // A deque shifts its shorter side, so an insert at 1 moves only the title row.
    m_cells.insert(m_cells.begin() + row, std::move(r));
    std::set<int> moved;
    // Marks from the new row on move down with their rows: inserting at 3 turns {2, 3, 5} into {2,
    // 4, 6}.
    for (int s : m_selected) moved.insert(s < row ? s : s + 1);
    m_selected = std::move(moved);
    if (m_currentRow >= row) ++m_currentRow;
    changed();
    return row;
}

void Grid::removeRow(int row) {
    if (row < 1 || row >= rows()) return;
    m_cells.erase(m_cells.begin() + row);
    std::set<int> moved;
    // The removed row loses its mark and later ones move up: removing 3 turns {2, 3, 5} into {2,
    // 4}. A current row that is removed becomes 0, not its neighbour.
    for (int s : m_selected)
        if (s < row) moved.insert(s);
        else if (s > row) moved.insert(s - 1);
    m_selected = std::move(moved);
    if (m_currentRow == row) m_currentRow = 0;
    else if (m_currentRow > row) --m_currentRow;
    changed();
}

void Grid::clearRows() {
    // The title row keeps its texts, and the columns keep their widths and alignment.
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
    if (row < 1 || row >= rows() || isSelected(row) == selected) return;
    if (selected) m_selected.insert(row);
    else m_selected.erase(row);
    marksChanged();
}

void Grid::clearSelection() {
    if (m_selected.empty()) return;
    m_selected.clear();
    marksChanged();
}

void Grid::setCurrentRow(int row) {
    row = (row >= 1 && row < rows()) ? row : 0;
    if (row == m_currentRow) return;
    m_currentRow = row;
    marksChanged();
}

void Grid::setMarks(const std::vector<int>& selectedRows, int currentRow) {
    std::set<int> marks;
    for (int r : selectedRows)
        if (r >= 1 && r < rows()) marks.insert(r);
    currentRow = (currentRow >= 1 && currentRow < rows()) ? currentRow : 0;
    // Compared after filtering, with duplicates merged by the set, so a listener that writes the
    // same marks back starts no new round.
    if (marks == m_selected && currentRow == m_currentRow) return;
    m_selected = std::move(marks);
    m_currentRow = currentRow;
    marksChanged();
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
    if (this == &other) return;
    m_cells = other.m_cells;
    m_cols = other.m_cols;
    // Only the length is adjusted: going from 3 to 5 columns keeps the three widths and adds two
    // hidden columns.
    m_widths.resize(static_cast<size_t>(m_cols), 0);
    m_aligns.resize(static_cast<size_t>(m_cols), GridAlign::Left);
    m_selected = other.m_selected;
    m_currentRow = other.m_currentRow;
    changed();
}

void Grid::assignContent(Grid&& other) {
    if (this == &other) return;
    m_cells = std::move(other.m_cells);
    m_cols = other.m_cols;
    m_selected = std::move(other.m_selected);
    m_currentRow = other.m_currentRow;
    // A moved-from deque has no guaranteed content, so the other grid is given one blank row with
    // its old number of columns; its layout stays.
    other.m_cells.assign(1, Row{});
    for (auto& r : other.m_cells) r.cells.resize(static_cast<size_t>(other.m_cols));
    other.m_selected.clear();
    other.m_currentRow = 0;
    m_widths.resize(static_cast<size_t>(m_cols), 0);
    m_aligns.resize(static_cast<size_t>(m_cols), GridAlign::Left);
    // Both grids are complete before either is announced, so a listener of one may read the other.
    other.changed();
    changed();
}

bool Grid::sameContent(const Grid& other) const {
    // Equal sizes come first because the loops index both grids with the same numbers. Marks and
    // column layout play no part.
    if (rows() != other.rows() || cols() != other.cols()) return false;
    for (size_t r = 0; r < m_cells.size(); ++r) {
        const Row& a = m_cells[r];
        const Row& b = other.m_cells[r];
        if (a.data != b.data) return false;
        for (size_t c = 0; c < a.cells.size(); ++c)
            if (a.cells[c].text != b.cells[c].text || !(a.cells[c].more == b.cells[c].more)) return false;
    }
    return true;
}

int Grid::addChangeListener(std::function<void()> listener) {
    // One counter serves both kinds of listener, so an id from one list finds nothing to remove in
    // the other.
    const int id = m_nextListener++;
    m_listeners.emplace_back(id, std::move(listener));
    return id;
}

void Grid::removeChangeListener(int id) {
    std::erase_if(m_listeners, [id](const auto& l) { return l.first == id; });
}

int Grid::addMarksListener(std::function<void()> listener) {
    const int id = m_nextListener++;
    m_marksListeners.emplace_back(id, std::move(listener));
    return id;
}

void Grid::removeMarksListener(int id) {
    std::erase_if(m_marksListeners, [id](const auto& l) { return l.first == id; });
}

}  // namespace varno::desktop
