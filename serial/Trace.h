// SPDX-License-Identifier: MIT
#pragma once

// The technician's trace: SDTAPI_TRACE=FILE (or - for standard error), or
// tessvik_set_trace(), appends every frame both ways and every failure in
// words; nothing is written when it is off.

#include <cstdint>
#include <span>
#include <string>

namespace tessvik::serial {

enum class Direction {
    Sent,
    Received,
};

void traceFrame(std::int32_t port, Direction direction, std::span<const std::uint8_t> bytes);
void traceNote(std::int32_t port, const std::string &text);
bool traceEnabled();
// Switches the trace to a file, "-" for standard error, or off (null or
// empty); SDTAPI_TRACE is read once, at the first line.
void setTrace(const char *destination);

// "AA AA AA 96 69 ..." for a trace line.
std::string hexDump(std::span<const std::uint8_t> bytes);

} // namespace tessvik::serial
