// SPDX-License-Identifier: MIT
#pragma once

#include "ReadReport.h"
#include "SuccessCompliance.h"
#include "TimeCounts.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

namespace tessvik::report {

// The steps whose reader calls are timed on their own, in the order they run.
inline constexpr std::array<ReadStep, 5> TimedSteps = {ReadStep::Find, ReadStep::Select, ReadStep::Read,
                                                       ReadStep::Fingerprint, ReadStep::AppendedAddress};
// "找卡", "选卡", "读基本信息", "读指纹", "读追加地址", and the other steps' Chinese names.
QString stepCaption(ReadStep step);

// Counts and times over many reads, and the fields that came out different
// between reads of the same card. Read times are of successful reads; failed
// reads have their own.
class StressSummary
{
public:
    void add(const ReadReport &report);

    int reads() const { return m_reads; }
    int successes() const { return m_ok; }
    int failures() const { return reads() - m_ok; }
    // The most failures in a row.
    int longestFailureRun() const { return m_longestFailureRun; }

    // The failures grouped by step, status and code, in the order the steps
    // run; message and detail are as the group's last read gave them. A
    // message may carry the card's bytes, so a group keeps only its first
    // few distinct messages and whether there were more.
    static constexpr int MaxMessages = 8;
    struct FailureRow
    {
        ReadStep step = ReadStep::None;
        std::optional<std::int32_t> status;
        QString code;
        QString message;
        QString detail;
        int count = 0;
        QStringList messages; // the first MaxMessages distinct ones
        bool moreMessages = false;
    };
    std::vector<FailureRow> failureRows() const;
    // At most limit rows: the largest groups, in the order the steps run. The
    // window and the report show ShownFailureRows of them.
    static constexpr std::size_t ShownFailureRows = 50;
    std::vector<FailureRow> largestFailureRows(std::size_t limit) const;
    // Per ID number, the fields that came out different between its reads.
    const std::map<QString, std::set<QString>> &differences() const { return m_differences; }

    // Successful reads; failed reads; the reader calls of each step of
    // successful reads; to the microsecond, as the record has them. Nothing
    // when there are no such times.
    std::optional<TimeFigures> readTimes() const { return m_okMs.figures(); }
    std::optional<TimeFigures> failedReadTimes() const { return m_failedMs.figures(); }
    std::optional<TimeFigures> stepTimes(ReadStep step) const;
    // Nearest rank over the successful reads' times; 0 with none.
    double percentile(double fraction) const { return m_okMs.nearestRank(fraction); }

    // The run's time from its start to the last read's end, waits for a card
    // and outages included: reads per minute and per hour are over it, so a
    // lift-and-place run gives its placements per minute. Unset, they are not
    // given.
    void setWallMs(double ms) { m_wallMs = ms; }
    std::optional<double> wallMs() const { return m_wallMs; }
    // The part of it spent reading, waits for a card and outages apart: a
    // figure of the record, not of the speed shown.
    void setReadingMs(double ms) { m_readingMs = ms; }
    std::optional<double> readsPerMinute() const;

    // "reads 12  ok 11  failed 1  last 412 ms  median 409 ms"
    QString progressLine() const;
    // interrupted: the run was stopped before its count of reads.
    QString toText(bool interrupted = false) const;
    // A "summary" object.
    QJsonObject toJson(bool interrupted = false) const;

    // The compliance test each read is fed to from here on; set before the
    // first read.
    void setDecisionPlan(const std::optional<DecisionPlan> &plan);
    const std::optional<SequentialTest> &decision() const { return m_decision; }

private:
    // Failures are grouped by step, status and code.
    struct FailureGroup
    {
        int count = 0;
        QString message; // as the last read of the group gave it
        QString detail;  // the library's reason, as the last read of the group gave it
        QStringList messages;
        bool moreMessages = false;
    };
    // In the order the steps run.
    using FailureKey = std::tuple<ReadStep, std::optional<std::int32_t>, QString>;

    int m_reads = 0;
    int m_ok = 0;
    int m_failureRun = 0;
    int m_longestFailureRun = 0;
    std::optional<double> m_wallMs;
    std::optional<double> m_readingMs;
    double m_lastMs = 0;
    TimeCounts m_okMs;
    TimeCounts m_failedMs;
    std::map<ReadStep, TimeCounts> m_stepMs;
    std::map<FailureKey, FailureGroup> m_failures;
    // Per ID number: the first successful read's values, and what differed.
    std::map<QString, std::map<QString, QString>> m_firstSeen;
    std::map<QString, std::set<QString>> m_differences;
    std::optional<SequentialTest> m_decision;
};

} // namespace tessvik::report
