#include "desktop/main/ListPrinter.h"

#include <QFontMetrics>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QTableView>

#include <vector>

#include "desktop/main/Grid.h"
#include "platform/Cp1255.h"

namespace varno::desktop {

bool printGrid(const Grid& grid, const QTableView* view, const std::string& title, QPrinter& printer) {
    const QString heading = platform::fromCp1255(title);
    printer.setPageOrientation(QPageLayout::Landscape);
    printer.setDocName(heading);

    // The shown columns, first at the right, with their share of the page.
    std::vector<int> cols;
    std::vector<double> widths;
    double total = 0;
    for (int c = 0; c < grid.cols(); ++c) {
        const int w = view ? (view->isColumnHidden(c) ? 0 : view->columnWidth(c)) : grid.colWidth(c) / 15;
        if (w < 2) continue;
        cols.push_back(c);
        widths.push_back(w);
        total += w;
    }

    QPainter painter;
    if (!painter.begin(&printer)) return false;
    painter.setLayoutDirection(Qt::RightToLeft);
    const QRectF page = printer.pageLayout().paintRectPixels(printer.resolution());
    const QRectF area(0, 0, page.width(), page.height());
    QFont font = painter.font();
    font.setPointSizeF(8);
    painter.setFont(font);
    const double line = QFontMetrics(font, &printer).height() * 1.4;
    const double scale = total > 0 ? area.width() / total : 0;

    auto drawRow = [&](double y, int row, bool bold) {
        QFont f = font;
        f.setBold(bold);
        painter.setFont(f);
        double right = area.right();
        for (size_t i = 0; i < cols.size(); ++i) {
            const double w = widths[i] * scale;
            const QRectF cell(right - w, y, w, line);
            painter.drawText(cell.adjusted(2, 0, -2, 0), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                             platform::fromCp1255(grid.text(row, cols[i])));
            right -= w;
        }
        painter.setFont(font);
    };
    auto drawHead = [&] {
        QFont f = font;
        f.setPointSizeF(11);
        f.setBold(true);
        painter.setFont(f);
        painter.drawText(QRectF(area.left(), area.top(), area.width(), line * 1.6), Qt::AlignCenter, heading);
        painter.setFont(font);
        drawRow(area.top() + line * 2, 0, true);
        painter.drawLine(QPointF(area.left(), area.top() + line * 3), QPointF(area.right(), area.top() + line * 3));
        return area.top() + line * 3.2;
    };

    double y = drawHead();
    for (int r = 1; r < grid.rows(); ++r) {
        if (y + line > area.bottom()) {
            printer.newPage();
            y = drawHead();
        }
        drawRow(y, r, false);
        y += line;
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
