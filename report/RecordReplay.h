// SPDX-License-Identifier: MIT
#pragma once

#include "ReadReport.h"
#include "RunRecord.h"
#include "RunReport.h"
#include "RunVerdict.h"
#include "StressSummary.h"

#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

class QIODevice;

namespace tessvik::report {

// A longer line is no line of a record.
inline constexpr qsizetype MaxRecordLine = qsizetype{1024} * 1024;

// A run rebuilt from its record alone: the figures come from the "read"
// lines, fed to a summary as the run fed them, and the outages from the
// "outage" lines. The record's own "summary" line, when there is one, only
// says how the run ended.
struct ReplayedRun
{
    QJsonObject run;
    Criteria criteria;
    StressSummary summary;
    std::vector<Outage> outages;
    std::vector<ChartPoint> chart;
    std::vector<std::size_t> outageMarks; // reads made before each outage
    std::vector<CriterionResult> steps;   // "step" lines: a plan case's steps, each held or not
    std::optional<QJsonObject> end;       // the "summary" line; none when the run never ended
    qint64 lines = 0;                     // whole lines read
    QString cut;                          // why the record stops short, when it does, in Chinese

    bool finished() const { return end.has_value(); }
    // Whether it is a plan's case judged by its steps (card types, replugs,
    // first reads) rather than by the reads' figures.
    bool judgedBySteps() const;
    // The verdict against the record's own criteria, or its steps; a run
    // that never ended passes nothing.
    Verdict verdict() const;
    // What a report of it shows, its figures this run's own.
    RunReportInput reportInput(const QString &recordPath) const;
};

// The record read a line at a time from device. The run, or why the record
// cannot be read with the line it stops at: "12: not JSON: ..."; 0 for the
// record as a whole.
struct Replay
{
    std::optional<ReplayedRun> run;
    qint64 errorLine = 0;
    QString error;
};
// judgeBy: the criteria to judge it by instead of the record's own (another
// plan's case); the record's must still be readable.
Replay replayRecord(QIODevice &device, const Criteria *judgeBy = nullptr);

// The newest record in folder of a run that did not end (no "summary" as its
// last line), when it is newer than the newest report there; empty when
// there is none.
QString unfinishedRecord(const QString &folder);

// A "read" line back as the report the run wrote it from: what the summary
// takes. The reason when a field it needs is missing or of another type.
std::optional<ReadReport> readFromJson(const QJsonObject &object, QString *error);

} // namespace tessvik::report
