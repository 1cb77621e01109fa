// SPDX-License-Identifier: MIT
#pragma once

#include "BuildVariant.h"
#include "ReadReport.h"
#include "RunVerdict.h"

#include <chrono>
#include <optional>
#include <vector>

namespace tessvik::report {

// Tries while the reader does not answer: from the first back-off, doubling
// to the last.
inline constexpr int FirstBackoffMs = 200;
inline constexpr int LastBackoffMs = 2000;
// Polls for a card at the interval, but within these.
inline constexpr int ShortestCardPollMs = 20;
inline constexpr int LongestCardPollMs = 200;

// What one attempt at a read turned out to be.
struct Attempt
{
    enum class Kind {
        Read,   // the find answered that a card is there: a read, failed or not
        NoCard, // the find answered that none is there: a poll, no read
        Outage, // the find did not answer either way: the reader is missing or silent
    };
    Kind kind = Kind::Read;
    // This attempt started the outage under way.
    bool outageStarted = false;
    // The outage this attempt's answer ended, whole.
    std::optional<Outage> outageEnded;
    // How long to wait before the next attempt.
    int nextInMs = 0;
};

// The one rule for a run's attempts, for the bench and the command line
// alike. A read exists only once the find has answered that a card is there;
// an answer that is neither a card nor "no card" starts an outage, and the
// tries after it back off. The outage ends at the time the find is answered
// again, and a read that this answer starts is timed from it: the time the
// reader was gone never counts as a read's.
class ReadAttempts
{
public:
    ReadAttempts(BuildVariant variant, int intervalMs);

    // Sorts an attempt; a read that ends an outage is moved to start at the
    // find's answer (its time and wall time).
    Attempt take(ReadReport &attempt);
    // Ends the outage under way, if any, at end: a run that ends.
    std::optional<Outage> close(std::chrono::system_clock::time_point end);

    // The outage under way: its start and reason.
    const std::optional<Outage> &outage() const { return m_outage; }
    // The outages that ended, in order.
    const std::vector<Outage> &outages() const { return m_outages; }

private:
    BuildVariant m_variant;
    int m_intervalMs = 0;
    int m_backoffMs = FirstBackoffMs;
    std::optional<Outage> m_outage;
    std::vector<Outage> m_outages;
};

// When the reader answered the attempt whether a card is there, as time since
// the attempt started: the find's time, and in the re-read build the select's
// after a find's 128.
double answerOffsetMs(BuildVariant variant, const ReadReport &attempt);

} // namespace tessvik::report
