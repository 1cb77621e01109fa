// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tessvik::report {

// Shortest, median, 95th percentile and longest of some times, by nearest
// rank.
struct TimeFigures
{
    std::size_t count = 0;
    double min = 0;
    double median = 0;
    double p95 = 0;
    double max = 0;
};

// Times in milliseconds, kept to the microsecond (the precision the record and
// the summary give them in) as a count per value: memory follows how many
// different times there are, not how many were added, and nearest rank over
// the counts is nearest rank over the times at that precision.
class TimeCounts
{
public:
    // Rounded to the microsecond half away from zero, as the record rounds.
    void add(double ms);
    std::size_t count() const { return m_count; }

    // The value of nearest rank ceil(fraction * n) (at least 1); 0 with no
    // times.
    double nearestRank(double fraction) const;
    // Nothing with no times.
    std::optional<TimeFigures> figures() const;

private:
    struct Count
    {
        std::int64_t us = 0;
        std::uint64_t times = 0;
    };
    // New values wait in a short sorted list and join the long one in
    // batches, so that adding one costs little however many there are.
    static constexpr std::size_t PendingLimit = 512;

    void mergePending();
    template <typename Visit>
    void ascending(Visit visit) const;

    std::vector<Count> m_counts;  // ascending, one per value
    std::vector<Count> m_pending; // ascending, values not in m_counts
    std::size_t m_count = 0;
};

} // namespace tessvik::report
