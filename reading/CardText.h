// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <cstddef>

namespace tessvik {

// Decodes units 16-bit little-endian code units from bytes, never reading
// more than byteCount bytes: a count past the end is cut to what is there.
QString decodeUtf16Le(const unsigned char *bytes, std::size_t byteCount, std::size_t units);

// Removes every character up to U+0020 (spaces, controls, NUL) from both ends.
QString trimmed(const QString &text);

// Control characters (U+0001 to U+001F, U+007F) as their visible symbols
// (U+2401 to U+241F, U+2421), and the other line breaks (U+0085, U+2028,
// U+2029) as the newline symbol U+2424, so a text stays one line.
QString withVisibleControls(const QString &text);

// The text with every lone UTF-16 surrogate replaced by U+FFFD, so that it
// converts to valid UTF-8.
QString wellFormed(const QString &text);

// The text up to its first NUL character.
QString upToNul(const QString &text);

} // namespace tessvik
