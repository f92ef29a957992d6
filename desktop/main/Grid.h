#pragma once
// Grid: the model of one list of the main window (VsVarno, VsIn, VsOut, the
// hidden test and filter grids). It keeps what the lists rely on: the texts
// of every cell (row 0 holds the column titles), the row data of each row,
// the data, fore colour and picture of each cell, the selected rows, the
// current row and the column layout. Texts are CP1255 bytes.
//
// The grid has no window; GridTableModel shows it in a Qt table view. Every
// change calls the change listeners, so a view stays in step.
//
// Filling a list in one step: whatever is changed while a GridUpdate lives
// (or between beginUpdate() and its endUpdate()) reaches the listeners once,
// when the outermost update ends. A view then resets its model once and
// fits its columns once (and only while it is shown; a hidden view fits
// them when it is next shown). Fill every list of many rows so:
//
//     {
//         GridUpdate update(state.VsVarno);
//         state.VsVarno.clearRows();
//         for (const auto& file : files) state.VsVarno.addRow({...}, rowData);
//     }   // the view is told here
//
// Reads during the update see every change at once; only the listeners wait.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace varno::desktop {

// Colours are the numbers 0 to 15 of the classic 16-colour palette
// (0 black, 1 dark blue, 2 dark green, 4 dark red, ... 15 white);
// kDefaultColor is the grid's own colour for the cell.
inline constexpr int kDefaultColor = -1;

enum class GridPicture { None = 0, Ok = 1, NotOk = 2, Error = 3, ManualIntake = 4 };
enum class GridAlign { Left, Center, Right };

struct GridCell {
    std::string text;
    std::string data;
    int foreColor = kDefaultColor;
    GridPicture picture = GridPicture::None;

    bool operator==(const GridCell&) const = default;
};

class Grid {
public:
    // A new grid has one row (the title row) and no columns. (Inline, so
    // that code holding the desktop's state needs no more than this header.)
    Grid() { m_cells.resize(1); }
    // A copy takes the content and layout, never the other grid's listeners.
    Grid(const Grid& other) { copyFrom(other); }
    Grid& operator=(const Grid& other) {
        if (this != &other) {
            copyFrom(other);
            changed();
        }
        return *this;
    }
    ~Grid() = default;

    // Expires when the grid goes: a view that outlives it lets it be.
    std::weak_ptr<const char> lifeToken() const { return m_alive; }

    int rows() const { return static_cast<int>(m_cells.size()); }
    int cols() const { return m_cols; }
    int fixedRows() const { return 1; }
    int dataRows() const { return rows() > 0 ? rows() - 1 : 0; }

    // Growing adds empty rows or columns; shrinking drops the last ones.
    void setRows(int rows);
    void setCols(int cols);

    // Out-of-range reads give an empty cell; out-of-range writes are ignored.
    const std::string& text(int row, int col) const;
    void setText(int row, int col, std::string text);
    const std::string& cellData(int row, int col) const;
    void setCellData(int row, int col, std::string data);
    int foreColor(int row, int col) const;
    void setForeColor(int row, int col, int color);
    GridPicture picture(int row, int col) const;
    void setPicture(int row, int col, GridPicture picture);
    // The whole cell, as a value (a cell is stored leaner than GridCell).
    GridCell cell(int row, int col) const;
    void setCell(int row, int col, GridCell cell);

    const std::string& rowData(int row) const;
    void setRowData(int row, std::string data);

    // Adds a row at the end; `tabbedTexts` holds the cells' texts separated
    // by tabs, as the grid control's AddItem takes them. Returns its index.
    int addItem(const std::string& tabbedTexts);
    // Adds a row at the end with the given cell texts (missing ones empty).
    int addRow(const std::vector<std::string>& texts, std::string rowData = {});
    int addRow(std::vector<std::string>&& texts, std::string rowData = {});
    // Puts an empty row at `row` (1 puts it on top; rows() at the end); the
    // rows from there on move down with their marks. Returns its index, or
    // -1 out of range. A row put on top or at the end costs the same however
    // long the list is.
    int insertRow(int row, std::string rowData = {});
    // Removes a data row (the title row stays); ignored out of range.
    void removeRow(int row);
    // Keeps the title row only.
    void clearRows();
    // Back to one empty row and no columns, layout and selection included.
    void reset();

