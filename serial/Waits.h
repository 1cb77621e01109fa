// SPDX-License-Identifier: MIT
#pragma once

// How long the library waits for a reader, from the protocol's answer sizes
// and the line speed.

#include "Frame.h"

#include <chrono>

namespace tessvik::serial {

// How long a reader may take: to the first byte of its answer, and between
// two bytes of one answer.
struct Timeouts
{
    std::chrono::milliseconds firstByte;
    std::chrono::milliseconds betweenBytes;
};
Timeouts timeoutsFor(Command command);

// A command written: the device takes ten bytes at once.
inline constexpr std::chrono::milliseconds WriteTimeout{1000};
// After a timeout the line counts as quiet after QuietTime without a byte,
// and is waited for at most QuietLimit.
inline constexpr std::chrono::milliseconds QuietTime{500};
inline constexpr std::chrono::milliseconds QuietLimit{1000};
// How long the answer to a command that timed out may still come (a reader
// that stalled answers the commands it queued when it resumes).
inline constexpr std::chrono::milliseconds LateAnswerWindow{15000};

// The time the command's largest answer takes on the wire at baud (0: the
// slowest speed): ten bits a byte, rounded up.
std::chrono::milliseconds wireTime(Command command, int baud);

// The most one command's exchange may take once it is written: its wait for
// the first byte, the largest answer's time on the wire at baud (0: the
// slowest speed), and one between-byte wait. Before it, after a timeout, the
// line may be waited for to fall quiet (quietLimit()).
std::chrono::milliseconds hardLimit(Command command, int baud);
std::chrono::milliseconds quietLimit();

} // namespace tessvik::serial
