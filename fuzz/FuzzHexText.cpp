// SPDX-License-Identifier: MIT
// Any bytes: the hex text is twice as long, upper-case, and reads back to the bytes.

#include "HexText.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = tessvik::hexText(data, size);
    if (text.size() != static_cast<qsizetype>(2 * size))
        std::abort();
    const QByteArray back = QByteArray::fromHex(text.toLatin1());
    if (back.size() != static_cast<qsizetype>(size) || (size && std::memcmp(back.constData(), data, size) != 0))
        std::abort();
    if (text != text.toUpper())
        std::abort();
    return 0;
}
