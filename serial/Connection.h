// SPDX-License-Identifier: MIT
#pragma once

#include "Frame.h"
#include "Outstanding.h"
#include "PortMap.h"
#include "Status.h"
#include "Transport.h"
#include "Waits.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessvik::serial {

// The library's settings, read from the environment once, at the first call:
// a host program's setenv() later cannot race with it.
struct Settings
{
    PortTable ports;         // SDTAPI_PORTS
    std::optional<int> baud; // SDTAPI_BAUD: 0 to find it, nothing when unsupported
    std::string baudText;    // as it was set
    static Settings fromEnvironment();
};

struct ExchangeResult
{
    std::optional<Answer> answer; // set when the reader answered this command
    std::int32_t status = 0;      // one of Status when it did not
};

// One port's line to its reader. Stays open between calls; after a device
// error the next call opens it again.
class Connection
{
public:
    explicit Connection(std::int32_t port);
    // Over another transport and clock: the fuzzed model and tests.
    Connection(std::int32_t port, std::unique_ptr<Transport> transport, const LineClock &clock);

    ExchangeResult exchange(const Settings &settings, Command command);
    void close();
    // Forgets the line without touching the device (a forked child's copy).
    void abandon();

    // The last note of the last exchange: why it failed, when it did.
    const std::string &lastNote() const { return m_lastNote; }

private:
    bool ensureOpen(const std::string &device, int baud, bool onlyIfFree);
    enum class Probe {
        Answered,   // the line is open at the reader's speed
        CannotOpen, // see the last note
        Silent,     // no reader answered at any speed tried
    };
    // Opens device at fixedBaud, or (0) at the speed remembered for it, or
    // at the first of the protocol's speeds where the reader answers the
    // status command. ask: ask at a fixed speed too.
    Probe probe(const std::string &device, int fixedBaud, bool ask);
    std::optional<std::string> findUsbReader(int fixedBaud);
    ExchangeResult exchangeOnce(const Settings &settings, Command command);
    ExchangeResult send(Command command, Timeouts timeouts);
    // One write of the command and the wait for its answer. again: set when
    // the command is worth sending once more. callLimit: when the whole
    // call must end.
    ExchangeResult sendOnce(Command command, Timeouts timeouts, Deadline callLimit, bool &again);
    // Drops what comes until the line is quiet, taking the frames in it as
    // the late answers they are, never past until; false when the device
    // failed.
    bool quieten(Deadline until);
    ExchangeResult deviceError();
    void note(const std::string &text);
    // When device is refused as in use because another port of this program
    // holds it, says so.
    void noteSharedDevice(const PortTable &table, const std::string &device);

    std::int32_t m_port;
    std::unique_ptr<Transport> m_transport;
    const LineClock &m_clock;
    std::string m_device; // the device the line is open on
    int m_baud = 0;
    std::string m_lastNote;
    Outstanding m_outstanding;           // commands that timed out
    std::map<std::string, int> m_speeds; // the speed each device's reader answered at
    bool m_keepInput = false;            // probing: the device's unread input stays
    bool m_failedBeforeSending = false;  // the last exchange failed before its command went
    // USB devices that did not answer the search, by device number and
    // inode, until when they are not asked again.
    using DeviceKey = std::pair<std::uint64_t, std::uint64_t>;
    std::map<DeviceKey, Deadline> m_silent;
};

} // namespace tessvik::serial
