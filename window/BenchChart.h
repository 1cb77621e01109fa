// SPDX-License-Identifier: MIT
#pragma once

#include "RunReport.h"

#include <QWidget>

#include <vector>

namespace tessvik {

// The chart of the bench's run, in the bench window.
class BenchChart : public QWidget
{
    Q_OBJECT

public:
    explicit BenchChart(const std::vector<report::ChartPoint> &points, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    const std::vector<report::ChartPoint> &m_points;
};

} // namespace tessvik
