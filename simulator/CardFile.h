// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessvik::simulator {

inline constexpr std::size_t TextBlockBytes = 256;
inline constexpr std::size_t PhotoCapacity = 1024;
inline constexpr std::size_t FingerprintCapacity = 1024;
inline constexpr std::size_t AppendedAddressUnits = 35;

// Per-call latency, in milliseconds.
struct Latency
{
    unsigned find = 30;
    unsigned select = 30;
    unsigned baseRead = 400;
    unsigned fingerprintRead = 650;
    unsigned appendedRead = 60;
};

// Faults of the reader on a pseudo-terminal (tessvik-pty-reader); the
// in-process reader ignores them. Commands are named reset, status, samid,
// find, select, read, fingerprint and appended.
struct SerialFaults
{
    std::vector<unsigned char> garbage;                    // sent before every answer
    std::set<std::string> badChecksum;                     // answers sent with a wrong CHK
    unsigned splitPauseMs = 0;                             // pause in the middle of every answer
    std::set<std::string> silent;                          // commands left unanswered
    std::map<std::string, std::uint8_t> sw3;               // SW3 sent instead of the card's answer
    std::map<std::string, std::vector<unsigned char>> raw; // bytes sent instead of the answer
    std::map<std::string, unsigned> delayMs;               // wait before answering
    std::set<std::string> hangup;                          // hang up, once per card file
};

// What a card file describes: the card on the reader and the reader's faults.
struct SimulatedCard
{
    std::array<unsigned char, TextBlockBytes> text{};
    std::vector<unsigned char> photo;
    std::vector<unsigned char> fingerprint;
    std::vector<unsigned char> appendedAddress; // UTF-16LE, padded to 35 units
    bool hasAppendedAddress = false;

    std::optional<std::uint32_t> textLength;
    std::optional<std::uint32_t> photoLength;
    std::optional<std::uint32_t> fingerprintLength;
    std::optional<std::uint32_t> appendedLength;

    std::optional<std::int32_t> findStatus;
    std::optional<std::int32_t> selectStatus;
    std::optional<std::int32_t> readStatus;
    std::optional<std::int32_t> fingerprintStatus;
    std::optional<std::int32_t> appendedStatus;

    std::vector<std::int32_t> ports{1001};
    // The reader's management information, the answer to 12 FF.
    std::array<std::uint8_t, 16> readerInfo{0x05, 0x00, 0x01, 0x00, 0x20, 0x26, 0x12, 0x16,
                                            0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01};
    Latency latency;
    bool reread = true;
    SerialFaults serial;
};

struct ParsedCardFile
{
    std::optional<SimulatedCard> card;
    std::string error; // "line N: ..." when card is empty
};

// Parses a card file's content. Relative photo paths are taken from baseDir.
ParsedCardFile parseCardFile(const std::string &content, const std::string &baseDir);

// The card file a simulated reader answers from: SDTAPI_CARD, else card.ini
// beside the running executable.
std::string defaultCardFilePath();

// UTF-8 to UTF-16 code units; nothing when the text is not valid UTF-8.
std::optional<std::u16string> utf8ToUtf16(const std::string &text);

} // namespace tessvik::simulator
