// SPDX-License-Identifier: MIT
#include "BenchReport.h"

#include "BenchRun.h"
#include "ReportEvidence.h"

namespace tessvik {
namespace {

// Gathers a finished run's figures into one RunReportInput, from which come both the files beside
// the record and the picture for the screen. Both entry points first check that the run has a
// verdict, because inputOf() dereferences it. The input points into the run's own summary, outages
// and chart, so the run must stay unchanged while it is used.
QString endedBy(BenchRun::End end)
{
    switch (end) {
    case BenchRun::End::Count: return QStringLiteral("次数已满");
    case BenchRun::End::Time: return QStringLiteral("时间已到");
    case BenchRun::End::Decided: return QStringLiteral("已判定");
    case BenchRun::End::Stopped:
    case BenchRun::End::None: break;
    }
    return QStringLiteral("已停止");
}

report::RunReportInput inputOf(const BenchRun &run)
{
    report::RunReportInput input;
    input.run = run.runObject();
    input.summary = &run.summary();
    input.outages = &run.outages();
    input.chart = &run.chart();
    input.outageMarks = &run.outageMarks();
    input.verdict = *run.verdict();
    input.end = report::isoTime(std::chrono::system_clock::now());
    input.endedBy = endedBy(run.end());
    input.elapsedSeconds = static_cast<double>(run.elapsedMs()) / 1000;
    input.recordPath = run.recordPath();
    // The hash is taken from the file on disk, so the record has to be complete and closed by now.
    input.recordSha256 = report::fileSha256(input.recordPath);
    input.issued = report::issuedNow();
    return input;
}

} // namespace

QString writeBenchReport(const BenchRun &run)
{
    const QString record = run.recordPath();
    if (record.isEmpty() || !run.verdict())
        return {};
    // "a/run.jsonl" gives the stem "a/run".
    const QString stem = record.left(record.size() - QStringLiteral(".jsonl").size());
    return writeRunReport(stem, inputOf(run));
}

QImage benchReportPicture(const BenchRun &run, int width)
{
    if (!run.verdict())
        return {};
    return runReportPicture(inputOf(run), width);
}

} // namespace tessvik
