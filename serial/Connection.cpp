// SPDX-License-Identifier: MIT
#include "Connection.h"

#include "AnswerWait.h"
#include "DeviceSurvey.h"
#include "ExchangeNotes.h"
#include "PortMap.h"
#include "Trace.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>

namespace tessvik::serial {
namespace {

using namespace std::chrono_literals;

// The USB search asks each candidate for its status and moves on quickly.
constexpr Timeouts ProbeTimeouts{300ms, 300ms};
// How long a USB device that did not answer the search is not asked again.
constexpr auto SilentMemory = 5000ms;
// The protocol's line speeds, in the order a search tries them.
constexpr std::array<int, 5> SearchSpeeds{115200, 9600, 57600, 38400, 19200};
// Bytes of late input shown in a note.
constexpr std::size_t MaxBytesNoted = 32;

} // namespace

Connection::Connection(std::int32_t port)
    : Connection(port, makeSystemTransport(), systemLineClock())
{}

Connection::Connection(std::int32_t port, std::unique_ptr<Transport> transport, const LineClock &clock)
    : m_port(port)
    , m_transport(std::move(transport))
    , m_clock(clock)
{}

void Connection::close()
{
    m_transport->close();
    m_device.clear();
    m_outstanding.clear();
}

void Connection::abandon()
{
    m_transport->abandon();
    m_device.clear();
    m_outstanding.clear();
}

bool Connection::ensureOpen(const std::string &device, int baud, bool onlyIfFree)
{
    if (m_transport->isOpen() && m_device == device && m_baud == baud)
        return true;
    // Another speed on the same line: set, not opened again (every open
    // raises DTR and RTS, every close may drop them: a board on the line
    // would restart).
    if (m_transport->isOpen() && m_device == device) {
        m_outstanding.clear();
        if (m_transport->setSpeed(baud) != Transport::Outcome::Done) {
            note(m_transport->error());
            m_device.clear();
            return false;
        }
        m_baud = baud;
        note(notes::speedSet(device, baud));
        return true;
    }
    close();
    if (m_transport->open(device, baud, onlyIfFree) != Transport::Outcome::Done) {
        note(m_transport->error());
        return false;
    }
    m_device = device;
    m_baud = baud;
    note(notes::opened(device, baud));
    return true;
}

Connection::Probe Connection::probe(const std::string &device, int fixedBaud, bool ask)
{
    std::vector<int> speeds;
    if (fixedBaud > 0) {
        speeds = {fixedBaud};
    } else {
        // The speed remembered for the device first, then the others.
        const auto known = m_speeds.find(device);
        if (known != m_speeds.end())
            speeds.push_back(known->second);
        for (const int baud : SearchSpeeds) {
            if (std::find(speeds.begin(), speeds.end(), baud) == speeds.end())
                speeds.push_back(baud);
        }
    }
    // What came at a wrong speed, for the reason.
    std::string heard;
    int heardBaud = 0;
    for (const int baud : speeds) {
        // The search (ask) leaves alone a device another program holds.
        if (!ensureOpen(device, baud, ask))
            return Probe::CannotOpen;
        if (!ask && fixedBaud > 0)
            return Probe::Answered;
        // What the device had to say before we asked is not ours to drop
        // (at the next speeds, what came is the answer at a wrong one).
        m_keepInput = baud == speeds.front();
        const ExchangeResult answer = send(Command::Status, ProbeTimeouts);
        m_keepInput = false;
        if (answer.answer && answer.answer->sw3 == Sw3::Done) {
            m_speeds[device] = baud;
            return Probe::Answered;
        }
        if (heard.empty() && m_lastNote.find("bytes but no frame") != std::string::npos) {
            heard = m_lastNote;
            heardBaud = baud;
        }
        if (!m_transport->isOpen())
            return Probe::CannotOpen; // the device failed: see the last note
    }
    // No reader at any speed: the device as it was found.
    m_transport->release();
    m_device.clear();
    m_outstanding.clear();
    m_speeds.erase(device);
    note(notes::noReaderAnswers(device, speeds, heardBaud, heard));
    return Probe::Silent;
}

std::optional<std::string> Connection::findUsbReader(int fixedBaud)
{
    const std::vector<std::string> candidates = usbSerialCandidates();
    // One look at what other programs hold, for every candidate, when one is
    // to be asked at all.
    std::optional<DeviceHolders> holders;
    const Deadline now = m_clock.now();
    std::erase_if(m_silent, [&](const auto &entry) { return entry.second <= now; });
    std::vector<std::pair<std::string, std::string>> passedOver; // each device and why
    // why may be the last note itself: taken before the note replaces it.
    auto passOver = [&](const std::string &device, const std::string &why) {
        passedOver.emplace_back(device, why);
        note(notes::passedOver(device, why));
    };
    for (const std::string &device : candidates) {
        // A device that was silent a moment ago is not asked again (by its
        // device number and inode: a device plugged in under the same name is
        // a new one). One that was busy or refused is tried on every call.
        struct stat info
        {};
        const bool known = ::stat(device.c_str(), &info) == 0;
        const DeviceKey key{known ? info.st_rdev : 0, known ? info.st_ino : 0};
        if (known && m_silent.count(key)) {
            passOver(device, notes::silentAMomentAgo());
            continue;
        }
        // A program that holds the device open without a lock is using it all
        // the same: nothing is written to it, nothing about it changes.
        if (!holders)
            holders = deviceHolders();
        if (const auto held = holdersOf(*holders, device); !held.empty()) {
            passOver(device, notes::heldOpenBy(held));
            continue;
        }
        note(notes::trying(device));
        switch (probe(device, fixedBaud, true)) {
        case Probe::Answered: return device;
        case Probe::Silent:
            // From when it was found silent: a long search must not store
            // entries that have already run out.
            if (known)
                m_silent[key] = m_clock.now() + SilentMemory;
            break;
        case Probe::CannotOpen: break;
        }
        passOver(device, m_lastNote);
        close();
    }
    note(candidates.empty() ? notes::noUsbSerialDevice() : notes::noUsbDeviceAnswered(passedOver));
    return std::nullopt;
}

void Connection::noteSharedDevice(const PortTable &table, const std::string &device)
{
    if (m_lastNote.find("in use by another program") == std::string::npos)
        return;
    // The same device node, whatever links lead to it.
    struct stat ours
    {};
    if (::stat(device.c_str(), &ours) != 0)
        return;
    std::vector<std::int32_t> others;
    for (const auto &[port, path] : table.devices) {
        struct stat theirs
        {};
        if (port != m_port && ::stat(path.c_str(), &theirs) == 0 && theirs.st_rdev == ours.st_rdev
            && theirs.st_ino == ours.st_ino && theirs.st_dev == ours.st_dev)
            others.push_back(port);
    }
    if (!others.empty())
        note(notes::sharedDevice(device, m_port, others));
}

void Connection::note(const std::string &text)
{
    traceNote(m_port, text);
    m_lastNote = text;
}

Settings Settings::fromEnvironment()
{
    Settings settings;
    const char *ports = std::getenv("SDTAPI_PORTS");
    settings.ports = parsePortTable(ports ? ports : "");
    const char *baud = std::getenv("SDTAPI_BAUD");
    settings.baudText = baud ? baud : "";
    settings.baud = lineSpeed(baud);
    return settings;
}

ExchangeResult Connection::exchange(const Settings &settings, Command command)
{
    m_lastNote.clear();
    ExchangeResult result = exchangeOnce(settings, command);
    // Unplugged and back since the last call: found before anything was sent,
    // so the device is opened (or searched for) again once.
    if (!result.answer && m_failedBeforeSending) {
        note(notes::wentAway(command));
        result = exchangeOnce(settings, command);
    }
    return result;
}

ExchangeResult Connection::exchangeOnce(const Settings &settings, Command command)
{
    m_failedBeforeSending = false;
    const PortTable &table = settings.ports;
    if (!table.error.empty())
        note(table.error);
    const auto speed = settings.baud;
    if (!speed) {
        note(notes::unsupportedBaudSetting(settings.baudText));
        return {std::nullopt, Status::CannotOpen};
    }
    const int baud = *speed; // 0: found per device
    const auto mapped = table.devices.find(m_port);
    std::string device = mapped != table.devices.end() ? mapped->second : defaultDevice(m_port);
    if (device.empty() && m_port == UsbPort) {
        // The reader found last time, while its line stays open.
        if (m_transport->isOpen() && (baud == 0 || m_baud == baud) && mapped == table.devices.end()) {
            device = m_device;
        } else {
            const auto found = findUsbReader(baud);
            if (!found)
                return {std::nullopt, Status::CannotOpen};
            device = *found;
        }
    }
    if (device.empty()) {
        note(notes::noDeviceForPort(m_port));
        return {std::nullopt, Status::CannotOpen};
    }
    // The line kept open from the last call needs no new look at its speed.
    const bool kept = m_transport->isOpen() && m_device == device && (baud == 0 || m_baud == baud);
    if (!kept) {
        // A speed fixed by SDTAPI_BAUD is taken as it is.
        switch (probe(device, baud, false)) {
        case Probe::Answered: break;
        case Probe::CannotOpen: noteSharedDevice(table, device); return {std::nullopt, Status::CannotOpen};
        case Probe::Silent: return {std::nullopt, Status::Timeout};
        }
    }
    ExchangeResult result = send(command, timeoutsFor(command));
    // Noise where a frame should be: the reader's speed may have changed.
    if (baud == 0 && !result.answer && m_lastNote.find("bytes but no frame") != std::string::npos) {
        m_speeds.erase(device);
        close();
    }
    return result;
}

ExchangeResult Connection::deviceError()
{
    note(m_transport->error());
    close();
    return {std::nullopt, Status::DeviceError};
}

ExchangeResult Connection::send(Command command, Timeouts timeouts)
{
    // Sent once more only when the reader says it took the command
    // corrupted (10, 11: not executed), or, for a command without an effect
    // on the reader, when its answer came broken. A broken answer to reset
    // is an answer: the reader may be restarting, and a second reset would
    // restart it twice.
    // Only commands whose answers may still come lengthen the call.
    m_outstanding.forgetExpired(m_clock.now());
    auto wire = wireTime(command, m_baud);
    for (const Command earlier : m_outstanding.commands())
        wire = std::max(wire, wireTime(earlier, m_baud));
    const Deadline limit =
        m_clock.now() + QuietLimit + WriteTimeout + timeouts.firstByte + wire + timeouts.betweenBytes;
    bool again = false;
    ExchangeResult result = sendOnce(command, timeouts, limit, again);
    const bool notExecuted =
        result.answer && (result.answer->sw3 == Sw3::ChecksumError || result.answer->sw3 == Sw3::CommandError);
    if (again && (notExecuted || command != Command::Reset) && m_clock.now() < limit) {
        const std::string first = m_lastNote;
        note(notes::sendingAgain(command));
        ExchangeResult second = sendOnce(command, timeouts, limit, again);
        // Silence after a broken answer: the reader did answer.
        if (!second.answer && second.status == Status::Timeout && !result.answer) {
            note(notes::sentAgainNoAnswer(first));
            return result;
        }
        result = std::move(second);
    } else if (again && !notExecuted && command == Command::Reset) {
        note(notes::resetAnswerBroken());
    }
    return result;
}

bool Connection::quieten(Deadline until)
{
    // After a timeout the reader may still be answering: whatever comes until
    // the line has been quiet for a while belongs to earlier commands.
    const Deadline limit = std::min(until, m_clock.now() + QuietLimit);
    Bytes dropped;
    FrameScanner scanner(MaxAnswerLen, SmallestAnswerLen);
    std::optional<Answer> previous; // a frame sent twice answers one command
    for (;;) {
        Bytes received;
        const Deadline quietEnd = std::min(m_clock.now() + QuietTime, limit);
        switch (m_transport->read(received, quietEnd)) {
        case Transport::Outcome::Done:
            dropped.insert(dropped.end(), received.begin(),
                           received.begin()
                               + static_cast<std::ptrdiff_t>(
                                   std::min(received.size(), MaxBytesNoted - std::min(MaxBytesNoted, dropped.size()))));
            scanner.feed(received);
            while (auto event = scanner.next()) {
                if (event->kind != ScanEvent::Kind::Frame)
                    continue;
                auto answer = answerFromBody(event->body);
                if (!answer || answer == previous)
                    continue;
                if (const auto late = m_outstanding.takeLate())
                    note(notes::skippedLateAnswer(*late));
                previous = std::move(answer);
            }
            if (m_clock.now() >= limit) {
                note(notes::lineNotQuiet());
                return true;
            }
            continue;
        case Transport::Outcome::Timeout:
            if (!dropped.empty())
                note(notes::droppedLateBytes(dropped));
            return true;
        case Transport::Outcome::Failed: return false;
        }
    }
}

ExchangeResult Connection::sendOnce(Command command, Timeouts timeouts, Deadline callLimit, bool &again)
{
    again = false;
    m_outstanding.forgetExpired(m_clock.now());
    if (!m_outstanding.empty()) {
        if (!quieten(callLimit)) {
            m_failedBeforeSending = true;
            return deviceError();
        }
        m_outstanding.forgetExpired(m_clock.now());
    } else if (!m_keepInput && m_transport->discardInput() != Transport::Outcome::Done) {
        // Whatever is waiting now answers nothing we asked.
        m_failedBeforeSending = true;
        return deviceError();
    }
    const Bytes request = encodeCommand(command);
    traceFrame(m_port, Direction::Sent, request);
    switch (m_transport->write(request, std::min(callLimit, m_clock.now() + WriteTimeout))) {
    case Transport::Outcome::Done: break;
    case Transport::Outcome::Timeout:
        // The rest of the command was dropped, but a part may have gone: an
        // answer that comes is late.
        m_outstanding.add(command, m_clock.now());
        note(notes::commandNotTaken(command, WriteTimeout));
        return {std::nullopt, Status::Timeout};
    case Transport::Outcome::Failed: return deviceError();
    }

    AnswerWait wait(command, timeouts, m_baud, m_clock.now(), callLimit, m_outstanding);
    FrameScanner scanner(MaxAnswerLen, SmallestAnswerLen);
    Bytes received;
    for (;;) {
        const Deadline deadline = wait.deadline(m_clock.now(), scanner.missing());
        received.clear();
        switch (m_transport->read(received, deadline)) {
        case Transport::Outcome::Done: break;
        case Transport::Outcome::Timeout: {
            AnswerWait::Decision decision = wait.timedOut(deadline, scanner.missing());
            note(decision.note);
            again = decision.again;
            if (decision.kind == AnswerWait::Decision::Kind::Answer)
                return {std::move(decision.answer), 0};
            return {std::nullopt, decision.status};
        }
        case Transport::Outcome::Failed: return deviceError();
        }
        wait.bytes(received);
        scanner.feed(received);
        while (auto event = scanner.next()) {
            if (event->skipped > 0)
                traceNote(m_port, notes::skippedBytes(event->skipped));
            switch (event->kind) {
            case ScanEvent::Kind::BadLength:
                traceNote(m_port, notes::impossibleLength(event->len));
                if (const auto late = wait.broken())
                    note(notes::skippedLateAnswer(*late));
                continue;
            case ScanEvent::Kind::BadChecksum:
                traceFrame(m_port, Direction::Received, event->raw);
                traceNote(m_port, notes::badChecksum());
                if (const auto late = wait.broken())
                    note(notes::skippedLateAnswer(*late));
                continue;
            case ScanEvent::Kind::Short:
                // An echo of our own command (local echo, RS-485, a loopback)
                // or a frame too short to be an answer: a false start.
                traceFrame(m_port, Direction::Received, event->raw);
                traceNote(m_port, event->raw == request ? notes::echo() : notes::tooShort());
                continue;
            case ScanEvent::Kind::Frame: break;
            }
            traceFrame(m_port, Direction::Received, event->raw);
            auto answer = answerFromBody(event->body);
            if (!answer)
                continue; // the scanner's minimum length rules this out
            AnswerWait::Decision decision = wait.frame(std::move(*answer), m_clock.now());
            for (const Command late : decision.late)
                note(notes::skippedLateAnswer(late));
            if (decision.kind == AnswerWait::Decision::Kind::Wait && decision.meaning == AnswerWait::Meaning::Held)
                traceNote(m_port, notes::held(command));
            if (decision.meaning == AnswerWait::Meaning::Repeat)
                traceNote(m_port, notes::repeat());
            switch (decision.kind) {
            case AnswerWait::Decision::Kind::Wait: continue;
            case AnswerWait::Decision::Kind::Answer:
                if (!decision.note.empty())
                    note(decision.note);
                again = decision.again;
                return {std::move(decision.answer), 0};
            case AnswerWait::Decision::Kind::Fail:
                note(decision.note);
                again = decision.again;
                return {std::nullopt, decision.status};
            }
        }
    }
}

} // namespace tessvik::serial
