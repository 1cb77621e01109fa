// SPDX-License-Identifier: MIT
// Any ID number and name: the holder's files are single valid file names
// inside the program directory.

#include "HolderFileName.h"

#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QString texts[2];
    int which = 0;
    // Each pair of bytes is one UTF-16 unit, low byte first; an odd last byte is dropped.
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const auto unit = static_cast<char16_t>(data[i] | data[i + 1] << 8);
        // The first 0xFFFF ends the first text and is not kept; later ones stay in the second.
        // Bytes 41 00 FF FF 42 00 give "A" and "B".
        if (unit == 0xFFFF && which == 0) {
            which = 1;
            continue;
        }
        texts[which] += QChar(unit);
    }
    const QString name = tessvik::holderFileName(texts[0], texts[1]);
    const QString directory = QStringLiteral("/program/");
    for (const char *extension : {".bmp", ".jpg"}) {
        const QString file = name + QLatin1String(extension);
        const QByteArray encoded = QFile::encodeName(file);
        // The limit counts encoded bytes, extension included, not characters.
        if (encoded.size() > 255 || encoded.contains('/') || encoded.contains('\0') || file == u"." || file == u"..")
            std::abort();
        if (QDir::cleanPath(directory + file) != directory + file)
            std::abort();
    }
    return 0;
}
