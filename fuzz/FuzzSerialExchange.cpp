// SPDX-License-Identifier: MIT
// The exchange at the byte level: the library's calls over a line in memory
// and a virtual clock, with the reader's side an arbitrary script of bytes
// and delays (the reader itself is modelled in FuzzSerialReaderModel.cpp).
// Every run checks the calls' contract:
// - a success only when a frame that fits the command came within its wait,
//   and the caller's buffers written only then, never past the command's size;
// - every call returns within its hard limit on the virtual clock;
// - reset is written at most once unless the reader answered 10 or 11;
// - a reader that answers every command at once, bar some it drops, gets
//   each call in step: a dropped command times out, every other call gets
//   its own answer;
// - no crash, no assertion, no leak (the sanitizers' part).
//
// Input: a byte of settings (line speed, echo, speed found by the library,
// the in-step reader), a byte giving the number of calls, a byte per call
// picking its command (its top bits: the write times out or fails; for the
// in-step reader, the answer is dropped or is the status 41), then steps of
// the script: two bytes of delay in ms (the top bit: counted from the next
// write), a length byte and that many bytes.

#include "ReaderProtocol.h"

#include "CallOutputs.h"
#include "Connection.h"
#include "GuardedBuffers.h"
#include "MemoryTransport.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace tessvik::serial;
using tessvik::serial::model::Buffers;
using namespace std::chrono_literals;

namespace {

constexpr int Speeds[] = {9600, 19200, 38400, 57600, 115200, 230400};

[[noreturn]] void broken(const char *what, Command command)
{
    std::fprintf(stderr, "contract broken: %s (%s)\n", what, commandName(command));
    std::abort();
}

// Whether bytes hold the whole frame.
bool holds(const Bytes &bytes, const Bytes &frame)
{
    return std::search(bytes.begin(), bytes.end(), frame.begin(), frame.end()) != bytes.end();
}

// Whether the bytes hold a frame in which the reader says it took a command
// corrupted (SW3 10 or 11).
bool readerSaidNotExecuted(const Bytes &bytes)
{
    FrameScanner scanner(MaxAnswerLen, SmallestAnswerLen);
    scanner.feed(bytes);
    while (auto event = scanner.next()) {
        if (event->kind == ScanEvent::Kind::Frame && event->body.size() >= 3
            && (event->body[2] == Sw3::ChecksumError || event->body[2] == Sw3::CommandError))
            return true;
    }
    return false;
}

} // namespace

