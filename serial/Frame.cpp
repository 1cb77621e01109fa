// SPDX-License-Identifier: MIT
#include "Frame.h"

#include <algorithm>
#include <utility>

namespace tessvik::serial {
namespace {

// Builds the frames of commands and answers, cuts frames out of a received byte stream, and judges
// whether a decoded answer fits the command that was sent. One table ties a command to its code,
// name and key, and the lookups in both directions read it. Received bytes go in through feed()
// and come out of next() as events; the body of a Frame event goes to answerFromBody(), and that
// answer to classify() or splitBlocks(). Only the scanner keeps state between calls: the bytes not
// yet used and a count of those dropped.
struct CommandInfo
{
    Command command;
    CommandCode code;
    const char *name;
    const char *key;
};

constexpr CommandInfo Commands[] = {
    {Command::Reset, {0x10, 0xFF}, "reset", "reset"},
    {Command::Status, {0x11, 0xFF}, "status", "status"},
    {Command::SamId, {0x12, 0xFF}, "read the security module's ID", "samid"},
    {Command::FindCard, {0x20, 0x01}, "find card", "find"},
    {Command::SelectCard, {0x20, 0x02}, "select card", "select"},
    {Command::ReadBase, {0x30, 0x01}, "read text and photo", "read"},
    {Command::ReadBaseFingerprint, {0x30, 0x10}, "read text, photo and fingerprint", "fingerprint"},
    {Command::ReadAppendedAddress, {0x30, 0x03}, "read the appended address", "appended"},
};

// The search result is used without a check for the end, so each Command enumerator must keep its
// row in Commands.
const CommandInfo &info(Command command)
{
    return *std::find_if(std::begin(Commands), std::end(Commands),
                         [command](const CommandInfo &c) { return c.command == command; });
}

constexpr std::size_t SamIdBytes = 16;
constexpr std::size_t SelectBytes = 8;
constexpr std::size_t SmallestLen = 3; // two body bytes and CHK

// High byte first: 01 04 gives 260. The caller makes sure that at + 1 lies inside bytes.
std::size_t bigEndian(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return (std::size_t{bytes[at]} << 8) | bytes[at + 1];
}

} // namespace

// Status and data size must both fit: a bare 90 is success for reset but not for select, which
// needs 8 bytes. For the two block reads the expected size comes from the lengths inside the data,
// through splitBlocks().
bool isSuccess(Command command, const Answer &answer)
{
    switch (command) {
    case Command::Reset:
    case Command::Status: return answer.sw3 == Sw3::Done && answer.data.empty();
    case Command::SamId: return answer.sw3 == Sw3::Done && answer.data.size() == SamIdBytes;
    case Command::FindCard: return answer.sw3 == Sw3::Found && answer.data.size() <= ResponseCapacity;
    case Command::SelectCard: return answer.sw3 == Sw3::Done && answer.data.size() == SelectBytes;
    case Command::ReadBase: return answer.sw3 == Sw3::Done && splitBlocks(answer, false).has_value();
    case Command::ReadBaseFingerprint: return answer.sw3 == Sw3::Done && splitBlocks(answer, true).has_value();
    case Command::ReadAppendedAddress: return answer.sw3 == Sw3::Done && answer.data.size() == AppendedAddressBytes;
    }
    return false;
}

std::optional<Command> statusOwner(std::uint8_t sw3)
{
    switch (sw3) {
    case Sw3::Found:
    case Sw3::NoCard: return Command::FindCard;
    case Sw3::SelectFailed: return Command::SelectCard;
    case Sw3::NoAppendedAddress: return Command::ReadAppendedAddress;
    default: return std::nullopt;
    }
}

CommandCode commandCode(Command command)
{
    return info(command).code;
}

std::optional<Command> commandFromCode(std::uint8_t cmd, std::uint8_t para)
{
    for (const CommandInfo &c : Commands) {
        if (c.code.cmd == cmd && c.code.para == para)
            return c.command;
    }
    return std::nullopt;
}

const char *commandName(Command command)
{
    return info(command).name;
}

const char *commandKey(Command command)
{
    return info(command).key;
}

std::optional<Command> commandFromKey(std::string_view key)
{
    for (const CommandInfo &c : Commands) {
        if (key == c.key)
            return c.command;
    }
    return std::nullopt;
}

std::uint8_t checksum(std::span<const std::uint8_t> bytes)
{
    std::uint8_t sum = 0;
    for (const std::uint8_t b : bytes)
        sum ^= b;
    return sum;
}

Bytes encodeFrame(std::span<const std::uint8_t> body)
{
    // LEN counts the body and CHK but not itself: the body 10 FF of reset gives LEN 3 and a frame
    // of 10 bytes. Two bytes hold LEN, so a body may have at most 65534 bytes.
    const std::size_t len = body.size() + 1;
    Bytes frame(Preamble.begin(), Preamble.end());
    frame.push_back(static_cast<std::uint8_t>(len >> 8));
    frame.push_back(static_cast<std::uint8_t>(len & 0xFF));
    frame.insert(frame.end(), body.begin(), body.end());
    // Runs before CHK is appended, so it covers LEN and the body: for reset, 00 ^ 03 ^ 10 ^ FF =
    // EC.
    frame.push_back(checksum(std::span(frame).subspan(Preamble.size())));
    return frame;
}

Bytes encodeCommand(Command command)
{
    const CommandCode code = commandCode(command);
    const std::uint8_t body[] = {code.cmd, code.para};
    return encodeFrame(body);
}

Bytes encodeAnswer(std::uint8_t sw1, std::uint8_t sw2, std::uint8_t sw3, std::span<const std::uint8_t> data)
{
    Bytes body{sw1, sw2, sw3};
    body.insert(body.end(), data.begin(), data.end());
    return encodeFrame(body);
}

// A minLen below SmallestLen is raised to it, so the two limits that next() applies to LEN cannot
// contradict each other at the low end.
FrameScanner::FrameScanner(std::size_t maxLen, std::size_t minLen)
    : m_maxLen(maxLen)
    , m_minLen(std::max(minLen, SmallestLen))
{}

void FrameScanner::feed(std::span<const std::uint8_t> bytes)
{
    m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
}

// Gives at most one event a call and leaves later bytes buffered, so a caller repeats it until it
// returns nothing. Each event removes at least one byte from the buffer, so such a loop ends.
std::optional<ScanEvent> FrameScanner::next()
{
    const auto start = std::search(m_buffer.begin(), m_buffer.end(), Preamble.begin(), Preamble.end());
    if (start == m_buffer.end()) {
        // Keep a tail that may be the start of a preamble cut in two.
        const std::size_t keep = std::min(m_buffer.size(), Preamble.size() - 1);
        // Noise is dropped at once: without a preamble no more than 4 bytes stay buffered. The
        // kept tail is not counted as skipped until it proves to be noise.
        m_skipped += m_buffer.size() - keep;
        m_buffer.erase(m_buffer.begin(), m_buffer.end() - static_cast<std::ptrdiff_t>(keep));
        return std::nullopt;
    }
    m_skipped += static_cast<std::size_t>(start - m_buffer.begin());
    m_buffer.erase(m_buffer.begin(), start);
    if (m_buffer.size() < FrameHeaderBytes)
        return std::nullopt;
    const std::size_t len = bigEndian(m_buffer, Preamble.size());
    ScanEvent event;
    // Zeroed before dropOneByte() can run, so a byte dropped for this event is counted in the next
    // one's skipped.
    event.skipped = std::exchange(m_skipped, 0);
    event.len = static_cast<std::uint16_t>(len);
    // A preamble that starts no frame costs one byte: noise may hold the
    // preamble's bytes, and a real frame may begin inside what it claimed.
    auto dropOneByte = [this] {
        m_buffer.erase(m_buffer.begin());
        ++m_skipped;
    };
    // Checked before waiting for the rest of the frame, so a LEN above m_maxLen does not hold the
    // scanner up.
    if (len < SmallestLen || len > m_maxLen) {
        dropOneByte();
        event.kind = ScanEvent::Kind::BadLength;
        return event;
    }
    if (m_buffer.size() < FrameHeaderBytes + len) {
        // A false start with a long LEN would wait for bytes that never come:
        // a whole good frame after it wins.
        if (const auto later = goodFrameAfterStart()) {
            // The false start's bytes become skipped bytes of the later frame. That frame is
            // already whole with a good checksum, so the call below returns its event and does not
            // come through here again.
            m_skipped = event.skipped + *later;
            m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(*later));
            return next();
        }
        // No event goes out, so the count taken above is put back; otherwise those bytes would be
        // missing from the next event.
        m_skipped = event.skipped;
        return std::nullopt;
    }
    const auto frameEnd = m_buffer.begin() + static_cast<std::ptrdiff_t>(FrameHeaderBytes + len);
    // The two LEN bytes and the body without CHK: with LEN 20 that is 21 bytes, and CHK is the one
    // after them.
    const std::span<const std::uint8_t> counted(m_buffer.data() + Preamble.size(), 2 + len - 1);
    if (checksum(counted) != *(frameEnd - 1)) {
        event.kind = ScanEvent::Kind::BadChecksum;
        event.raw.assign(m_buffer.begin(), frameEnd);
        dropOneByte();
        return event;
    }
    if (len < m_minLen) {
        // A whole frame, but no answer (a command echoed back): a false start.
        event.kind = ScanEvent::Kind::Short;
        event.raw.assign(m_buffer.begin(), frameEnd);
        dropOneByte();
        return event;
    }
    event.kind = ScanEvent::Kind::Frame;
    event.body.assign(m_buffer.begin() + FrameHeaderBytes, frameEnd - 1);
    event.raw.assign(m_buffer.begin(), frameEnd);
    m_buffer.erase(m_buffer.begin(), frameEnd);
    return event;
}

