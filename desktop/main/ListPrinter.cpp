#include "desktop/main/ListPrinter.h"

#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QTableView>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "desktop/main/Grid.h"
#include "desktop/main/ListCellDelegate.h"
#include "platform/Cp1255.h"

namespace varno::desktop {

std::vector<double> printColumnWidths(const std::vector<double>& natural, double room) {
    const double total = std::accumulate(natural.begin(), natural.end(), 0.0);
    if (total <= room) return natural;
    // Too wide for the page: the narrow columns keep their widths, the room
    // left is shared evenly among the wide ones, whose texts wrap.
    std::vector<size_t> order(natural.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return natural[a] < natural[b]; });
    std::vector<double> widths(natural.size());
    double left = room;
    size_t count = natural.size();
    for (size_t i : order) {
        const double share = left / static_cast<double>(count);
        widths[i] = std::min(natural[i], share);
        left -= widths[i];
        --count;
    }
    return widths;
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

}  // namespace

bool printGrid(const Grid& grid, const QTableView* view, const std::string& title, QPrinter& printer) {
    const QString heading = platform::fromCp1255(title);
    printer.setPageOrientation(QPageLayout::Landscape);
    printer.setDocName(heading);

    // The columns the list shows, first at the right.
    std::vector<int> cols;
    for (int c = 0; c < grid.cols(); ++c) {
        const int w = view ? (view->isColumnHidden(c) ? 0 : view->columnWidth(c)) : grid.colWidth(c) / 15;
        if (w >= 2) cols.push_back(c);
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
    // what the page cannot hold wraps inside its column, never cut.
    std::vector<double> natural;
    for (int c : cols) {
        double w = boldMetrics.horizontalAdvance(printedText(grid.text(0, c)).text);
        for (int r = 1; r < grid.rows(); ++r) {
            const QString text = printedText(grid.text(r, c)).text;
            for (const QString& part : text.split(u'\n'))
                w = std::max(w, metrics.horizontalAdvance(part));
        }
        natural.push_back(std::ceil(w) + 2 * pad + 1);
    }
    const std::vector<double> widths = printColumnWidths(natural, area.width());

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
