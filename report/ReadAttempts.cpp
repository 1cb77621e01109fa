// SPDX-License-Identifier: MIT
#include "ReadAttempts.h"

#include <algorithm>

namespace tessvik::report {
namespace {

// A reason for a user: the message, then the library's own words.
QString withDetail(const QString &message, const QString &detail)
{
    if (detail.isEmpty())
        return message;
    // A message that ends a sentence takes the detail in brackets.
    static const QString sentenceEnds = QStringLiteral("！。？：!.?:");
    // The empty test must come first, because back() needs at least one character. "失败。" with
    // detail "x" becomes "失败。（x）", while "失败" becomes "失败：x".
    if (!message.isEmpty() && sentenceEnds.contains(message.back()))
        return message + QStringLiteral("（") + detail + QStringLiteral("）");
    return message + QStringLiteral("：") + detail;
}

// An attempt without a failure record still gives the outage a reason, the report's outcome text.
QString outageReason(const ReadReport &attempt)
{
    const auto &failure = attempt.result.failure;
    return failure ? withDetail(failure->message, failure->detail) : attempt.outcome;
}

} // namespace

// Adds up call durations until the call that gave the answer, leaving out time spent between
// calls. With calls of 5, 30 (find) and 12 ms (select) the offset is 35 ms, or 47 when the select
// answers. If neither call was made, it is the sum of them all.
double answerOffsetMs(BuildVariant variant, const ReadReport &attempt)
{
    const bool selectAnswers = variant == BuildVariant::Reread && attempt.result.findStatus == ReaderStatus::NoCard;
    double ms = 0;
    for (const ReaderCall &call : attempt.calls) {
        ms += call.ms;
        if (call.name == u"SDT_StartFindIDCard" && !selectAnswers)
            break;
        if (call.name == u"SDT_SelectIDCard")
            break;
    }
    return ms;
}

ReadAttempts::ReadAttempts(BuildVariant variant, int intervalMs)
    : m_variant(variant)
    , m_intervalMs(intervalMs)
{}

Attempt ReadAttempts::take(ReadReport &attempt)
{
    Attempt out;
    switch (cardPresence(m_variant, attempt.result)) {
    case CardPresence::Unanswered:
        out.kind = Attempt::Kind::Outage;
        if (m_outage) {
            // Successive unanswered attempts wait 200, 400, 800, 1600 and then 2000 ms, where the
            // cap holds.
            m_backoffMs = std::min(m_backoffMs * 2, LastBackoffMs);
        } else {
            m_outage = Outage{attempt.time, attempt.time, outageReason(attempt)};
            out.outageStarted = true;
        }
        out.nextInMs = m_backoffMs;
        return out;
    case CardPresence::NoCard:
        out.kind = Attempt::Kind::NoCard;
        // An interval of 0 still waits 20 ms between polls, and one of 1000 polls after 200, so a
        // new card is noticed soon.
        out.nextInMs = std::clamp(m_intervalMs, ShortestCardPollMs, LongestCardPollMs);
        break;
    case CardPresence::Card:
        out.kind = Attempt::Kind::Read;
        out.nextInMs = m_intervalMs;
        break;
    }
    // Only an answered attempt gets here, since Unanswered has already returned; both a card and
    // "no card" end the outage.
    if (m_outage) {
        const double offsetMs = answerOffsetMs(m_variant, attempt);
        const auto answered = attempt.time
                              + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                  std::chrono::duration<double, std::milli>(offsetMs));
        // The times come from the system clock, which can be set back, so the end is held at or
        // after the start.
        m_outage->end = std::max(m_outage->start, answered);
        out.outageEnded = m_outage;
        m_outages.push_back(*m_outage);
        m_outage.reset();
        m_backoffMs = FirstBackoffMs;
        if (out.kind == Attempt::Kind::Read) {
            attempt.time = answered;
            // With a wall time of 500 ms and an offset of 300, the read starts 300 ms later and
            // lasts 200.
            attempt.wallMs = std::max(0.0, attempt.wallMs - offsetMs);
        }
    }
    return out;
}

std::optional<Outage> ReadAttempts::close(std::chrono::system_clock::time_point end)
{
    if (!m_outage)
        return std::nullopt;
    // The next outage must start again from the first back-off, so this resets the same state as
    // an answer in take.
    m_outage->end = std::max(m_outage->start, end);
    std::optional<Outage> ended = m_outage;
    m_outages.push_back(*m_outage);
    m_outage.reset();
    m_backoffMs = FirstBackoffMs;
    return ended;
}

} // namespace tessvik::report
