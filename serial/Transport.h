// SPDX-License-Identifier: MIT
#pragma once

// The serial line under the frame code: one implementation per operating
// system, picked by the build (PosixTransport.cpp here).

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tessvik::serial {

using Deadline = std::chrono::steady_clock::time_point;

// The line's clock: the system's monotonic clock, or a virtual one that a
// test or the fuzzed model moves on as its transport waits.
class LineClock
{
public:
    virtual ~LineClock() = default;
    virtual Deadline now() const = 0;
};

const LineClock &systemLineClock();

struct TransportError
{
    std::string text; // "cannot open /dev/ttyUSB0: Permission denied (...)"
};

class Transport
{
public:
    virtual ~Transport() = default;

    enum class Outcome {
        Done,
        Timeout,
        Failed, // see error(); the line is closed
    };

    // Opens a character device for this program alone, raw 8N1 at baud. A
    // device another program has locked (advisory lock, or a live UUCP lock
    // file) is refused before anything about it changes; with onlyIfFree,
    // also one held in exclusive mode (a search leaves alone what it was not
    // pointed at). Takes a UUCP lock file while the line is open, where the
    // lock folder lets it.
    virtual Outcome open(const std::string &path, int baud, bool onlyIfFree) = 0;
    virtual bool isOpen() const = 0;
    // Changes the open line's speed without closing it (no new open, so no
    // pulse of the modem lines).
    virtual Outcome setSpeed(int baud) = 0;
    // Closes the line with its settings and modem lines as open() found them
    // and exclusive mode cleared.
    virtual void close() = 0;
    // The same as close(): for a device that turned out to be no reader.
    virtual void release() = 0;
    // Lets go of the descriptor without touching the device: for a forked
    // child, whose parent still uses the line.
    virtual void abandon() = 0;
    // Drops whatever the device sent and nobody has read yet.
    virtual Outcome discardInput() = 0;
    // A write that times out drops what is still queued for the device, so
    // no half command reaches the reader later.
    virtual Outcome write(std::span<const std::uint8_t> bytes, Deadline deadline) = 0;
    // Appends the bytes that arrive until at least one has come or the
    // deadline passes.
    virtual Outcome read(std::vector<std::uint8_t> &out, Deadline deadline) = 0;
    virtual const std::string &error() const = 0;
};

std::unique_ptr<Transport> makeSystemTransport();

// Closes, in a forked child, every descriptor the system transport has open
// on a line, without taking any lock: the parent keeps its lines and locks.
void closeLinesAfterFork();

// Line speeds the transport can set.
bool isSupportedBaud(int baud);

} // namespace tessvik::serial
