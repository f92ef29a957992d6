#include "desktop/main/ListPrinter.h"

#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QTableView>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "desktop/main/Grid.h"
#include "desktop/main/ListCellDelegate.h"
#include "platform/Cp1255.h"

namespace varno::desktop {

std::vector<double> printColumnWidths(const std::vector<double>& natural, const std::vector<double>& least,
                                      double room) {
    const double total = std::accumulate(natural.begin(), natural.end(), 0.0);
    if (total <= room) return natural;
    // Water-filling: each column is given its due out of the room left, the
    // columns that need least first, so a column keeps its own width as long
    // as the room shared out allows it.
    auto share = [](std::vector<double> widths, const std::vector<double>& wants, double left) {
        std::vector<size_t> order(wants.size());
        std::iota(order.begin(), order.end(), size_t{0});
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return wants[a] < wants[b]; });
        size_t count = wants.size();
        for (size_t i : order) {
            const double given = std::min(wants[i], std::max(0.0, left) / static_cast<double>(count));
            widths[i] += given;
            left -= given;
            --count;
        }
        return widths;
    };
    // A column never narrower than its longest word (a date, a time, a
    // number, a file name): only texts that hold blanks or folders wrap,
    // at them.
    std::vector<double> floor(natural.size());
    std::vector<double> wants(natural.size());
    double floors = 0;
    for (size_t i = 0; i < natural.size(); ++i) {
        floor[i] = std::min(natural[i], i < least.size() ? least[i] : natural[i]);
        wants[i] = natural[i] - floor[i];
        floors += floor[i];
    }
    if (floors <= room) return share(floor, wants, room - floors);
    // Not even the words fit: the room is shared among all, words break too.
    return share(std::vector<double>(natural.size(), 0.0), natural, room);
}

namespace {

// A cell as printed: as the list draws it, right-aligned, wrapped where its
// column cannot hold it.
struct PrintedText {
    QString text;
    QTextOption option;
};

PrintedText printedText(const std::string& cell) {
    const ListCellDelegate::Shown shown = ListCellDelegate::shown(platform::fromCp1255(cell), Qt::RightToLeft);
    PrintedText p{shown.text, {}};
    p.option.setTextDirection(shown.direction);
    p.option.setAlignment(Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignTop);
    p.option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return p;
}

// A piece of a text longer than this many letters (a long file name, a
// path without blanks) may break anywhere; a shorter one (a date, a time, a
// number, a short name, a checksum) never breaks.
constexpr int kUnbrokenLetters = 24;

// The room a text's pieces need unbroken: of a piece its line breaking
// cannot split (the text itself when it holds no blank or separator, else
// each line it makes laid out as narrow as it can go), the widest one that
// is short enough to stand whole; a longer piece needs only the room of
// kUnbrokenLetters letters, since it breaks anywhere.
double longestUnbroken(const QString& text, const QFont& font, const QTextOption& shown, QPaintDevice& device) {
    const QFontMetricsF metrics(font, &device);
    const double longPiece = metrics.averageCharWidth() * kUnbrokenLetters;
    auto need = [&](const QString& piece) {
        const double width = metrics.horizontalAdvance(piece);
        return piece.size() > kUnbrokenLetters ? std::min(width, longPiece) : width;
    };
    bool breaks = false;
    for (const QChar c : text) breaks = breaks || c.isSpace() || c == u'/' || c == u'\\' || c == u'-';
    if (!breaks) return need(text);
    QTextLayout layout(text, font, &device);
    QTextOption option = shown;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    double widest = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(1);
        widest = std::max(widest, need(text.mid(line.textStart(), line.textLength()).trimmed()));
    }
    layout.endLayout();
    return widest;
}

// A column that holds no text in any row is left off the page (a list with
// no rows prints its headings all the same).
bool emptyColumn(const Grid& grid, int col) {
    if (grid.rows() <= 1) return false;
    for (int r = 1; r < grid.rows(); ++r)
        if (grid.text(r, col).find_first_not_of(' ') != std::string::npos) return false;
    return true;
}

}  // namespace

