// SPDX-License-Identifier: MIT
#include "OptionalReads.h"

#include "BuildVariant.h"
#include "CardText.h"
#include "HexText.h"
#include "LogLines.h"
#include "ReaderLibrary.h"
#include "WindowOperations.h"

#include <algorithm>
#include <array>

namespace tessvik {

// Runs the two extra reads of a card, each with one reader call into local buffers, followed by
// log lines. The fingerprint call also delivers text and photo, which are dropped here. The two
// differ in their treatment of the status: the fingerprint is logged regardless, the address only
// when found.
FingerprintOutcome fingerprintRead(ReaderLibrary &reader, WindowOperations &window, std::int32_t port)
{
    std::array<unsigned char, 257> text{};
    std::array<unsigned char, 1025> photo{};
    // Zeroed, so a failed read that leaves the buffer alone but reports a length logs zeros, not
    // stray memory.
    std::array<unsigned char, FingerprintCapacity + 1> fingerprint{};
    std::uint32_t textLength = 0;
    std::uint32_t photoLength = 0;
    std::uint32_t fingerprintLength = 0;

    const std::int32_t status = reader.readBaseFPMsg(port, text.data(), &textLength, photo.data(), &photoLength,
                                                     fingerprint.data(), &fingerprintLength, 1);

    // A reported length past the data is cut to the buffer, so the dump and the
    // length line always agree.
    const std::uint32_t length = std::min(fingerprintLength, FingerprintCapacity);
    window.appendLogLine(FingerprintLengthLine.toString() + QString::number(length));
    window.appendLogLine(FingerprintHexLine.toString() + hexText(fingerprint.data(), length));
    return {status, length};
}

std::int32_t appendedAddressRead(ReaderLibrary &reader, WindowOperations &window, std::int32_t port)
{
    std::array<unsigned char, AppendedAddressUnits * 2 + 1> address{};
    std::uint32_t length = 0;

    const std::int32_t status = reader.readNewAppMsg(port, address.data(), &length, 1);
    if (status != ReaderStatus::Found)
        return status;
    // The buffer's text part is 35 units of two bytes, 70 bytes; the spare last byte is left out.
    const QString text = trimmed(decodeUtf16Le(address.data(), std::size_t{AppendedAddressUnits} * 2, length));
    // Cut at the first NUL, so nothing after it reaches the log.
    window.appendLogLine(upToNul(AppendedAddressLine.toString() + text));
    return status;
}

} // namespace tessvik
