// A model of the exchange: the library's calls over a line in memory and a
// virtual clock, with the reader's side an arbitrary script of bytes and
// delays. Every run checks the calls' contract:
// - a success only when a frame that fits the command came within its wait,
//   and the caller's buffers written only then, never past the command's size;
// - every call returns within its hard limit on the virtual clock;
// - reset is written at most once unless the reader answered 10 or 11;
// - no crash, no assertion, no leak (the sanitizers' part).
//
// Input: a byte of settings (line speed, echo), a byte giving the number of
// calls, a byte per call picking its command, then steps of the script:
// two bytes of delay in ms (the top bit: counted from the next write), a
// length byte and that many bytes.

#include "CallOutputs.h"
#include "Connection.h"
#include "MemoryTransport.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace tessvik::serial;
using namespace std::chrono_literals;

namespace {

constexpr Command Commands[] = {Command::Reset,
                                Command::Status,
                                Command::SamId,
                                Command::FindCard,
                                Command::SelectCard,
                                Command::ReadBase,
                                Command::ReadBaseFingerprint,
                                Command::ReadAppendedAddress};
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

constexpr std::uint8_t Guard = 0xEE;
constexpr std::size_t Slack = 32;

// The caller's buffers with guard bytes past every capacity.
struct Buffers
{
    std::array<unsigned char, ResponseCapacity + Slack> response{};
    std::array<unsigned char, TextCapacity + Slack> text{};
    std::array<unsigned char, PhotoCapacity + Slack> photo{};
    std::array<unsigned char, FingerprintCapacity + Slack> fingerprint{};
    std::array<unsigned char, AppendedAddressBytes + Slack> address{};
    unsigned int textLength = 0xDEAD, photoLength = 0xDEAD, fingerprintLength = 0xDEAD, addressLength = 0xDEAD;

    Buffers()
    {
        for (auto *b : {response.data(), text.data(), photo.data(), fingerprint.data(), address.data()})
            std::fill_n(b, 1, Guard);
        response.fill(Guard);
        text.fill(Guard);
        photo.fill(Guard);
        fingerprint.fill(Guard);
        address.fill(Guard);
    }
    CallBuffers out()
    {
        return {response.data(),    text.data(),        &textLength,    photo.data(),  &photoLength,
                fingerprint.data(), &fingerprintLength, address.data(), &addressLength};
    }
    template <std::size_t N>
    static std::size_t written(const std::array<unsigned char, N> &b)
    {
        std::size_t last = 0;
        for (std::size_t i = 0; i < N; ++i) {
            if (b[i] != Guard)
                last = i + 1;
        }
        return last;
    }
    bool untouched() const
    {
        return written(response) == 0 && written(text) == 0 && written(photo) == 0 && written(fingerprint) == 0
               && written(address) == 0 && textLength == 0xDEAD && photoLength == 0xDEAD && fingerprintLength == 0xDEAD
               && addressLength == 0xDEAD;
    }
    // Nothing past what the command defines.
    bool withinSizes(Command command) const
    {
        const std::size_t response_ = command == Command::FindCard ? FindResponseBytes : SelectResponseBytes;
        const std::size_t address_ = command == Command::SamId ? 16 : AppendedAddressBytes;
        return written(response) <= response_ && written(text) <= TextCapacity && written(photo) <= PhotoCapacity
               && written(fingerprint) <= FingerprintCapacity && written(address) <= address_;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const int baud = Speeds[(data[0] & 0x0F) % std::size(Speeds)];
    const bool echo = (data[0] & 0x10) != 0;
    std::size_t at = 1;
    const std::size_t calls = (data[at++] % 6) + 1;
    std::vector<Command> commands;
    for (std::size_t i = 0; i < calls && at < size; ++i)
        commands.push_back(Commands[data[at++] % std::size(Commands)]);
    std::vector<ScriptStep> script;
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

    VirtualClock clock;
    auto owned = std::make_unique<MemoryTransport>(clock, std::move(script), echo);
    MemoryTransport &line = *owned;
    Connection connection(UsbPort, std::move(owned), clock);
    Settings settings;
    settings.ports = parsePortTable("1001=/dev/model");
    settings.baud = baud;
    const Bytes reset = encodeCommand(Command::Reset);

    for (const Command command : commands) {
        const auto start = clock.now();
        const std::size_t writesBefore = line.written().size();
        const std::size_t deliveredBefore = line.delivered().size();
        const ExchangeResult result = connection.exchange(settings, command);
        const auto took = clock.now() - start;

        // Within the hard limit: the quiet wait, the write, then the
        // command's own limit with the largest answer's wire time.
        const auto limit =
            quietLimit() + 1000ms + timeoutsFor(command).firstByte + 300ms
            + (hardLimit(Command::ReadBaseFingerprint, baud) - timeoutsFor(Command::ReadBaseFingerprint).firstByte);
        if (took > limit)
            broken("the call outlasted its hard limit", command);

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
            if (isSuccessCode(result.answer->sw3) && !isSuccess(command, *result.answer))
                broken("a success code that does not fit taken as this command's answer", command);
        }
        const bool success = status == DoneStatus || status == FoundStatus;
        if (success) {
            if (!result.answer)
                broken("a success without an answer", command);
            const bool noAddress =
                command == Command::ReadAppendedAddress && result.answer->sw3 == Sw3::NoAppendedAddress;
            if (!noAddress && !isSuccess(command, *result.answer))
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
