// SPDX-License-Identifier: MIT
#pragma once

// The reader's frame protocol as plain functions: encoding commands and
// answers, scanning a byte stream for frames, and telling whether an answer
// belongs to the command that was sent. No file descriptor in sight.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tessvik::serial {

using Bytes = std::vector<std::uint8_t>;

enum class Command {
    Reset,
    Status,
    SamId,
    FindCard,
    SelectCard,
    ReadBase,
    ReadBaseFingerprint,
    ReadAppendedAddress,
};

inline constexpr std::array<std::uint8_t, 5> Preamble{0xAA, 0xAA, 0xAA, 0x96, 0x69};
// Bytes of a frame that LEN does not count: the preamble and LEN itself.
inline constexpr std::size_t FrameHeaderBytes = Preamble.size() + 2;
// LEN of the largest answer: SW1-3, three lengths, 256 + 1024 + 1024 bytes, CHK.
inline constexpr std::size_t MaxAnswerLen = 3 + 6 + 256 + 1024 + 1024 + 1;

inline constexpr std::size_t TextCapacity = 256;
inline constexpr std::size_t PhotoCapacity = 1024;
inline constexpr std::size_t FingerprintCapacity = 1024;
inline constexpr std::size_t AppendedAddressBytes = 70;
// The caller's response buffers; a find answer may carry up to this much.
inline constexpr std::size_t ResponseCapacity = 256;
// What find and select answers define: the bytes copied to the caller's
// response buffer, whatever the reader sends.
inline constexpr std::size_t FindResponseBytes = 4;
inline constexpr std::size_t SelectResponseBytes = 8;

namespace Sw3 {
inline constexpr std::uint8_t Done = 0x90;
inline constexpr std::uint8_t NoAppendedAddress = 0x91;
inline constexpr std::uint8_t Found = 0x9F;
inline constexpr std::uint8_t NoCard = 0x80;
inline constexpr std::uint8_t SelectFailed = 0x81;
inline constexpr std::uint8_t ChecksumError = 0x10;
inline constexpr std::uint8_t CommandError = 0x11; // the reader received a corrupted command
inline constexpr std::uint8_t BadCommand = 0x21;
} // namespace Sw3

struct CommandCode
{
    std::uint8_t cmd;
    std::uint8_t para;
};

CommandCode commandCode(Command command);
std::optional<Command> commandFromCode(std::uint8_t cmd, std::uint8_t para);
// "find card", "read text and photo", ...
const char *commandName(Command command);
// The short name card files use for it: "find", "read", ...
const char *commandKey(Command command);
std::optional<Command> commandFromKey(std::string_view key);

// XOR of every byte given (from the first LEN byte to the last data byte).
std::uint8_t checksum(std::span<const std::uint8_t> bytes);

// A whole frame around body (CMD PARA DATA or SW1 SW2 SW3 DATA).
Bytes encodeFrame(std::span<const std::uint8_t> body);
Bytes encodeCommand(Command command);
Bytes encodeAnswer(std::uint8_t sw1, std::uint8_t sw2, std::uint8_t sw3, std::span<const std::uint8_t> data);

// What a scan of the byte stream found.
struct ScanEvent
{
    enum class Kind {
        Frame,       // a whole frame with a good checksum; body is set
        BadChecksum, // a whole frame whose checksum is wrong; one byte of it is dropped
        BadLength,   // a LEN below the smallest or above maxLen; one byte is dropped
        Short,       // a whole frame with a good checksum but a LEN below minLen
                     // (a command echoed back): one byte is dropped
    };
    Kind kind = Kind::Frame;
    std::size_t skipped = 0; // bytes dropped before the preamble
    std::uint16_t len = 0;
    Bytes body; // the bytes LEN counts, less CHK
    Bytes raw;  // the frame as received, for a whole frame
};

// Finds frames in bytes arriving in pieces: skips anything before a preamble,
// never asks for more than maxLen bytes after LEN, and resynchronises after a
// preamble that starts no valid frame.
class FrameScanner
{
public:
    explicit FrameScanner(std::size_t maxLen = MaxAnswerLen, std::size_t minLen = 3);

    void feed(std::span<const std::uint8_t> bytes);
    // The next complete event, or nothing until more bytes arrive.
    std::optional<ScanEvent> next();
    // Bytes of a started frame (preamble seen) that are still to come; 0 when
    // no frame has started.
    std::size_t missing() const;
    void clear();

private:
    // Where a whole frame with a good checksum starts after the frame begun
    // at the buffer's front, if one does.
    std::optional<std::size_t> goodFrameAfterStart() const;

    std::size_t m_maxLen;
    std::size_t m_minLen;
    Bytes m_buffer;
    std::size_t m_skipped = 0; // dropped since the last event
};

struct Answer
{
    std::uint8_t sw1 = 0;
    std::uint8_t sw2 = 0;
    std::uint8_t sw3 = 0;
    Bytes data;

    bool operator==(const Answer &) const = default;
};

// An answer frame's body taken apart; nothing when it is shorter than SW1-3.
std::optional<Answer> answerFromBody(std::span<const std::uint8_t> body);

// Whether the answer is this command's own successful answer, with data
// that fits it (sizes from the protocol).
bool isSuccess(Command command, const Answer &answer);
// Whether the answer may be this command's: its successful answer, or a
// status that no other command owns. A success code (90, 9F) whose data does
// not fit, or another command's success code, is never this command's.
bool mayAnswer(Command command, const Answer &answer);
// SW3 values that only a successful answer carries.
bool isSuccessCode(std::uint8_t sw3);
// The command that alone answers with this status (80: find card), if any.
std::optional<Command> statusOwner(std::uint8_t sw3);

// What a frame is for the command just sent. While a command that timed
// out still waits for its answer, the reader (which answers in order) sends
// that one's first: a frame is Late, or Held when it may be this command's
// too (a reader that dropped the earlier command answers this one at once).
// With none waiting: this command's answer, its success or any status, even
// one only another command gets (80 to select); or Invalid, a success code
// whose data does not fit this command (a bare 90 to select, 90 to find).
enum class Fit {
    Ours,
    Held,
    Late,
    Invalid,
};
Fit classify(Command command, const Answer &answer, std::span<const Command> unanswered = {});

// LEN of the largest answer the command may get.
std::size_t largestAnswerLen(Command command);
// The smallest LEN an answer has: SW1-3 and CHK.
inline constexpr std::size_t SmallestAnswerLen = 4;

// The blocks of a read answer (SW3 90), each within its capacity.
struct CardBlocks
{
    std::span<const std::uint8_t> text;
    std::span<const std::uint8_t> photo;
    std::span<const std::uint8_t> fingerprint;
};
std::optional<CardBlocks> splitBlocks(const Answer &answer, bool withFingerprint);

} // namespace tessvik::serial
