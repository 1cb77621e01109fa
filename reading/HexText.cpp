// SPDX-License-Identifier: MIT
#include "HexText.h"

namespace tessvik {

// Fills a string sized beforehand, two digits per byte, so 0x3F gives "3F"; the text starts
// uninitialised, so the loop must write every position.
QString hexText(const unsigned char *bytes, std::size_t count)
{
    static constexpr char16_t digits[] = u"0123456789ABCDEF";
    QString text(static_cast<qsizetype>(count * 2), Qt::Uninitialized);
    QChar *out = text.data();
    for (std::size_t i = 0; i < count; ++i) {
        out[2 * i] = QChar(digits[bytes[i] >> 4]);
        out[2 * i + 1] = QChar(digits[bytes[i] & 0x0F]);
    }
    return text;
}

} // namespace tessvik