    // The marks: the selected data rows and the current row (0 when none).
    // They belong to the rows: adding, removing and taking content from a
    // copy of the list keep the marks of the rows that stay. A change of the
    // marks alone reaches the marks listeners, not the change listeners (a
    // view keeps its rows and shows the new marks).
    bool isSelected(int row) const { return m_selected.count(row) != 0; }
    void setSelected(int row, bool selected);
    std::vector<int> selectedRows() const { return {m_selected.begin(), m_selected.end()}; }
    void clearSelection();
    int currentRow() const { return m_currentRow; }
    void setCurrentRow(int row);
    // All marks in one change (rows out of range are left out).
    void setMarks(const std::vector<int>& selectedRows, int currentRow);

    // Column layout: width in twips (0 = hidden) and alignment of the data.
    int colWidth(int col) const;
    void setColWidth(int col, int width);
    GridAlign colAlignment(int col) const;
    void setColAlignment(int col, GridAlign alignment);

    // Takes the other grid's rows, columns, contents and marks (one change
    // for the views); this grid's column layout is kept for the columns both
    // have. A working copy of the list so carries the marks of its rows back.
    void assignContent(const Grid& other);
    // The same, taking the other grid's rows without a copy (it is left empty).
    void assignContent(Grid&& other);

    // Cell contents only (texts, row data, cell data, colours, pictures).
    bool sameContent(const Grid& other) const;

    // Walks one row's cells in column order, for a reader of the whole list
    // (its file): visit(col, text, data, colour, picture) for every cell,
    // with no look-up a cell. A row out of range has no cells.
    template <typename Visit>
    void visitRow(int row, Visit&& visit) const {
        if (row < 0 || row >= rows()) return;
        const std::vector<StoredCell>& cells = m_cells[static_cast<size_t>(row)].cells;
        for (size_t c = 0; c < cells.size(); ++c) {
            const StoredCell& cell = cells[c];
            visit(static_cast<int>(c), cell.text, cell.more.data(), cell.more.foreColor(), cell.more.picture());
        }
    }

    // Grows with every change of the content (not of the marks): what was
    // worked out from the rows at one revision holds while it stays the same.
    std::uint64_t revision() const { return m_revision; }

    // Changes until the matching endUpdate() reach the listeners once, at its
    // end (pairs nest; only the outermost end tells them, and only when
    // something changed). Prefer GridUpdate, which cannot miss the end.
    void beginUpdate() { ++m_updateDepth; }
    void endUpdate();
    bool updating() const { return m_updateDepth > 0; }

    // Called after every change (the view resets itself). Returns an id for removal.
    int addChangeListener(std::function<void()> listener);
    void removeChangeListener(int id);
    // Called after a change of the marks alone (deferred like the changes
    // while an update lives). Returns an id for removal.
    int addMarksListener(std::function<void()> listener);
    void removeMarksListener(int id);

private:
    // A cell's data, colour and picture as stored: one word. Most cells of
    // a long list have no data (an outgoing row's cells have a colour
    // each): their colour and picture are held in the word itself, marked
    // by its lowest bit; only a cell with data has them apart, the word
    // then pointing to them. So a cell costs a string and a word, and a
    // coloured row no allocation a cell.
    class CellMore {
    public:
        CellMore() = default;
        ~CellMore() { delete apart(); }
        CellMore(CellMore&& other) noexcept : m_word(other.m_word) { other.m_word = kNone; }
        CellMore& operator=(CellMore&& other) noexcept {
            if (this != &other) {
                delete apart();
                m_word = other.m_word;
                other.m_word = kNone;
            }
            return *this;
        }
        CellMore(const CellMore& other)
            : m_word(other.apart() ? reinterpret_cast<std::uintptr_t>(new Apart(*other.apart())) : other.m_word) {}
        CellMore& operator=(const CellMore& other) {
            if (this != &other) *this = CellMore(other);
            return *this;
        }

