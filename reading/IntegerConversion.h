// SPDX-License-Identifier: MIT
#pragma once

#include <QStringView>

#include <cstdint>

namespace tessvik {

// Converts a card text to an integer: spaces in front are skipped, then an
// optional sign and decimal digits, or a "$", "x", "X" or "0x" prefix and
// hexadecimal digits; a NUL ends the number. Throws ConversionError for an
// empty text, a sign or prefix without digits, any other character, or a value
// that does not fit. Hexadecimal takes 32 bits, so $FFFFFFFF is -1.
std::int32_t convertToInteger(QStringView text);

} // namespace tessvik
