#include "Connection.h"

#include "PortMap.h"
#include "Trace.h"

#include <cstdio>
#include <cstdlib>

namespace tessvik::serial {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto WriteTimeout = 1000ms;
// The USB search asks each candidate for its status and moves on quickly.
constexpr Timeouts ProbeTimeouts{300ms, 300ms};
// Late answers skipped in one exchange before the line is taken as broken.
constexpr int MaxSkippedAnswers = 4;

std::string hex4(std::size_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04zX", value);
    return text;
}

} // namespace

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

Connection::Connection(std::int32_t port)
    : m_port(port)
    , m_transport(makeSystemTransport())
{}

void Connection::close()
{
    m_transport->close();
    m_device.clear();
}

bool Connection::ensureOpen(const std::string &device, int baud)
{
    if (m_transport->isOpen() && m_device == device && m_baud == baud)
        return true;
    close();
    if (m_transport->open(device, baud) != Transport::Outcome::Done) {
        note(m_transport->error());
        return false;
    }
    m_device = device;
    m_baud = baud;
    note("opened " + device + " at " + std::to_string(baud) + " baud");
    return true;
}

std::optional<std::string> Connection::findUsbReader(int baud)
{
    const std::vector<std::string> candidates = usbSerialCandidates();
    for (const std::string &device : candidates) {
        if (!ensureOpen(device, baud))
            continue;
        const ExchangeResult probe = send(Command::Status, ProbeTimeouts);
        if (probe.answer && probe.answer->sw3 == Sw3::Done)
            return device;
        note(device + " does not answer as a reader");
        close();
    }
    note(candidates.empty() ? std::string("no USB serial device (/dev/ttyACM*, /dev/ttyUSB*) is attached")
                            : "no USB serial device answered the status command");
    return std::nullopt;
}

void Connection::note(const std::string &text)
{
    traceNote(m_port, text);
    m_lastNote = text;
}

ExchangeResult Connection::exchange(Command command)
{
    m_lastNote.clear();
    const char *ports = std::getenv("SDTAPI_PORTS");
    const PortTable table = parsePortTable(ports ? ports : "");
    if (!table.error.empty())
        note(table.error);
    const int baud = lineSpeed(std::getenv("SDTAPI_BAUD"));
    if (baud == 0) {
        note(std::string("SDTAPI_BAUD=") + std::getenv("SDTAPI_BAUD") + " is not a supported speed");
        return {std::nullopt, Status::CannotOpen};
    }
    const auto mapped = table.devices.find(m_port);
    std::string device = mapped != table.devices.end() ? mapped->second : defaultDevice(m_port);
    if (device.empty() && m_port == UsbPort) {
        // The reader found last time, while its line stays open.
        if (m_transport->isOpen() && m_baud == baud && mapped == table.devices.end()) {
            device = m_device;
        } else {
            const auto found = findUsbReader(baud);
            if (!found)
                return {std::nullopt, Status::CannotOpen};
            device = *found;
        }
    }
    if (device.empty()) {
        note("no device for port " + std::to_string(m_port) + " (set SDTAPI_PORTS)");
        return {std::nullopt, Status::CannotOpen};
    }
    if (!ensureOpen(device, baud))
        return {std::nullopt, Status::CannotOpen};
    return send(command, timeoutsFor(command));
}

ExchangeResult Connection::deviceError()
{
    note(m_transport->error());
    close();
    return {std::nullopt, Status::DeviceError};
}

ExchangeResult Connection::send(Command command, Timeouts timeouts)
{
    // Whatever is waiting now answers an earlier command.
    if (m_transport->discardInput() != Transport::Outcome::Done)
        return deviceError();
    const Bytes request = encodeCommand(command);
    traceFrame(m_port, Direction::Sent, request);
    switch (m_transport->write(request, Clock::now() + WriteTimeout)) {
    case Transport::Outcome::Done: break;
    case Transport::Outcome::Timeout:
        note(std::string("the device took no command (") + commandName(command) + ") within "
             + std::to_string(WriteTimeout.count()) + " ms");
        return {std::nullopt, Status::Timeout};
    case Transport::Outcome::Failed: return deviceError();
    }

    FrameScanner scanner;
    Bytes received;
    Deadline firstByte = Clock::now() + timeouts.firstByte;
    Deadline deadline = firstByte;
    std::size_t bytesSeen = 0;
    int skippedAnswers = 0;
    for (;;) {
        received.clear();
        switch (m_transport->read(received, deadline)) {
        case Transport::Outcome::Done: break;
        case Transport::Outcome::Timeout:
            if (bytesSeen == 0 || scanner.missing() == 0) {
                note(std::string("no answer to ") + commandName(command) + " within "
                     + std::to_string(timeouts.firstByte.count()) + " ms");
            } else {
                note(std::string("the answer to ") + commandName(command) + " stopped "
                     + std::to_string(scanner.missing()) + " bytes short: nothing for "
                     + std::to_string(timeouts.betweenBytes.count()) + " ms");
            }
            return {std::nullopt, Status::Timeout};
        case Transport::Outcome::Failed: return deviceError();
        }
        bytesSeen += received.size();
        scanner.feed(received);
        while (auto event = scanner.next()) {
            if (event->skipped > 0)
                note("skipped " + std::to_string(event->skipped) + " bytes before a frame");
            switch (event->kind) {
            case ScanEvent::Kind::BadLength:
                note("bad frame: LEN " + hex4(event->len) + " is not a possible answer");
                return {std::nullopt, Status::BadFrame};
            case ScanEvent::Kind::BadChecksum:
                traceFrame(m_port, Direction::Received, event->raw);
                note("bad checksum");
                return {std::nullopt, Status::BadFrame};
            case ScanEvent::Kind::Frame: break;
            }
            traceFrame(m_port, Direction::Received, event->raw);
            auto answer = answerFromBody(event->body);
            switch (answer ? classify(command, *answer) : Fit::Invalid) {
            case Fit::Ours: return {std::move(answer), 0};
            case Fit::Invalid:
                note(std::string("bad frame: not an answer to ") + commandName(command));
                return {std::nullopt, Status::BadFrame};
            case Fit::Other:
                note(std::string("skipped a late answer to an earlier command while waiting for ")
                     + commandName(command));
                if (++skippedAnswers > MaxSkippedAnswers)
                    return {std::nullopt, Status::BadFrame};
                firstByte = Clock::now() + timeouts.firstByte;
                break;
            }
        }
        deadline = scanner.missing() > 0 ? Clock::now() + timeouts.betweenBytes : firstByte;
    }
}

} // namespace tessvik::serial