// Needs a non-empty buffer, since it starts at the second byte; next() calls it only with a full
// header buffered. The result is an offset from the buffer's front.
std::optional<std::size_t> FrameScanner::goodFrameAfterStart() const
{
    for (auto at = m_buffer.begin() + 1;; ++at) {
        at = std::search(at, m_buffer.end(), Preamble.begin(), Preamble.end());
        const auto have = static_cast<std::size_t>(m_buffer.end() - at);
        // Any preamble further on has even fewer bytes behind it, so the search can stop here.
        if (at == m_buffer.end() || have < FrameHeaderBytes)
            return std::nullopt;
        const std::size_t len = bigEndian(std::span(&*at, have), Preamble.size());
        // This candidate may be noise or still incomplete, yet a shorter frame behind it can be
        // whole, so the search moves on by one byte.
        if (len < SmallestLen || len > m_maxLen || have < FrameHeaderBytes + len)
            continue;
        const std::span<const std::uint8_t> counted(&*at + Preamble.size(), 2 + len - 1);
        if (checksum(counted) == *(at + static_cast<std::ptrdiff_t>(FrameHeaderBytes + len) - 1))
            return static_cast<std::size_t>(at - m_buffer.begin());
    }
}

// A preamble cut in two counts as no start and gives 0. The 5 preamble bytes alone give 2, for
// LEN; with LEN 20 and 10 bytes buffered, 7 + 20 - 10 = 17 are missing.
std::size_t FrameScanner::missing() const
{
    const auto start = std::search(m_buffer.begin(), m_buffer.end(), Preamble.begin(), Preamble.end());
    if (start == m_buffer.end())
        return 0;
    const auto have = static_cast<std::size_t>(m_buffer.end() - start);
    if (have < FrameHeaderBytes)
        return FrameHeaderBytes - have;
    const std::size_t len = bigEndian(std::span(&*start, have), Preamble.size());
    return have >= FrameHeaderBytes + len ? 0 : FrameHeaderBytes + len - have;
}

