// SPDX-License-Identifier: MIT
#include "MemoryTransport.h"

namespace tessvik::serial {

// Plays a script of reader bytes against a virtual clock. schedule() works out when the next step
// arrives, write() starts a step that waits for a command, and read() and discardInput() take
// arrived bytes and schedule the step after. The clock is held by reference and must outlive the
// transport.
MemoryTransport::MemoryTransport(VirtualClock &clock, std::vector<ScriptStep> script, bool echo)
    : m_clock(clock)
    , m_script(std::move(script))
    , m_echo(echo)
    , m_lastArrival(clock.now())
{
    schedule();
}

void MemoryTransport::schedule()
{
    // A step that waits for a write is due once one has come.
    m_due = false;
    if (m_next >= m_script.size() || m_script[m_next].afterWrite)
        return;
    // Counted from the previous arrival, not from when it was read: delays of 5 and 3 from time 0
    // arrive at 5 and 8.
    m_dueAt = m_lastArrival + m_script[m_next].delay;
    m_due = true;
}

MemoryTransport::Outcome MemoryTransport::open(const std::string &, int, bool)
{
    m_open = true;
    return Outcome::Done;
}

MemoryTransport::Outcome MemoryTransport::discardInput()
{
    // Everything that has arrived by now.
    while (m_due && m_dueAt <= m_clock.now()) {
        // Input is dropped without moving the clock, and still recorded as delivered.
        m_arrived.insert(m_arrived.end(), m_script[m_next].bytes.begin(), m_script[m_next].bytes.end());
        m_lastArrival = m_dueAt;
        ++m_next;
        schedule();
    }
    m_delivered.insert(m_delivered.end(), m_arrived.begin(), m_arrived.end());
    m_arrived.clear();
    return Outcome::Done;
}

MemoryTransport::Outcome MemoryTransport::write(std::span<const std::uint8_t> bytes, Deadline deadline)
{
    const Outcome outcome = m_writes < m_writeOutcomes.size() ? m_writeOutcomes[m_writes] : Outcome::Done;
    ++m_writes;
    if (outcome == Outcome::Failed) {
        m_open = false;
        m_error = "the device failed";
        return outcome;
    }
    m_writeTimes.push_back(m_clock.now());
    // A write that times out starts no waiting step; that step stays for a later write.
    if (outcome == Outcome::Timeout) {
        m_written.emplace_back(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2));
        m_clock.advanceTo(deadline);
        return outcome;
    }
    m_written.emplace_back(bytes.begin(), bytes.end());
    if (m_echo)
        m_arrived.insert(m_arrived.end(), bytes.begin(), bytes.end());
    // A step already due keeps its time; only one held back by afterWrite starts now.
    if (!m_due && m_next < m_script.size()) {
        m_dueAt = m_clock.now() + m_script[m_next].delay;
        m_due = true;
    }
    return Outcome::Done;
}

MemoryTransport::Outcome MemoryTransport::read(std::vector<std::uint8_t> &out, Deadline deadline)
{
    // Loops because a step may carry no bytes. Bytes already arrived, such as an echo, return at
    // once without moving the clock.
    while (m_arrived.empty()) {
        if (!m_due || m_dueAt > deadline) {
            m_clock.advanceTo(deadline);
            return Outcome::Timeout;
        }
        m_clock.advanceTo(m_dueAt);
        m_arrived = m_script[m_next].bytes;
        m_lastArrival = m_dueAt;
        ++m_next;
        schedule();
    }
    out.insert(out.end(), m_arrived.begin(), m_arrived.end());
    m_delivered.insert(m_delivered.end(), m_arrived.begin(), m_arrived.end());
    m_arrived.clear();
    return Outcome::Done;
}

} // namespace tessvik::serial
