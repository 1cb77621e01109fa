// SPDX-License-Identifier: MIT
#include "TimeCounts.h"

#include <algorithm>
#include <cmath>

namespace tessvik::report {
namespace {

// Keeps times as sorted counts per whole microsecond and answers nearest-rank questions from them.
// add() rounds a time, then raises the count of a value found in either list or puts a new one in
// the pending list, which mergePending() folds into the long list at its limit. nearestRank() and
// figures() walk both lists as one ascending sequence with a running total, so they need no merge
// beforehand.
std::int64_t microseconds(double ms)
{
    // Times come from a monotonic clock; the bounds only keep the conversion
    // defined whatever the double.
    constexpr double LimitMs = 1e15;
    // Clamping does not remove a NaN, and std::llround has no defined result for one.
    if (std::isnan(ms))
        return 0;
    // The largest product is 1e18, which 64 signed bits hold; 1.2346 ms becomes 1235.
    return std::llround(std::clamp(ms, -LimitMs, LimitMs) * 1000);
}

double milliseconds(std::int64_t us)
{
    return static_cast<double>(us) / 1000;
}

std::size_t rankOf(double fraction, std::size_t count)
{
    const auto n = static_cast<double>(count);
    // With 10 times, 0.5 gives rank 5 and 0.95 gives ceil(9.5) = 10. The count must be at least 1,
    // or the clamp's bounds would cross; both callers return early on zero.
    return static_cast<std::size_t>(std::clamp(std::ceil(fraction * n), 1.0, n));
}

template <typename Counts>
auto findValue(Counts &counts, std::int64_t us)
{
    return std::lower_bound(counts.begin(), counts.end(), us,
                            [](const auto &count, std::int64_t value) { return count.us < value; });
}

} // namespace

void TimeCounts::add(double ms)
{
    const std::int64_t us = microseconds(ms);
    ++m_count;
    if (const auto known = findValue(m_counts, us); known != m_counts.end() && known->us == us) {
        ++known->times;
        return;
    }
    const auto pending = findValue(m_pending, us);
    if (pending != m_pending.end() && pending->us == us) {
        ++pending->times;
        return;
    }
    // The value is in neither list here, and inserting at its lower bound keeps the pending list
    // sorted.
    m_pending.insert(pending, {us, 1});
    if (m_pending.size() >= PendingLimit)
        mergePending();
}

void TimeCounts::mergePending()
{
    // An index, because the insertion may reallocate and invalidate iterators.
    const auto known = static_cast<std::ptrdiff_t>(m_counts.size());
    m_counts.insert(m_counts.end(), m_pending.begin(), m_pending.end());
    std::inplace_merge(m_counts.begin(), m_counts.begin() + known, m_counts.end(),
                       [](const Count &a, const Count &b) { return a.us < b.us; });
    m_pending.clear();
}

// Every value with its count, in ascending order; the two lists hold no value
// in common.
template <typename Visit>
void TimeCounts::ascending(Visit visit) const
{
    auto a = m_counts.begin();
    auto b = m_pending.begin();
    while (a != m_counts.end() || b != m_pending.end()) {
        if (b == m_pending.end() || (a != m_counts.end() && a->us < b->us))
            visit(*a++);
        else
            visit(*b++);
    }
}

double TimeCounts::nearestRank(double fraction) const
{
    if (m_count == 0)
        return 0;
    const std::size_t rank = rankOf(fraction, m_count);
    std::size_t below = 0;
    std::optional<std::int64_t> found;
    ascending([&](const Count &count) {
        below += count.times;
        // The walk cannot stop early, so the first hit is kept: with 1000 three times and 2000
        // once, rank 2 is reached at 1000.
        if (!found && below >= rank)
            found = count.us;
    });
    return milliseconds(found.value_or(0));
}

std::optional<TimeFigures> TimeCounts::figures() const
{
    if (m_count == 0)
        return std::nullopt;
    const std::size_t medianRank = rankOf(0.5, m_count);
    const std::size_t p95Rank = rankOf(0.95, m_count);
    std::optional<std::int64_t> min, median, p95;
    std::int64_t max = 0;
    std::size_t below = 0;
    ascending([&](const Count &count) {
        if (!min)
            min = count.us;
        below += count.times;
        if (!median && below >= medianRank)
            median = count.us;
        if (!p95 && below >= p95Rank)
            p95 = count.us;
        // Values ascend, so the last one visited is the longest.
        max = count.us;
    });
    TimeFigures figures;
    figures.count = m_count;
    figures.min = milliseconds(min.value_or(0));
    figures.median = milliseconds(median.value_or(0));
    figures.p95 = milliseconds(p95.value_or(0));
    figures.max = milliseconds(max);
    return figures;
}

} // namespace tessvik::report
