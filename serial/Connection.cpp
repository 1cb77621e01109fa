// SPDX-License-Identifier: MIT
#include "Connection.h"

#include "DeviceSurvey.h"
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

constexpr auto WriteTimeout = 1000ms;
// The USB search asks each candidate for its status and moves on quickly.
constexpr Timeouts ProbeTimeouts{300ms, 300ms};
// Late answers skipped in one exchange before the line is taken as broken.
constexpr int MaxSkippedAnswers = 4;
// After a timeout: the line counts as quiet after this long without a byte,
// and is waited for at most this long.
constexpr auto QuietTime = 500ms;
constexpr auto QuietLimit = 1000ms;
// How long the answer to a command that timed out may still come (a reader
// that stalled answers the commands it queued when it resumes).
constexpr auto LateAnswerWindow = 15000ms;
// How long a USB device that did not answer the search is not asked again.
constexpr auto SilentMemory = 5000ms;
// The slowest line speed, for the wire time when the speed is not known.
constexpr int SlowestBaud = 9600;
// The protocol's line speeds, in the order a search tries them.
constexpr std::array<int, 5> SearchSpeeds{115200, 9600, 57600, 38400, 19200};
// Bytes of a frameless answer shown in a note.
constexpr std::size_t MaxBytesNoted = 32;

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

namespace {

// The time a command's largest answer takes on the wire: ten bits a byte,
// rounded up.
std::chrono::milliseconds wireTime(Command command, int baud)
{
    const auto bits =
        static_cast<std::chrono::milliseconds::rep>((FrameHeaderBytes + largestAnswerLen(command)) * 10) * 1000;
    const auto rate = baud > 0 ? baud : SlowestBaud;
    return std::chrono::milliseconds((bits + rate - 1) / rate);
}

} // namespace

std::chrono::milliseconds hardLimit(Command command, int baud)
{
    const Timeouts timeouts = timeoutsFor(command);
    return timeouts.firstByte + wireTime(command, baud) + timeouts.betweenBytes;
}

std::chrono::milliseconds quietLimit()
{
    return QuietLimit;
}

std::int32_t readerStatus(std::uint8_t sw3)
{
    return sw3 == Status::Timeout ? Status::ReaderStatusCollision + sw3 : sw3;
}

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
    m_unanswered.clear();
}

void Connection::abandon()
{
    m_transport->abandon();
    m_device.clear();
    m_unanswered.clear();
}

void Connection::addUnanswered(Command command)
{
    m_unanswered.push_back({command, m_clock.now() + LateAnswerWindow});
}

void Connection::forgetExpired()
{
    const Deadline now = m_clock.now();
    while (!m_unanswered.empty() && m_unanswered.front().until <= now)
        m_unanswered.pop_front();
}

std::vector<Command> Connection::unanswered() const
{
    std::vector<Command> commands;
    for (const Unanswered &u : m_unanswered)
        commands.push_back(u.command);
    return commands;
}

bool Connection::takeLate(const Answer &answer)
{
    for (auto at = m_unanswered.begin(); at != m_unanswered.end(); ++at) {
        if (mayAnswer(at->command, answer)) {
            note(std::string("skipped a late answer to ") + commandName(at->command));
            m_unanswered.erase(m_unanswered.begin(), at + 1);
            return true;
        }
    }
    return false;
}

