// SPDX-License-Identifier: MIT
#pragma once

#include "ChartLayout.h"
#include "RunReport.h"

#include <vector>

class QPainter;
class QRect;

namespace tessvik {

// Paints read times over a run into rect as chartLayout() lays them out.
void paintChart(QPainter &painter, const QRect &rect, const std::vector<report::ChartPoint> &points,
                const report::ChartMarks &marks = {});

} // namespace tessvik
