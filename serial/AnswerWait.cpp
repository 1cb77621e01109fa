// SPDX-License-Identifier: MIT
#include "AnswerWait.h"

#include "ExchangeNotes.h"
#include "Status.h"

#include <algorithm>
#include <utility>

namespace tessvik::serial {
namespace {

// Late or foreign answers skipped in one wait before the line is taken as
// broken (late ones: beyond one per command that timed out).
constexpr int MaxSkippedAnswers = 4;
// Bytes of a frameless answer shown in a note.
constexpr std::size_t MaxBytesNoted = 32;

bool saysNotExecuted(const Answer &answer)
{
    return answer.sw3 == Sw3::ChecksumError || answer.sw3 == Sw3::CommandError;
}

} // namespace

AnswerWait::AnswerWait(Command command, Timeouts timeouts, int baud, Deadline sent, Deadline callLimit,
                       Outstanding &outstanding)
    : m_command(command)
    , m_timeouts(timeouts)
    , m_sent(sent)
    , m_outstanding(outstanding)
{
    // A late answer may come first, and be the largest.
    auto wire = wireTime(command, baud);
    for (const Command earlier : outstanding.commands())
        wire = std::max(wire, wireTime(earlier, baud));
    m_limit = std::min(callLimit, sent + timeouts.firstByte + wire + timeouts.betweenBytes);
    m_lateAnswersAllowed = MaxSkippedAnswers + static_cast<int>(outstanding.commands().size());
    m_firstByte = std::min(m_limit, sent + timeouts.firstByte);
}

std::optional<Command> AnswerWait::broken()
{
    ++m_brokenFrames;
    if (!m_held)
        return std::nullopt;
    // Something followed it, though broken: this command's answer, most
    // likely.
    m_held.reset();
    ++m_skipped;
    return m_outstanding.takeLate();
}

void AnswerWait::bytes(std::span<const std::uint8_t> received)
{
    m_bytesSeen += received.size();
    const std::size_t room = MaxBytesNoted - std::min(MaxBytesNoted, m_seen.size());
    m_seen.insert(m_seen.end(), received.begin(), received.begin() + std::min(received.size(), room));
}

Deadline AnswerWait::deadline(Deadline now, std::size_t missing) const
{
    // A gap inside a frame ends it; noise between frames does not move the
    // wait for the next first byte.
    Deadline until = missing > 0 ? std::min(m_limit, now + m_timeouts.betweenBytes) : m_firstByte;
    if (m_brokenFrames > 0 && missing == 0)
        until = std::min(until, now + m_timeouts.betweenBytes);
    return until;
}

std::chrono::milliseconds AnswerWait::waited(Deadline at) const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(at - m_sent);
}

AnswerWait::Decision AnswerWait::fail(std::int32_t status, std::string note, bool again) const
{
    Decision decision;
    decision.kind = Decision::Kind::Fail;
    decision.status = status;
    decision.note = std::move(note);
    decision.again = again;
    return decision;
}