namespace {

// The answer an in-step reader gives to a command it executed.
Bytes answerTo(Command command)
{
    switch (command) {
    case Command::Reset:
    case Command::Status: return encodeAnswer(0, 0, Sw3::Done, {});
    case Command::SamId: return encodeAnswer(0, 0, Sw3::Done, Bytes(16, 0x12));
    case Command::FindCard: return encodeAnswer(0, 0, Sw3::Found, Bytes(FindResponseBytes, 0x11));
    case Command::SelectCard: return encodeAnswer(0, 0, Sw3::Done, Bytes(SelectResponseBytes, 0x22));
    case Command::ReadBase: return encodeAnswer(0, 0, Sw3::Done, Bytes(4, 0));
    case Command::ReadBaseFingerprint: return encodeAnswer(0, 0, Sw3::Done, Bytes(6, 0));
    case Command::ReadAppendedAddress: return encodeAnswer(0, 0, Sw3::Done, Bytes(AppendedAddressBytes, 0x33));
    }
    return {};
}

constexpr std::uint8_t CardError = 0x41;

// The wire time of a command's largest answer (0: at the slowest speed).
std::chrono::milliseconds wireOf(Command command, int baud)
{
    return model::largestWire(command, baud > 0 ? baud : 9600);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const bool inStep = (data[0] & 0x40) != 0;
    const bool findSpeed = !inStep && (data[0] & 0x20) != 0;
    const int baud = Speeds[(data[0] & 0x0F) % std::size(Speeds)];
    const bool echo = (data[0] & 0x10) != 0;
    std::size_t at = 1;
    const std::size_t calls = (data[at++] % 6) + 1;
    std::vector<Command> commands;
    std::vector<std::uint8_t> flags; // per call: its top bits
    for (std::size_t i = 0; i < calls && at < size; ++i) {
        commands.push_back(model::Commands[data[at] % std::size(model::Commands)]);
        flags.push_back(data[at++] & 0xC0);
    }
    std::vector<Transport::Outcome> writes;
    std::vector<ScriptStep> script;
    std::vector<int> expected; // the in-step reader's: each call's status
    if (inStep) {
        // One write per call (answers that fit are never asked again).
        for (std::size_t i = 0; i < commands.size(); ++i) {
            const bool dropped = flags[i] == 0x80;
            const bool error = flags[i] == 0x40;
            script.push_back({std::chrono::milliseconds{5}, true,
                              dropped ? Bytes{}
                              : error ? encodeAnswer(0, 0, CardError, {})
                                      : answerTo(commands[i])});
            expected.push_back(dropped ? Status::Timeout
                               : error ? CardError
                               : commands[i] == Command::FindCard || commands[i] == Command::ReadAppendedAddress
                                   ? FoundStatus
                                   : DoneStatus);
        }
    } else {
        for (const std::uint8_t f : flags) {
            writes.push_back(f == 0x80   ? Transport::Outcome::Timeout
                             : f == 0xC0 ? Transport::Outcome::Failed
                                         : Transport::Outcome::Done);
        }
        while (at + 3 <= size) {
            ScriptStep step;
            const unsigned delay = (unsigned{data[at]} << 8) | data[at + 1];
            step.afterWrite = (delay & 0x8000) != 0;
            step.delay = std::chrono::milliseconds(delay & 0x7FFF);
            const std::size_t length = std::min<std::size_t>(data[at + 2], size - at - 3);
            step.bytes.assign(data + at + 3, data + at + 3 + length);
            at += 3 + length;
            script.push_back(std::move(step));
        }
    }

    VirtualClock clock;
    auto owned = std::make_unique<MemoryTransport>(clock, std::move(script), echo);
    MemoryTransport &line = *owned;
    line.setWriteOutcomes(std::move(writes));
    Connection connection(UsbPort, std::move(owned), clock);
    Settings settings;
    settings.ports = parsePortTable("1001=/dev/model");
    settings.baud = findSpeed ? 0 : baud;
    const Bytes reset = encodeCommand(Command::Reset);
    // Commands called lately: an answer to any of them may still come, and
    // a call may wait for its wire time.
    std::vector<std::pair<Command, Deadline>> recent;

    for (std::size_t i = 0; i < commands.size(); ++i) {
        const Command command = commands[i];
        const auto start = clock.now();
        const std::size_t writesBefore = line.written().size();
        const std::size_t deliveredBefore = line.delivered().size();
        const ExchangeResult result = connection.exchange(settings, command);
        const auto took = clock.now() - start;

        // Within this command's own hard limit: the quiet wait, the write,
        // its wait for the first byte, the wire time of the largest answer
        // that may come (its own or a late one) and a gap. A speed to find
        // adds a status command at each speed, at the slowest.
        auto wire = wireOf(command, findSpeed ? 0 : baud);
        std::erase_if(recent, [&](const auto &r) { return r.second + std::chrono::milliseconds{15000} < start; });
        for (const auto &r : recent)
            wire = std::max(wire, wireOf(r.first, findSpeed ? 0 : baud));
        auto limit =
            model::QuietLimitMs + model::WriteLimit + model::spec(command).firstByte + wire + model::BetweenBytes;
        if (findSpeed)
            limit += 5
                     * (model::QuietLimitMs + model::WriteLimit + std::chrono::milliseconds{300}
                        + std::max(wire, wireOf(Command::Status, 0)) + std::chrono::milliseconds{300});
        if (took > limit)
            broken("the call outlasted its hard limit", command);
        recent.emplace_back(command, clock.now());

        const Bytes arrived(line.delivered().begin() + static_cast<std::ptrdiff_t>(deliveredBefore),
                            line.delivered().end());
        if (command == Command::Reset) {
            const auto resets = std::count(line.written().begin() + static_cast<std::ptrdiff_t>(writesBefore),
                                           line.written().end(), reset);
            if (resets > 1 && !readerSaidNotExecuted(arrived))
                broken("reset written twice though the reader never said it took it corrupted", command);
        }

        Buffers buffers;
        int status = result.status;
        if (result.answer) {
            status = takeAnswer(command, *result.answer, buffers.out());
            // Never another command's success, nor this one's without its data.
            const Answer &a = *result.answer;
            if (model::successCode(a.sw3) && !model::fits(command, a.sw3, a.data))
                broken("a success code that does not fit taken as this command's answer", command);
        }
        if (inStep) {
            if (line.written().size() != writesBefore + 1)
                broken("the in-step reader's command not written exactly once", command);
            // Even the call right after a dropped one gets its own answer.
            if (status != expected[i])
                broken("out of step: the call did not get its own answer", command);
        }
        const bool success = status == DoneStatus || status == FoundStatus;
        if (success) {
            if (!result.answer)
                broken("a success without an answer", command);
            const bool noAddress =
                command == Command::ReadAppendedAddress && result.answer->sw3 == Sw3::NoAppendedAddress;
            if (!noAddress && !model::fits(command, result.answer->sw3, result.answer->data))
                broken("a success whose data does not fit the command", command);
            const Answer &a = *result.answer;
            if (!holds(arrived, encodeAnswer(a.sw1, a.sw2, a.sw3, a.data)))
                broken("a success from a frame that did not come within this call", command);
            if (!buffers.withinSizes(command))
                broken("a buffer written past the command's size", command);
        } else if (!buffers.untouched()) {
            broken("a buffer written by a call that failed", command);
        }
    }
    return 0;
}