bool Connection::ensureOpen(const std::string &device, int baud, bool onlyIfFree)
{
    if (m_transport->isOpen() && m_device == device && m_baud == baud)
        return true;
    // Another speed on the same line: set, not opened again (every open
    // raises DTR and RTS, every close may drop them: a board on the line
    // would restart).
    if (m_transport->isOpen() && m_device == device) {
        m_unanswered.clear();
        if (m_transport->setSpeed(baud) != Transport::Outcome::Done) {
            note(m_transport->error());
            m_device.clear();
            return false;
        }
        m_baud = baud;
        note("set " + device + " to " + std::to_string(baud) + " baud");
        return true;
    }
    close();
    if (m_transport->open(device, baud, onlyIfFree) != Transport::Outcome::Done) {
        note(m_transport->error());
        return false;
    }
    m_device = device;
    m_baud = baud;
    note("opened " + device + " at " + std::to_string(baud) + " baud");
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
    std::string heard; // what came at a wrong speed, for the reason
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
        if (heard.empty() && m_lastNote.find("bytes but no frame") != std::string::npos)
            heard = " (at " + std::to_string(baud) + " baud: " + m_lastNote + ")";
        if (!m_transport->isOpen())
            return Probe::CannotOpen; // the device failed: see the last note
    }
    // No reader at any speed: the device as it was found.
    m_transport->release();
    m_device.clear();
    m_unanswered.clear();
    std::string tried;
    for (std::size_t i = 0; i < speeds.size(); ++i)
        tried += (i == 0 ? "" : i + 1 == speeds.size() ? " or " : ", ") + std::to_string(speeds[i]);
    m_speeds.erase(device);
    note("no reader answers on " + device + " at " + tried + " baud" + heard);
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
    std::string passedOver; // each device and why
    // why may be the last note itself: taken before the note replaces it.
    auto passOver = [&](const std::string &device, const std::string &why) {
        passedOver += (passedOver.empty() ? "" : "; ") + device + ": " + why;
        note("passed over " + device + ": " + why);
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
            passOver(device, "did not answer the status command a moment ago");
            continue;
        }
        // A program that holds the device open without a lock is using it all
        // the same: nothing is written to it, nothing about it changes.
        if (!holders)
            holders = deviceHolders();
        if (const auto held = holdersOf(*holders, device); !held.empty()) {
            passOver(device, "held open by " + held.front() + (held.size() > 1 ? " and others" : ""));
            continue;
        }
        note("trying " + device);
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
    note(candidates.empty() ? std::string("no USB serial device (/dev/ttyACM*, /dev/ttyUSB*) is attached")
                            : "no USB serial device answered the status command: " + passedOver);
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
    std::string others;
    for (const auto &[port, path] : table.devices) {
        struct stat theirs
        {};
        if (port != m_port && ::stat(path.c_str(), &theirs) == 0 && theirs.st_rdev == ours.st_rdev
            && theirs.st_ino == ours.st_ino && theirs.st_dev == ours.st_dev)
            others += (others.empty() ? "" : ", ") + std::to_string(port);
    }
    if (!others.empty()) {
        note("SDTAPI_PORTS maps " + device + " to port " + std::to_string(m_port) + " and to port " + others
             + ": a reader serves one port at a time, and the other port has it open");
    }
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
        note("the device went away before " + std::string(commandName(command)) + " was sent: opening it again");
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
        note("SDTAPI_BAUD=" + settings.baudText + " is not a supported speed");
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
        note("no device for port " + std::to_string(m_port) + " (set SDTAPI_PORTS)");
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
    auto wire = wireTime(command, m_baud);
    for (const Unanswered &u : m_unanswered)
        wire = std::max(wire, wireTime(u.command, m_baud));
    const Deadline hard = m_clock.now() + QuietLimit + WriteTimeout + timeouts.firstByte + wire + timeouts.betweenBytes;
    bool again = false;
    ExchangeResult result = sendOnce(command, timeouts, hard, again);
    const bool notExecuted =
        result.answer && (result.answer->sw3 == Sw3::ChecksumError || result.answer->sw3 == Sw3::CommandError);
    if (again && (notExecuted || command != Command::Reset) && m_clock.now() < hard) {
        const std::string first = m_lastNote;
        note(std::string("sending ") + commandName(command) + " again");
        ExchangeResult second = sendOnce(command, timeouts, hard, again);
        // Silence after a broken answer: the reader did answer.
        if (!second.answer && second.status == Status::Timeout && !result.answer) {
            note(first + "; sent again, no answer");
            return result;
        }
        result = std::move(second);
    } else if (again && !notExecuted && command == Command::Reset) {
        note("an answer to reset came, but broken: not sent again (the reader may be restarting)");
    }
    return result;
}

bool Connection::quieten()
{
    // After a timeout the reader may still be answering: whatever comes until
    // the line has been quiet for a while belongs to earlier commands.
    const auto limit = m_clock.now() + QuietLimit;
    Bytes dropped;
    FrameScanner scanner(MaxAnswerLen, SmallestAnswerLen);
    for (;;) {
        Bytes received;
        const Deadline quietEnd = std::min(m_clock.now() + QuietTime, limit);
        switch (m_transport->read(received, quietEnd)) {
        case Transport::Outcome::Done:
            if (dropped.size() < MaxBytesNoted)
                dropped.insert(
                    dropped.end(), received.begin(),
                    received.begin()
                        + static_cast<std::ptrdiff_t>(std::min(received.size(), MaxBytesNoted - dropped.size())));
            scanner.feed(received);
            while (auto event = scanner.next()) {
                if (event->kind != ScanEvent::Kind::Frame)
                    continue;
                if (const auto answer = answerFromBody(event->body))
                    takeLate(*answer);
            }
            if (m_clock.now() >= limit) {
                note("the line does not fall quiet");
                return true;
            }
            continue;
        case Transport::Outcome::Timeout:
            if (!dropped.empty())
                note("dropped late bytes: " + hexDump(dropped));
            return true;
        case Transport::Outcome::Failed: return false;
        }
    }
}

