// SPDX-License-Identifier: MIT
#pragma once

// A line in memory over a virtual clock, for the fuzzed model of the exchange
// and for tests of exact timing: the reader's side is a script of bytes and
// delays, and every wait moves the clock on instead of sleeping.

#include "Frame.h"
#include "Transport.h"

#include <chrono>
#include <cstddef>
#include <vector>

namespace tessvik::serial {

class VirtualClock final : public LineClock
{
public:
    Deadline now() const override { return m_now; }
    void advanceTo(Deadline when)
    {
        if (when > m_now)
            m_now = when;
    }

private:
    Deadline m_now{};
};

// What the reader sends: bytes that arrive a delay after the previous step's
// bytes, or, with afterWrite, after the next command the host writes.
struct ScriptStep
{
    std::chrono::milliseconds delay{0};
    bool afterWrite = false;
    Bytes bytes;
};

class MemoryTransport final : public Transport
{
public:
    MemoryTransport(VirtualClock &clock, std::vector<ScriptStep> script, bool echo = false);

    // How the nth write ends (those past the list are Done): Timeout takes
    // half the command and waits until its deadline, Failed closes the line.
    void setWriteOutcomes(std::vector<Outcome> outcomes) { m_writeOutcomes = std::move(outcomes); }

    Outcome open(const std::string &path, int baud, bool onlyIfFree) override;
    bool isOpen() const override { return m_open; }
    Outcome setSpeed(int) override { return Outcome::Done; }
    void close() override { m_open = false; }
    void release() override { m_open = false; }
    void abandon() override { m_open = false; }
    Outcome discardInput() override;
    Outcome write(std::span<const std::uint8_t> bytes, Deadline deadline) override;
    Outcome read(std::vector<std::uint8_t> &out, Deadline deadline) override;
    const std::string &error() const override { return m_error; }

    // Every write, in order, and when each was made.
    const std::vector<Bytes> &written() const { return m_written; }
    const std::vector<Deadline> &writeTimes() const { return m_writeTimes; }
    // Every byte the host took off the line (read or dropped), in order.
    const Bytes &delivered() const { return m_delivered; }

private:
    // When the next step's bytes arrive, given the writes so far.
    void schedule();

    VirtualClock &m_clock;
    std::vector<ScriptStep> m_script;
    bool m_echo;
    std::size_t m_next = 0; // the next step to arrive
    bool m_due = false;     // m_dueAt is set for m_next
    Deadline m_dueAt{};
    Deadline m_lastArrival{};
    Bytes m_arrived; // arrived and not yet read
    bool m_open = false;
    std::vector<Bytes> m_written;
    std::vector<Deadline> m_writeTimes;
    std::vector<Outcome> m_writeOutcomes;
    std::size_t m_writes = 0;
    Bytes m_delivered;
    std::string m_error;
};

} // namespace tessvik::serial
