// SPDX-License-Identifier: MIT
#pragma once

#include "RunVerdict.h"
#include "StressSummary.h"

#include <QJsonObject>
#include <QString>

#include <vector>

namespace tessvik::report {

// One read's time for the chart of a run.
struct ChartPoint
{
    float ms = 0;
    bool ok = false;
};

// What a run's report is made of: the record's "run" object and the run's
// figures as it ended.
struct RunReportInput
{
    QJsonObject run;
    const StressSummary *summary = nullptr;
    const std::vector<Outage> *outages = nullptr;
    const std::vector<ChartPoint> *chart = nullptr;
    Verdict verdict;
    QString end;     // when the run ended
    QString endedBy; // "次数已满", "时间已到", "已停止"
    double elapsedSeconds = 0;
    QString recordPath;
    QString unfinished; // why the record stops short of the run's end; empty when it ended
};

// The Chinese name of a field a read came out with, by its stable key:
// "address" is "住址", "raw_text" "原始文字".
QString fieldKeyCaption(const QString &key);

// The chart of read times as SVG, width by height: successful reads in green,
// failed ones in red, at most about one dot per unit of width.
QString chartSvg(const std::vector<ChartPoint> &points, int width, int height);

// The report as one plain, printable HTML page in Chinese; chartHtml stands
// where the chart goes (an inline SVG, or an image for a printer).
QString runReportHtml(const RunReportInput &input, const QString &chartHtml);

} // namespace tessvik::report
