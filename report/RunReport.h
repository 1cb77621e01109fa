// SPDX-License-Identifier: MIT
#pragma once

#include "ChartLayout.h"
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
    const std::vector<std::size_t> *outageMarks = nullptr; // reads made before each outage; null: none
    Verdict verdict;
    QString end;     // when the run ended
    QString endedBy; // "次数已满", "时间已到", "已停止"
    double elapsedSeconds = 0;
    QString recordPath;
    QString recordSha256; // of the record as the report was made; empty when it could not be read
    QString issued;       // when the report was made, ISO 8601 with the local offset
    QString unfinished;   // why the record stops short of the run's end; empty when it ended
    // The plan's case it is judged against instead of its own criteria
    // ("plan", "version", "id", "title", "source"); empty: its own.
    QJsonObject judgedBy;
};

// The Chinese name of a field a read came out with, by its stable key:
// "address" is "住址", "raw_text" "原始文字".
QString fieldKeyCaption(const QString &key);

// The chart of read times as SVG, width by height, as chartLayout() lays it out.
QString chartSvg(const std::vector<ChartPoint> &points, const ChartMarks &marks, int width, int height);

// What the report's chart marks: the P95, its limit, the outages.
ChartMarks chartMarksOf(const RunReportInput &input);

// Four hex digits that tell one judgement of a record by another plan's case
// from another: in its report's ID and its files' names.
QString judgementMark(const QJsonObject &judgedBy);

// The report's ID, the same for every report of one record judged by the
// same criteria.
QString reportIdOf(const RunReportInput &input);

// Whether the run was on the simulated reader: then no evidence of a reader.
bool simulatedRun(const RunReportInput &input);

// "模拟读卡器：不作为合格证据"
QString simulatedMark();

// The report as one plain, printable HTML page in Chinese; chartHtml stands
// where the chart goes (an inline SVG, or an image for a printer).
QString runReportHtml(const RunReportInput &input, const QString &chartHtml);

} // namespace tessvik::report
