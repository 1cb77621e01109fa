// SPDX-License-Identifier: MIT
#include "ReportChart.h"

#include <QPainter>

namespace tessvik {

// Draws the shapes and texts that chartLayout() computes for the size of rect. Bands go down
// first, then lines, dots and texts, so that later ones lie on top. The caller's painter state is
// saved at the start and restored at the end.
void paintChart(QPainter &painter, const QRect &rect, const std::vector<report::ChartPoint> &points,
                const report::ChartMarks &marks)
{
    using report::ChartLayout;
    const auto colour = [](ChartLayout::Colour c) { return QColor(QLatin1String(report::chartColour(c))); };
    const ChartLayout chart = report::chartLayout(points, marks, rect.width(), rect.height());
    painter.save();
    painter.fillRect(rect, Qt::white);
    // Layout coordinates start at zero, so the origin moves to rect's corner; the fill above uses
    // rect itself and has to come first.
    painter.translate(rect.topLeft());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour(ChartLayout::Colour::Outage));
    for (const auto &band : chart.bands)
        painter.drawRect(QRectF(band.x, band.y, band.width, band.height));
    for (const auto &line : chart.lines) {
        QPen pen(colour(line.colour));
        pen.setWidthF(1);
        if (line.dashed)
            pen.setStyle(Qt::DashLine);
        painter.setPen(pen);
        painter.drawLine(QPointF(line.x1, line.y1), QPointF(line.x2, line.y2));
    }
    // The last line's pen would otherwise outline the dots.
    painter.setPen(Qt::NoPen);
    for (const auto &dot : chart.dots) {
        painter.setBrush(colour(dot.colour));
        painter.drawEllipse(QPointF(dot.x, dot.y), 2, 2);
    }
    // Measured in the font the caller set, the same one that draws the texts.
    const QFontMetricsF metrics(painter.font());
    for (const auto &text : chart.texts) {
        const double width = metrics.horizontalAdvance(text.text);
        // drawText() starts at the left, so a text 40 wide anchored at 100 starts at 100, 80 or
        // 60.
        const double x = text.anchor == ChartLayout::Anchor::Start    ? text.x
                         : text.anchor == ChartLayout::Anchor::Middle ? text.x - width / 2
                                                                      : text.x - width;
        painter.setPen(colour(text.colour));
        painter.drawText(QPointF(x, text.y), text.text);
    }
    painter.restore();
}

} // namespace tessvik
