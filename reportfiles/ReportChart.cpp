// SPDX-License-Identifier: MIT
#include "ReportChart.h"

#include <QPainter>

#include <algorithm>

namespace tessvik {

void paintChart(QPainter &painter, const QRect &rect, const std::vector<report::ChartPoint> &points)
{
    painter.save();
    painter.fillRect(rect, Qt::white);
    painter.setPen(QColor(0x88, 0x88, 0x88));
    painter.drawRect(rect.adjusted(0, 0, -1, -1));
    float top = 0;
    for (const auto &p : points)
        top = std::max(top, p.ms);
    top = top <= 0 ? 1 : top;
    const QFontMetrics metrics(painter.font());
    const QString topText = QStringLiteral("%1 ms").arg(static_cast<double>(top), 0, 'f', 0);
    const int margin = metrics.horizontalAdvance(topText) + 8;
    painter.setPen(Qt::black);
    painter.drawText(rect.adjusted(4, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop, topText);
    painter.drawText(rect.adjusted(4, 0, 0, -2), Qt::AlignLeft | Qt::AlignBottom, QStringLiteral("0"));
    const QRect plot = rect.adjusted(margin, 6, -6, -6);
    const std::size_t n = points.size();
    if (n == 0 || plot.width() <= 1 || plot.height() <= 1) {
        painter.restore();
        return;
    }
    const std::size_t columns = std::min<std::size_t>(n, static_cast<std::size_t>(plot.width()));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (std::size_t column = 0; column < columns; ++column) {
        const std::size_t from = column * n / columns;
        const std::size_t to = std::max(from + 1, (column + 1) * n / columns);
        float okMs = -1;
        float failedMs = -1;
        for (std::size_t i = from; i < to && i < n; ++i) {
            float &slowest = points[i].ok ? okMs : failedMs;
            slowest = std::max(slowest, points[i].ms);
        }
        const double x = plot.left()
                         + (columns == 1 ? plot.width() / 2.0
                                         : static_cast<double>(plot.width() - 1) * static_cast<double>(column)
                                               / static_cast<double>(columns - 1));
        for (const auto &[ms, colour] :
             {std::pair{okMs, QColor(0x2a, 0x8a, 0x2a)}, std::pair{failedMs, QColor(0xc6, 0x28, 0x28)}}) {
            if (ms < 0)
                continue;
            const double y = plot.top() + plot.height() * (1 - static_cast<double>(ms / top));
            painter.setBrush(colour);
            painter.drawEllipse(QPointF(x, y), 2, 2);
        }
    }
    painter.restore();
}

} // namespace tessvik