void FrameScanner::clear()
{
    m_buffer.clear();
    m_skipped = 0;
}

std::optional<Answer> answerFromBody(std::span<const std::uint8_t> body)
{
    if (body.size() < 3)
        return std::nullopt;
    Answer answer;
    answer.sw1 = body[0];
    answer.sw2 = body[1];
    answer.sw3 = body[2];
    answer.data.assign(body.begin() + 3, body.end());
    return answer;
}

// The spans point into answer.data, so the answer must outlive them and stay unchanged. A length
// of zero is accepted and gives an empty block.
std::optional<CardBlocks> splitBlocks(const Answer &answer, bool withFingerprint)
{
    const std::span<const std::uint8_t> data(answer.data);
    const std::size_t header = withFingerprint ? 6 : 4;
    if (data.size() < header)
        return std::nullopt;
    const std::size_t text = bigEndian(data, 0);
    const std::size_t photo = bigEndian(data, 2);
    const std::size_t fingerprint = withFingerprint ? bigEndian(data, 4) : 0;
    // The text is in 16-bit units: an odd length is no text block.
    if (text > TextCapacity || text % 2 != 0 || photo > PhotoCapacity || fingerprint > FingerprintCapacity)
        return std::nullopt;
    // The lengths must account for every byte: text 256 and photo 1024 without a fingerprint need
    // exactly 4 + 256 + 1024 = 1284. This also keeps the subspans below in range.
    if (data.size() != header + text + photo + fingerprint)
        return std::nullopt;
    CardBlocks blocks;
    blocks.text = data.subspan(header, text);
    blocks.photo = data.subspan(header + text, photo);
    blocks.fingerprint = data.subspan(header + text + photo, fingerprint);
    return blocks;
}