bool printGrid(const Grid& grid, const QTableView* view, const std::string& title, QPrinter& printer) {
    const QString heading = platform::fromCp1255(title);
    printer.setPageOrientation(QPageLayout::Landscape);
    printer.setDocName(heading);

    // The columns the list shows, first at the right.
    std::vector<int> cols;
    for (int c = 0; c < grid.cols(); ++c) {
        const int w = view ? (view->isColumnHidden(c) ? 0 : view->columnWidth(c)) : grid.colWidth(c) / 15;
        if (w >= 2 && !emptyColumn(grid, c)) cols.push_back(c);
    }

    QPainter painter;
    if (!painter.begin(&printer)) return false;
    painter.setLayoutDirection(Qt::RightToLeft);
    const QRectF page = printer.pageLayout().paintRectPixels(printer.resolution());
    const QRectF area(0, 0, page.width(), page.height());
    QFont font = painter.font();
    font.setPointSizeF(8);
    QFont bold = font;
    bold.setBold(true);
    const QFontMetricsF metrics(font, &printer), boldMetrics(bold, &printer);
    const double pad = metrics.height() * 0.3;
    const double line = metrics.height() * 1.4;

    // Each column as wide as its longest text, the title row's included;
    // what the page cannot hold wraps inside its column at blanks and
    // folder separators, never cut.
    std::vector<double> natural, least;
    for (int c : cols) {
        double w = 0, word = 0;
        for (int r = 0; r < grid.rows(); ++r) {
            const PrintedText p = printedText(grid.text(r, c));
            const QFont& f = r == 0 ? bold : font;
            const QFontMetricsF& m = r == 0 ? boldMetrics : metrics;
            for (const QString& part : p.text.split(u'\n')) {
                const double whole = m.horizontalAdvance(part);
                w = std::max(w, whole);
                word = std::max(word, whole > word ? longestUnbroken(part, f, p.option, printer) : 0.0);
            }
        }
        natural.push_back(std::ceil(w) + 2 * pad + 1);
        least.push_back(std::ceil(word) + 2 * pad + 1);
    }
    const std::vector<double> widths = printColumnWidths(natural, least, area.width());

    auto rowHeight = [&](int row) {
        painter.setFont(row == 0 ? bold : font);
        double h = line;
        for (size_t i = 0; i < cols.size(); ++i) {
            const PrintedText p = printedText(grid.text(row, cols[i]));
            const QRectF room(0, 0, std::max(widths[i] - 2 * pad, 1.0), 1e6);
            h = std::max(h, painter.boundingRect(room, p.text, p.option).height() + line - metrics.height());
        }
        return h;
    };
    auto drawRow = [&](double y, int row, double height) {
        painter.setFont(row == 0 ? bold : font);
        double right = area.right();
        for (size_t i = 0; i < cols.size(); ++i) {
            const PrintedText p = printedText(grid.text(row, cols[i]));
            const QRectF cell(right - widths[i], y, widths[i], height);
            painter.drawText(cell.adjusted(pad, (line - metrics.height()) / 2, -pad, 0), p.text, p.option);
            right -= widths[i];
        }
        painter.setFont(font);
    };
    const double headRow = rowHeight(0);
    auto drawHead = [&] {
        QFont f = font;
        f.setPointSizeF(11);
        f.setBold(true);
        painter.setFont(f);
        painter.drawText(QRectF(area.left(), area.top(), area.width(), line * 1.6), Qt::AlignCenter, heading);
        painter.setFont(font);
        const double top = area.top() + line * 2;
        drawRow(top, 0, headRow);
        painter.drawLine(QPointF(area.left(), top + headRow), QPointF(area.right(), top + headRow));
        return top + headRow + line * 0.2;
    };

    double y = drawHead();
    for (int r = 1; r < grid.rows(); ++r) {
        const double h = rowHeight(r);
        if (y + h > area.bottom()) {
            printer.newPage();
            y = drawHead();
        }
        drawRow(y, r, h);
        y += h;
    }
    return painter.end();
}

std::string printFileTitle(const std::string& title) {
    std::string out;
    for (char c : title) {
        if (c == '/' || c == '\\') c = '-';
        else if (static_cast<unsigned char>(c) < 0x20) c = ' ';
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

}  // namespace varno::desktop