ExchangeResult Connection::sendOnce(Command command, Timeouts timeouts, Deadline hard, bool &again)
{
    again = false;
    forgetExpired();
    if (!m_unanswered.empty()) {
        if (!quieten()) {
            m_failedBeforeSending = true;
            return deviceError();
        }
        forgetExpired();
    } else if (!m_keepInput && m_transport->discardInput() != Transport::Outcome::Done) {
        // Whatever is waiting now answers nothing we asked.
        m_failedBeforeSending = true;
        return deviceError();
    }
    const Bytes request = encodeCommand(command);
    traceFrame(m_port, Direction::Sent, request);
    switch (m_transport->write(request, std::min(hard, m_clock.now() + WriteTimeout))) {
    case Transport::Outcome::Done: break;
    case Transport::Outcome::Timeout:
        // The rest of the command was dropped, but a part may have gone: an
        // answer that comes is late.
        addUnanswered(command);
        note(std::string("the device took no command (") + commandName(command) + ") within "
             + std::to_string(WriteTimeout.count()) + " ms");
        return {std::nullopt, Status::Timeout};
    case Transport::Outcome::Failed: return deviceError();
    }

    // From the write on: the wait for the first byte, the answer's time on
    // the wire and a gap, never more, whatever the line does.
    const Deadline sent = m_clock.now();
    auto wire = wireTime(command, m_baud);
    for (const Unanswered &u : m_unanswered)
        wire = std::max(wire, wireTime(u.command, m_baud)); // a late answer may come first
    hard = std::min(hard, sent + timeouts.firstByte + wire + timeouts.betweenBytes);
    FrameScanner scanner(MaxAnswerLen, SmallestAnswerLen);
    Bytes received;
    Bytes seen; // the first bytes that came, for a note when no frame does
    Deadline firstByte = std::min(hard, sent + timeouts.firstByte);
    Deadline deadline = firstByte;
    std::size_t bytesSeen = 0;
    int skippedAnswers = 0;
    int brokenFrames = 0;
    int foreignAnswers = 0;
    // A frame that fits both a command that timed out and this one: the
    // late answer when another frame follows it, else this command's own (a
    // reader that dropped a command answers the next one at once).
    std::optional<Answer> held;
    for (;;) {
        received.clear();
        switch (m_transport->read(received, deadline)) {
        case Transport::Outcome::Done: break;
        case Transport::Outcome::Timeout:
            if (held) {
                // Nothing followed it: the reader answered this command, so
                // the ones before it will get no answer now.
                m_unanswered.clear();
                note(std::string("took an answer that could be late as the answer to ") + commandName(command)
                     + ": nothing followed it");
                if (held->sw3 == Sw3::ChecksumError || held->sw3 == Sw3::CommandError)
                    again = true;
                return {std::move(held), 0};
            }
            if (brokenFrames > 0) {
                note(std::string("an answer to ") + commandName(command)
                     + " came, but broken: " + std::to_string(brokenFrames) + " frame" + (brokenFrames > 1 ? "s" : "")
                     + " with a bad checksum or length");
                again = true;
                return {std::nullopt, Status::BadFrame};
            }
            addUnanswered(command);
            if (bytesSeen == 0) {
                note(std::string("no answer to ") + commandName(command) + " within "
                     + std::to_string(timeouts.firstByte.count()) + " ms");
            } else if (scanner.missing() > 0) {
                const bool gap = deadline < hard;
                note(std::string("the answer to ") + commandName(command) + " stopped "
                     + std::to_string(scanner.missing()) + " bytes short: "
                     + (gap ? "nothing for " + std::to_string(timeouts.betweenBytes.count()) + " ms"
                            : "the call's limit of "
                                  + std::to_string(
                                      std::chrono::duration_cast<std::chrono::milliseconds>(hard - sent).count())
                                  + " ms passed"));
            } else if (foreignAnswers > 0) {
                note(std::string("the reader answered ") + commandName(command)
                     + " only with a status that belongs to another command");
                return {std::nullopt, Status::BadFrame};
            } else if (skippedAnswers > 0) {
                note("skipped " + std::to_string(skippedAnswers) + " late answer" + (skippedAnswers > 1 ? "s" : "")
                     + ", then no answer to " + commandName(command) + " within "
                     + std::to_string(timeouts.firstByte.count()) + " ms");
            } else {
                note(std::to_string(bytesSeen) + " bytes but no frame: wrong line speed? " + hexDump(seen)
                     + (bytesSeen > seen.size() ? " ..." : ""));
            }
            return {std::nullopt, Status::Timeout};
        case Transport::Outcome::Failed: return deviceError();
        }
        bytesSeen += received.size();
        seen.insert(seen.end(), received.begin(),
                    received.begin()
                        + static_cast<std::ptrdiff_t>(
                            std::min(received.size(), MaxBytesNoted - std::min(MaxBytesNoted, seen.size()))));
        scanner.feed(received);
        while (auto event = scanner.next()) {
            if (event->skipped > 0)
                traceNote(m_port, "skipped " + std::to_string(event->skipped) + " bytes before a frame");
            switch (event->kind) {
            case ScanEvent::Kind::BadLength:
                traceNote(m_port, "not a frame: LEN " + hex4(event->len) + " is not a possible answer");
                ++brokenFrames;
                continue;
            case ScanEvent::Kind::BadChecksum:
                traceFrame(m_port, Direction::Received, event->raw);
                traceNote(m_port, "not a frame: bad checksum");
                ++brokenFrames;
                continue;
            case ScanEvent::Kind::Short:
                // An echo of our own command (local echo, RS-485, a loopback)
                // or a frame too short to be an answer: a false start.
                traceFrame(m_port, Direction::Received, event->raw);
                traceNote(m_port, event->raw == request ? "our own command came back (an echo): not an answer"
                                                        : "not an answer: too short");
                continue;
            case ScanEvent::Kind::Frame: break;
            }
            traceFrame(m_port, Direction::Received, event->raw);
            auto answer = answerFromBody(event->body);
            if (!answer)
                continue; // the scanner's minimum length rules this out
            if (held) {
                // Another frame came after it: the held one was late.
                takeLate(*held);
                held.reset();
                ++skippedAnswers;
            }
            const std::vector<Command> earlier = unanswered();
            switch (classify(command, *answer, earlier)) {
            case Fit::Late:
                if (classify(command, *answer) == Fit::Ours) {
                    held = std::move(answer);
                    firstByte = std::min(hard, m_clock.now() + timeouts.firstByte);
                    continue;
                }
                takeLate(*answer);
                if (++skippedAnswers > MaxSkippedAnswers + static_cast<int>(earlier.size())) {
                    note(std::string("too many late answers while waiting for ") + commandName(command));
                    return {std::nullopt, Status::BadFrame};
                }
                // The answer to this command comes after it.
                firstByte = std::min(hard, m_clock.now() + timeouts.firstByte);
                continue;
            case Fit::Foreign:
                traceNote(m_port, std::string("a status that belongs to another command: not the answer to ")
                                      + commandName(command));
                if (++foreignAnswers > MaxSkippedAnswers) {
                    note(std::string("too many answers to other commands while waiting for ") + commandName(command));
                    return {std::nullopt, Status::BadFrame};
                }
                firstByte = std::min(hard, m_clock.now() + timeouts.firstByte);
                continue;
            case Fit::Invalid:
                note(std::string("the reader answered ") + commandName(command) + " with status "
                     + hexDump(std::span(&answer->sw3, 1)) + " and " + std::to_string(answer->data.size())
                     + " data bytes, which is no answer to it");
                again = true;
                return {std::nullopt, Status::BadFrame};
            case Fit::Ours: break;
            }
            // The reader answers in order: the commands before this one will
            // get no answer now.
            m_unanswered.clear();
            if (answer->sw3 == Sw3::ChecksumError || answer->sw3 == Sw3::CommandError) {
                note(std::string("the reader took ") + commandName(command) + " corrupted (status "
                     + hexDump(std::span(&answer->sw3, 1)) + ")");
                again = true;
            }
            return {std::move(answer), 0};
        }
        deadline = scanner.missing() > 0 ? std::min(hard, m_clock.now() + timeouts.betweenBytes) : firstByte;
        if (brokenFrames > 0 && scanner.missing() == 0)
            deadline = std::min(deadline, m_clock.now() + timeouts.betweenBytes);
    }
}

} // namespace tessvik::serial