bool isSuccessCode(std::uint8_t sw3)
{
    return sw3 == Sw3::Done || sw3 == Sw3::Found;
}

bool mayAnswer(Command command, const Answer &answer)
{
    if (isSuccess(command, answer))
        return true;
    if (isSuccessCode(answer.sw3))
        return false;
    const auto owned = statusOwner(answer.sw3);
    // Status 80 is refused for select because find card owns it, while 10 has no owner and may
    // answer any command.
    return !owned || *owned == command;
}

Fit classify(Command command, const Answer &answer, std::span<const Command> unanswered)
{
    // An earlier command's answer may come first, so doubt goes to Late: a bare 90 to select is
    // Late here, but Invalid once nothing is unanswered.
    if (!unanswered.empty())
        return mayAnswer(command, answer) ? Fit::Held : Fit::Late;
    // Taking a success code whose data does not fit would report a success
    // without its data.
    if (isSuccessCode(answer.sw3) && !isSuccess(command, answer))
        return Fit::Invalid;
    return Fit::Ours;
}

// As a scanner's maxLen this rejects a false LEN earlier than the default would: ReadBase allows 4
// + 4 + 256 + 1024 = 1288, against 2314 for MaxAnswerLen.
std::size_t largestAnswerLen(Command command)
{
    constexpr std::size_t status = SmallestAnswerLen;
    switch (command) {
    case Command::Reset:
    case Command::Status: return status;
    case Command::SamId: return status + SamIdBytes;
    case Command::FindCard: return status + ResponseCapacity;
    case Command::SelectCard: return status + SelectBytes;
    case Command::ReadBase: return status + 4 + TextCapacity + PhotoCapacity;
    case Command::ReadBaseFingerprint: return MaxAnswerLen;
    case Command::ReadAppendedAddress: return status + AppendedAddressBytes;
    }
    return MaxAnswerLen;
}

} // namespace tessvik::serial
