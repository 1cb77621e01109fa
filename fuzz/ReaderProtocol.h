// SPDX-License-Identifier: MIT
#pragma once

// The reader's protocol as published, written out again for the fuzzed
// models' oracles: command codes, waits, answer sizes and which answer fits
// which command. Nothing here asks the library; a fault in its tables cannot
// change what the oracle expects.

#include "Frame.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>

namespace tessvik::serial::model {

using std::chrono::milliseconds;
using namespace std::chrono_literals;

struct Spec
{
    Command command;
    std::uint8_t cmd, para;
    milliseconds firstByte; // the documented wait for the first byte
    std::size_t largestLen; // LEN of the largest answer
};

// Every command, in the order an input byte picks them.
constexpr Command Commands[] = {Command::Reset,
                                Command::Status,
                                Command::SamId,
                                Command::FindCard,
                                Command::SelectCard,
                                Command::ReadBase,
                                Command::ReadBaseFingerprint,
                                Command::ReadAppendedAddress};

constexpr std::size_t StatusLen = 4; // SW1 SW2 SW3 CHK
constexpr Spec Specs[] = {
    {Command::Reset, 0x10, 0xFF, 2000ms, StatusLen},
    {Command::Status, 0x11, 0xFF, 1000ms, StatusLen},
    {Command::SamId, 0x12, 0xFF, 1000ms, StatusLen + 16},
    {Command::FindCard, 0x20, 0x01, 1000ms, StatusLen + 256},
    {Command::SelectCard, 0x20, 0x02, 1000ms, StatusLen + 8},
    {Command::ReadBase, 0x30, 0x01, 3000ms, StatusLen + 4 + 256 + 1024},
    {Command::ReadBaseFingerprint, 0x30, 0x10, 5000ms, StatusLen + 6 + 256 + 1024 + 1024},
    {Command::ReadAppendedAddress, 0x30, 0x03, 2000ms, StatusLen + 70},
};
constexpr milliseconds BetweenBytes = 300ms;
constexpr milliseconds QuietLimitMs = 1000ms;
constexpr milliseconds WriteLimit = 1000ms;
constexpr milliseconds LateWindow = 15000ms;
constexpr int Speeds[] = {9600, 19200, 38400, 57600, 115200, 230400};

inline const Spec &spec(Command command)
{
    return *std::find_if(std::begin(Specs), std::end(Specs), [&](const Spec &s) { return s.command == command; });
}

inline milliseconds wire(std::size_t bytes, int baud)
{
    return milliseconds((static_cast<long long>(bytes) * 10 * 1000 + baud - 1) / baud);
}

inline milliseconds largestWire(Command command, int baud)
{
    return wire(7 + spec(command).largestLen, baud);
}

inline std::size_t be16(const Bytes &data, std::size_t at)
{
    return (std::size_t{data[at]} << 8) | data[at + 1];
}

// Whether the data is this command's successful answer.
inline bool fits(Command command, std::uint8_t sw3, const Bytes &data)
{
    switch (command) {
    case Command::Reset:
    case Command::Status: return sw3 == 0x90 && data.empty();
    case Command::SamId: return sw3 == 0x90 && data.size() == 16;
    case Command::FindCard: return sw3 == 0x9F && data.size() <= 256;
    case Command::SelectCard: return sw3 == 0x90 && data.size() == 8;
    case Command::ReadAppendedAddress: return sw3 == 0x90 && data.size() == 70;
    case Command::ReadBase:
    case Command::ReadBaseFingerprint: {
        const bool fp = command == Command::ReadBaseFingerprint;
        const std::size_t header = fp ? 6 : 4;
        if (sw3 != 0x90 || data.size() < header)
            return false;
        const std::size_t t = be16(data, 0), p = be16(data, 2), f = fp ? be16(data, 4) : 0;
        return t <= 256 && t % 2 == 0 && p <= 1024 && f <= 1024 && data.size() == header + t + p + f;
    }
    }
    return false;
}

inline bool successCode(std::uint8_t sw3)
{
    return sw3 == 0x90 || sw3 == 0x9F;
}

inline std::optional<Command> ownerOf(std::uint8_t sw3)
{
    switch (sw3) {
    case 0x80:
    case 0x9F: return Command::FindCard;
    case 0x81: return Command::SelectCard;
    case 0x91: return Command::ReadAppendedAddress;
    default: return std::nullopt;
    }
}

// Whether a frame may be the command's answer: its success, or a status no
// other command owns.
inline bool mayAnswer(Command command, std::uint8_t sw3, const Bytes &data)
{
    if (fits(command, sw3, data))
        return true;
    if (successCode(sw3))
        return false;
    const auto owner = ownerOf(sw3);
    return !owner || *owner == command;
}

// The status a call returns for an answer taken as its own; nothing where
// the answer is no success though its code says so (-3).
inline std::optional<int> statusFor(Command command, std::uint8_t sw3, const Bytes &data)
{
    if (fits(command, sw3, data))
        return command == Command::FindCard || command == Command::ReadAppendedAddress ? 159 : 144;
    if (command == Command::ReadAppendedAddress && sw3 == 0x91)
        return 144;
    if (successCode(sw3))
        return std::nullopt;
    return sw3 == 0x02 ? 0x102 : sw3;
}

inline Bytes frameOf(const Bytes &body)
{
    Bytes frame{0xAA, 0xAA, 0xAA, 0x96, 0x69};
    const std::size_t len = body.size() + 1;
    frame.push_back(static_cast<std::uint8_t>(len >> 8));
    frame.push_back(static_cast<std::uint8_t>(len));
    frame.insert(frame.end(), body.begin(), body.end());
    std::uint8_t sum = 0;
    for (std::size_t i = 5; i < frame.size(); ++i)
        sum ^= frame[i];
    frame.push_back(sum);
    return frame;
}

} // namespace tessvik::serial::model