AnswerWait::Decision AnswerWait::frame(Answer answer, Deadline now)
{
    Decision decision;
    // A reader that sends a frame twice says nothing new the second time
    // (taken as a new frame, a copy of a late answer would pass for this
    // command's own). Two commands answered alike lose nothing by it: the
    // first frame stands for both.
    if (m_previous == answer) {
        decision.meaning = Meaning::Repeat;
        return decision;
    }
    m_previous = answer;
    if (m_held) {
        // Another frame came after it: the held one was late.
        if (const auto late = m_outstanding.takeLate())
            decision.late.push_back(*late);
        m_held.reset();
        ++m_skipped;
    }
    switch (classify(m_command, answer, m_outstanding.commands())) {
    case Fit::Held:
        decision.meaning = Meaning::Held;
        m_held = std::move(answer);
        m_heldWaitEnd = now + m_timeouts.firstByte;
        // The answer to this command comes after it.
        m_firstByte = std::min(m_limit, now + m_timeouts.firstByte);
        return decision;
    case Fit::Late: {
        decision.meaning = Meaning::Late;
        if (const auto late = m_outstanding.takeLate())
            decision.late.push_back(*late);
        if (++m_skipped > m_lateAnswersAllowed) {
            // This command's own answer may still come.
            m_outstanding.add(m_command, now);
            Decision failed = fail(Status::BadFrame, notes::tooManyLateAnswers(m_command));
            failed.meaning = Meaning::Late;
            failed.late = std::move(decision.late);
            return failed;
        }
        m_firstByte = std::min(m_limit, now + m_timeouts.firstByte);
        return decision;
    }
    case Fit::Invalid: {
        Decision failed = fail(Status::BadFrame, notes::notAnAnswer(m_command, answer.sw3, answer.data.size()), true);
        failed.meaning = Meaning::Invalid;
        failed.late = std::move(decision.late);
        return failed;
    }
    case Fit::Ours: break;
    }
    // The reader answers in order: the commands before this one will get no
    // answer now.
    m_outstanding.clear();
    decision.kind = Decision::Kind::Answer;
    decision.meaning = Meaning::Ours;
    if (saysNotExecuted(answer)) {
        decision.note = notes::takenCorrupted(m_command, answer.sw3);
        decision.again = true;
    }
    decision.answer = std::move(answer);
    return decision;
}

AnswerWait::Decision AnswerWait::timedOut(Deadline at, std::size_t missing)
{
    std::optional<Command> late;
    bool undecided = false;
    if (m_held && (missing > 0 || at < m_heldWaitEnd)) {
        undecided = missing == 0;
        // Another frame began after it, or the call's limit came before a
        // first-byte wait after it had passed: nothing tells it is this
        // command's. Taken as late (the reader answers in order), and this
        // command goes without an answer.
        late = m_outstanding.takeLate();
        m_held.reset();
        ++m_skipped;
    }
    Decision decision = endOfWait(at, missing);
    if (late)
        decision.late.push_back(*late);
    if (undecided && decision.status == Status::Timeout)
        decision.note = notes::heldUndecided(m_command, waited(at));
    return decision;
}

AnswerWait::Decision AnswerWait::endOfWait(Deadline at, std::size_t missing)
{
    if (m_held) {
        // Nothing followed it: the reader answered this command, so the ones
        // before it will get no answer now.
        m_outstanding.clear();
        Decision decision;
        decision.kind = Decision::Kind::Answer;
        decision.note = notes::heldTaken(m_command);
        // Reset is never sent again on such a frame: the 10 or 11 may have
        // been an earlier command's, and a reset the reader carried out
        // would be carried out twice.
        decision.again = saysNotExecuted(*m_held) && m_command != Command::Reset;
        decision.answer = std::exchange(m_held, std::nullopt);
        return decision;
    }
    if (m_brokenFrames > 0)
        return fail(Status::BadFrame, notes::brokenAnswer(m_command, m_brokenFrames), true);
    m_outstanding.add(m_command, at);
    // The call's limit may end a wait before its first-byte time (a command
    // sent again has what is left of the call's limit).
    const bool cut = at < m_sent + m_timeouts.firstByte;
    if (m_bytesSeen == 0) {
        return fail(Status::Timeout, cut ? notes::noAnswerByLimit(m_command, waited(at))
                                         : notes::noAnswer(m_command, m_timeouts.firstByte));
    }
    if (missing > 0) {
        if (at < m_limit)
            return fail(Status::Timeout, notes::stoppedShort(m_command, missing, m_timeouts.betweenBytes));
        return fail(Status::Timeout,
                    notes::stoppedShortAtLimit(
                        m_command, missing, std::chrono::duration_cast<std::chrono::milliseconds>(m_limit - m_sent)));
    }
    if (m_skipped > 0) {
        return fail(Status::Timeout, cut ? notes::skippedThenNoAnswerByLimit(m_skipped, m_command, waited(at))
                                         : notes::skippedThenNoAnswer(m_skipped, m_command, m_timeouts.firstByte));
    }
    return fail(Status::Timeout, notes::bytesButNoFrame(m_bytesSeen, m_seen));
}

} // namespace tessvik::serial
