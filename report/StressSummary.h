#pragma once

#include "ReadReport.h"

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

namespace tessvik::report {

// Counts and times over many reads, and the fields that came out different
// between reads of the same card.
class StressSummary
{
public:
    void add(const ReadReport &report);

    int reads() const { return m_reads; }
    int successes() const { return m_ok; }
    int failures() const { return reads() - m_ok; }

    // The failures grouped by step, status, code and message, in the order
    // the steps run; detail is the library's reason as the group's last read gave it.
    struct FailureRow
    {
        ReadStep step = ReadStep::None;
        std::optional<std::int32_t> status;
        QString code;
        QString message;
        QString detail;
        int count = 0;
    };
    std::vector<FailureRow> failureRows() const;
    // Per ID number, the fields that came out different between its reads.
    const std::map<QString, std::set<QString>> &differences() const { return m_differences; }

    // "reads 12  ok 11  failed 1  last 412 ms  median 409 ms"
    QString progressLine() const;
    // interrupted: the run was stopped before its count of reads.
    QString toText(bool interrupted = false) const;
    // A "summary" object.
    QJsonObject toJson(bool interrupted = false) const;

    // Nearest rank over the read times, to 0.1 % (1 us below 1 ms).
    double percentile(double fraction) const;

private:
    // Failures are grouped by step, status, code and message.
    struct FailureGroup
    {
        int count = 0;
        QString detail; // the library's reason, as the last read of the group gave it
    };
    // In the order the steps run.
    using FailureKey = std::tuple<ReadStep, std::optional<std::int32_t>, QString, QString>;

    int m_reads = 0;
    int m_ok = 0;
    // Read times in buckets of 1 us below 1 ms and of 0.1 % above: memory
    // stays bounded over any number of reads. Each bucket keeps the shortest
    // time it took, so a run of equal times comes out exact.
    struct TimeBucket
    {
        long long count = 0;
        double shortestMs = 0;
    };
    std::map<std::uint32_t, TimeBucket> m_timeBuckets;
    double m_lastMs = 0;
    double m_minMs = 0;
    double m_maxMs = 0;
    std::map<FailureKey, FailureGroup> m_failures;
    // Per ID number: the first successful read's values, and what differed.
    std::map<QString, std::map<QString, QString>> m_firstSeen;
    std::map<QString, std::set<QString>> m_differences;
};

} // namespace tessvik::report
