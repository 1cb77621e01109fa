// SPDX-License-Identifier: MIT
// Any 256-byte text block with any reported length: the raw line and the ten
// fields decode without reading past the block, and trimmed fields have no
// spaces or controls at their ends.

#include "CardText.h"
#include "CommandError.h"
#include "TextBlock.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void checkTrimmed(const QString &text)
{
    if (!text.isEmpty() && (text.front().unicode() <= 0x20 || text.back().unicode() <= 0x20))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::uint32_t reportedLength = 0;
    if (size >= 4) {
        std::memcpy(&reportedLength, data, 4);
        data += 4;
        size -= 4;
    }
    std::array<unsigned char, tessvik::TextBlockBytes + 1> buffer{};
    std::memcpy(buffer.data(), data, std::min(size, tessvik::TextBlockBytes));

    const QString raw =
        tessvik::upToNul(tessvik::decodeUtf16Le(buffer.data(), tessvik::TextBlockBytes, reportedLength));
    if (raw.size() > static_cast<qsizetype>(tessvik::TextBlockUnits))
        std::abort();

    std::array<unsigned char, tessvik::TextBlockBytes> bytes{};
    std::memcpy(bytes.data(), buffer.data(), bytes.size());
    const tessvik::TextBlock block(bytes);
    checkTrimmed(block.name());
    checkTrimmed(block.address());
    checkTrimmed(block.idNumber());
    checkTrimmed(block.authority());
    if (block.sex() != QStringLiteral("男") && block.sex() != QStringLiteral("女"))
        std::abort();
    if (!block.validity().contains(u'-'))
        std::abort();
    if (block.birthYear().size() > 4)
        std::abort();
    for (auto field : {&tessvik::TextBlock::nation, &tessvik::TextBlock::birthMonth, &tessvik::TextBlock::birthDay}) {
        try {
            (block.*field)();
        } catch (const tessvik::ConversionError &) {
        }
    }
    return 0;
}
