// SPDX-License-Identifier: MIT
#pragma once

// One command's wait for its answer, as decisions without a line: what each
// frame that comes means for the command, given the commands still
// unanswered on the line, and until when to wait. The waiting loop
// (Connection) feeds it what the line brings; tests and the fuzzed model
// drive it step by step.

#include "Frame.h"
#include "Outstanding.h"
#include "Transport.h"
#include "Waits.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessvik::serial {

class AnswerWait
{
public:
    // sent: when the command was written; callLimit: when the whole call
    // must end. The wait ends by its first-byte time, the wire time of the
    // largest answer that may come (this command's or a late one) and one
    // between-byte wait after sent, never past callLimit.
    AnswerWait(Command command, Timeouts timeouts, int baud, Deadline sent, Deadline callLimit,
               Outstanding &outstanding);

    // What a frame was taken for.
    enum class Meaning {
        Ours,    // this command's answer
        Held,    // may be this command's, while one that timed out waits: late if another frame follows
        Late,    // the late answer to a command that timed out (whatever it says)
        Invalid, // a success code whose data does not fit this command
        Repeat,  // the same frame again, right after itself: skipped
    };

    struct Decision
    {
        enum class Kind {
            Wait,   // read on until deadline()
            Answer, // answer is this command's
            Fail,   // status, with note
        };
        Kind kind = Kind::Wait;
        Meaning meaning = Meaning::Ours;
        std::optional<Answer> answer;
        std::int32_t status = 0;
        bool again = false;        // worth sending once more
        std::string note;          // for the user: why it failed, or what was found
        std::vector<Command> late; // commands whose late answers this frame (or the one held) was
    };

    // A whole frame with a good checksum and at least SW1-3 came at now.
    Decision frame(Answer answer, Deadline now);
    // A frame with a bad checksum or an impossible length came: a frame
    // held before it was late (the command it answered, if so).
    std::optional<Command> broken();
    // Bytes came (whatever they turn out to be).
    void bytes(std::span<const std::uint8_t> received);
    // Until when to read, as of now, while missing bytes of a started frame
    // are still to come (0: none started).
    Deadline deadline(Deadline now, std::size_t missing) const;
    // Nothing came by the deadline at; missing as for deadline().
    Decision timedOut(Deadline at, std::size_t missing);

    Deadline limit() const { return m_limit; }

private:
    Decision fail(std::int32_t status, std::string note, bool again = false) const;
    Decision endOfWait(Deadline at, std::size_t missing);
    std::chrono::milliseconds waited(Deadline at) const;

    Command m_command;
    Timeouts m_timeouts;
    Deadline m_sent;
    Deadline m_limit;
    Deadline m_firstByte; // until when the next answer's first byte may come
    Outstanding &m_outstanding;
    std::optional<Answer> m_held;
    Deadline m_heldWaitEnd{};         // when a first-byte wait after it ends, the limit aside
    std::optional<Answer> m_previous; // the frame before, to tell a repeat
    std::size_t m_bytesSeen = 0;
    Bytes m_seen; // the first bytes that came, for a note when no frame does
    int m_skipped = 0;
    int m_lateAnswersAllowed = 0; // beyond one per command that timed out
    int m_brokenFrames = 0;
};

} // namespace tessvik::serial
