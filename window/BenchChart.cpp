// SPDX-License-Identifier: MIT
#include "BenchChart.h"

#include "ReportChart.h"

#include <QPainter>

namespace tessvik {

// Draws the run's points over the whole widget at each repaint. The vector is held by reference,
// so it must outlive the widget.
BenchChart::BenchChart(const std::vector<report::ChartPoint> &points, QWidget *parent)
    : QWidget(parent)
    , m_points(points)
{
    setObjectName(QStringLiteral("chartReads"));
    setMinimumHeight(90);
}

void BenchChart::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintChart(painter, rect(), m_points);
}

} // namespace tessvik
