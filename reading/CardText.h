#pragma once

#include <QString>

#include <cstddef>

namespace tessvik {

// Decodes units 16-bit little-endian code units from bytes, never reading
// more than byteCount bytes: a count past the end is cut to what is there.
QString decodeUtf16Le(const unsigned char *bytes, std::size_t byteCount, std::size_t units);

// Removes every character up to U+0020 (spaces, controls, NUL) from both ends.
QString trimmed(const QString &text);

// The text up to its first NUL character.
QString upToNul(const QString &text);

} // namespace tessvik
