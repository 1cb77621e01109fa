// SPDX-License-Identifier: MIT
#include "CallOutputs.h"

#include "Connection.h"

#include <algorithm>
#include <cstring>

namespace tessvik::serial {
namespace {

// A null buffer or an empty block leaves the destination untouched, and a block longer than
// capacity is cut without any sign to the caller.
void copyOut(std::span<const std::uint8_t> block, unsigned char *buffer, std::size_t capacity)
{
    if (buffer && !block.empty())
        std::memcpy(buffer, block.data(), std::min(block.size(), capacity));
}

void setLength(unsigned int *length, std::size_t value)
{
    if (length)
        *length = static_cast<unsigned int>(value);
}

} // namespace

int takeAnswer(Command command, const Answer &answer, const CallBuffers &out)
{
    // Tested before the success check, which would turn this code into a reader error. The call
    // returns 144 with neither the address nor its length written, while an address that was found
    // returns 159.
    if (command == Command::ReadAppendedAddress && answer.sw3 == Sw3::NoAppendedAddress)
        return DoneStatus;
    const bool success = answer.sw3 == (command == Command::FindCard ? Sw3::Found : Sw3::Done);
    if (!success)
        return readerStatus(answer.sw3);
    // Never a success without the data that makes it one.
    if (!isSuccess(command, answer))
        return Status::BadFrame;
    switch (command) {
    case Command::Reset:
    case Command::Status: return DoneStatus;
    case Command::SamId: copyOut(answer.data, out.address, answer.data.size()); return DoneStatus;
    case Command::FindCard: copyOut(answer.data, out.response, FindResponseBytes); return FoundStatus;
    case Command::SelectCard: copyOut(answer.data, out.response, SelectResponseBytes); return DoneStatus;
    case Command::ReadBase:
    case Command::ReadBaseFingerprint: {
        const bool withFingerprint = command == Command::ReadBaseFingerprint;
        // Split before anything is copied, so a bad split returns BadFrame with all the caller's
        // buffers and lengths unchanged.
        const auto blocks = splitBlocks(answer, withFingerprint);
        if (!blocks)
            return Status::BadFrame;
        copyOut(blocks->text, out.text, TextCapacity);
        // Two bytes make one unit: a 256-byte text block gives a length of 128.
        setLength(out.textLength, blocks->text.size() / 2);
        copyOut(blocks->photo, out.photo, PhotoCapacity);
        setLength(out.photoLength, blocks->photo.size());
        // After a plain ReadBase, the fingerprint buffer and its length keep whatever the caller
        // had in them.
        if (withFingerprint) {
            copyOut(blocks->fingerprint, out.fingerprint, FingerprintCapacity);
            setLength(out.fingerprintLength, blocks->fingerprint.size());
        }
        return DoneStatus;
    }
    case Command::ReadAppendedAddress:
        copyOut(answer.data, out.address, AppendedAddressBytes);
        setLength(out.addressLength, answer.data.size() / 2);
        return FoundStatus;
    }
    // A command without a case above ends here, as a failure with nothing written.
    return Status::BadFrame;
}

} // namespace tessvik::serial
