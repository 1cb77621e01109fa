// SPDX-License-Identifier: MIT
#pragma once

#include "RunReport.h"

#include <vector>

class QPainter;
class QRect;

namespace tessvik {

// Paints read times over a run into rect: successful reads green, failed
// ones red, each column of pixels its slowest of each.
void paintChart(QPainter &painter, const QRect &rect, const std::vector<report::ChartPoint> &points);

} // namespace tessvik
