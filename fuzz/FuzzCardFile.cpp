// SPDX-License-Identifier: MIT
// Any card file: the parser gives a card or a line-numbered error, and a card
// never holds more than the reader may write.

#include "CardFile.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string content(reinterpret_cast<const char *>(data), size);
    const auto parsed = tessvik::simulator::parseCardFile(content, "/nonexistent");
    if (parsed.card) {
        const auto &card = *parsed.card;
        if (card.photo.size() > tessvik::simulator::PhotoCapacity
            || card.fingerprint.size() > tessvik::simulator::FingerprintCapacity
            || card.appendedAddress.size() > 2 * tessvik::simulator::AppendedAddressUnits)
            std::abort();
    } else if (parsed.error.rfind("line ", 0) != 0) {
        std::abort();
    }
    return 0;
}
