// SPDX-License-Identifier: MIT
#include "Waits.h"

namespace tessvik::serial {

using namespace std::chrono_literals;

namespace {

// The slowest line speed, for the wire time when the speed is not known.
constexpr int SlowestBaud = 9600;

} // namespace

// Unlisted commands fall to the default of one second to the first byte; the gap between bytes is
// the same for all.
Timeouts timeoutsFor(Command command)
{
    switch (command) {
    case Command::ReadBase: return {3000ms, 300ms};
    case Command::ReadBaseFingerprint: return {5000ms, 300ms};
    case Command::ReadAppendedAddress:
    case Command::Reset: return {2000ms, 300ms};
    default: return {1000ms, 300ms};
    }
}

std::chrono::milliseconds wireTime(Command command, int baud)
{
    // The cast precedes the factor 1000, which scales for milliseconds, so that product is
    // computed in the wider type.
    const auto bits =
        static_cast<std::chrono::milliseconds::rep>((FrameHeaderBytes + largestAnswerLen(command)) * 10) * 1000;
    const auto rate = baud > 0 ? baud : SlowestBaud;
    // Rounds up: 10 bytes at 9600 baud give 100000, and 109599 / 9600 is 11 ms, not 10.
    return std::chrono::milliseconds((bits + rate - 1) / rate);
}

std::chrono::milliseconds hardLimit(Command command, int baud)
{
    const Timeouts timeouts = timeoutsFor(command);
    return timeouts.firstByte + wireTime(command, baud) + timeouts.betweenBytes;
}

std::chrono::milliseconds quietLimit()
{
    return QuietLimit;
}

} // namespace tessvik::serial
