#pragma once

#include "Frame.h"
#include "PortMap.h"
#include "Transport.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessvik::serial {

// Statuses of our own, beside the reader's SW3 values (0 to 255) and 2 for
// no answer in time. The program takes every one of them as a failure.
namespace Status {
inline constexpr std::int32_t Timeout = 2;
inline constexpr std::int32_t CannotOpen = -1;  // no device for the port, or it cannot be opened
inline constexpr std::int32_t DeviceError = -2; // the device failed or hung up during the call
inline constexpr std::int32_t BadFrame = -3;    // the answer is not a valid frame for the command
} // namespace Status

// How long a reader may take: to the first byte of its answer, and between
// two bytes of one answer.
struct Timeouts
{
    std::chrono::milliseconds firstByte;
    std::chrono::milliseconds betweenBytes;
};
Timeouts timeoutsFor(Command command);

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
    // again: set when the command is worth sending once more.
    ExchangeResult sendOnce(Command command, Timeouts timeouts, bool &again);
    // Drops what comes until the line is quiet; false when the device failed.
    bool quieten();
    ExchangeResult deviceError();
    void note(const std::string &text);
    // When device is refused as in use because another port of this program
    // holds it, says so.
    void noteSharedDevice(const PortTable &table, const std::string &device);

    std::int32_t m_port;
    std::unique_ptr<Transport> m_transport;
    std::string m_device; // the device the line is open on
    int m_baud = 0;
    std::string m_lastNote;
    bool m_unanswered = false;           // a command timed out; its answer may still come
    std::map<std::string, int> m_speeds; // the speed each device's reader answered at
    bool m_keepInput = false;            // probing: the device's unread input stays
    bool m_failedBeforeSending = false;  // the last exchange failed before its command went
    struct FailedSearch
    {
        std::vector<std::string> candidates;
        int baud = 0;
        std::string reason;
    };
    std::optional<FailedSearch> m_failedSearch; // the last USB search, when it found nothing
};

} // namespace tessvik::serial