        const std::string& data() const { return apart() ? apart()->data : s_emptyText; }
        int foreColor() const {
            return apart() ? apart()->foreColor : static_cast<int>((m_word >> 1) & 0x7F) + kDefaultColor;
        }
        GridPicture picture() const {
            return apart() ? apart()->picture : static_cast<GridPicture>((m_word >> 8) & 0xFF);
        }
        void set(std::string data, int foreColor, GridPicture picture) {
            if (data.empty() && fitsWord(foreColor, picture)) {
                delete apart();
                m_word = inWord(foreColor, picture);
            } else if (Apart* a = apart()) {
                a->data = std::move(data);
                a->foreColor = foreColor;
                a->picture = picture;
            } else {
                m_word = reinterpret_cast<std::uintptr_t>(new Apart{std::move(data), foreColor, picture});
            }
        }
        void setData(std::string data) { set(std::move(data), foreColor(), picture()); }
        void setForeColor(int foreColor) {
            if (Apart* a = apart()) a->foreColor = foreColor;
            else set({}, foreColor, picture());
        }
        void setPicture(GridPicture picture) {
            if (Apart* a = apart()) a->picture = picture;
            else set({}, foreColor(), picture);
        }
        bool operator==(const CellMore& other) const {
            return data() == other.data() && foreColor() == other.foreColor() && picture() == other.picture();
        }

    private:
        struct Apart {
            std::string data;
            int foreColor = kDefaultColor;
            GridPicture picture = GridPicture::None;
        };
        // Colours are kDefaultColor or 0 to 15 and pictures those of
        // GridPicture: they fit the word (any other value is held apart).
        static constexpr bool fitsWord(int foreColor, GridPicture picture) {
            return foreColor >= kDefaultColor && foreColor < kDefaultColor + 0x7F && static_cast<int>(picture) >= 0 &&
                   static_cast<int>(picture) <= 0xFF;
        }
        static constexpr std::uintptr_t inWord(int foreColor, GridPicture picture) {
            return 1u | (static_cast<std::uintptr_t>(foreColor - kDefaultColor) << 1) |
                   (static_cast<std::uintptr_t>(picture) << 8);
        }
        static constexpr std::uintptr_t kNone = 1;  // inWord(kDefaultColor, GridPicture::None)
        Apart* apart() const { return (m_word & 1u) ? nullptr : reinterpret_cast<Apart*>(m_word); }

        std::uintptr_t m_word = kNone;
    };
    struct StoredCell {
        std::string text;
        CellMore more;
    };
    struct Row {
        std::vector<StoredCell> cells;
        std::string data;
    };
    StoredCell* stored(int row, int col);
    void copyFrom(const Grid& other) {
        m_cols = other.m_cols;
        m_cells = other.m_cells;
        m_widths = other.m_widths;
        m_aligns = other.m_aligns;
        m_selected = other.m_selected;
        m_currentRow = other.m_currentRow;
    }
    bool inRange(int row, int col) const;
    void changed();
    void tellChanged();  // the change listeners only
    void marksChanged();

    int m_cols = 0;
    std::deque<Row> m_cells;
    std::vector<int> m_widths;
    std::vector<GridAlign> m_aligns;
    std::set<int> m_selected;
    int m_currentRow = 0;
    std::vector<std::pair<int, std::function<void()>>> m_listeners;
    std::vector<std::pair<int, std::function<void()>>> m_marksListeners;
    int m_nextListener = 1;
    int m_updateDepth = 0;
    std::uint64_t m_revision = 0;
    bool m_changedInUpdate = false;
    bool m_marksChangedInUpdate = false;
    std::shared_ptr<const char> m_alive = std::make_shared<const char>('\0');
    // Return value for reads out of range.
    static const std::string s_emptyText;

};

// Holds a grid's update open for its lifetime (see the header's note).
class GridUpdate {
public:
    explicit GridUpdate(Grid& grid) : m_grid(grid) { m_grid.beginUpdate(); }
    ~GridUpdate() { m_grid.endUpdate(); }
    GridUpdate(const GridUpdate&) = delete;
    GridUpdate& operator=(const GridUpdate&) = delete;

private:
    Grid& m_grid;
};

}  // namespace varno::desktop
