// SPDX-License-Identifier: MIT
#include "CardText.h"

#include <algorithm>

namespace tessvik {

// Turns raw UTF-16 bytes into text and prepares it for further use. Decoding keeps NULs and lone
// surrogates as they are; cutting, trimming and repairing are separate steps that the caller
// combines. Each step returns a new value and leaves its argument unchanged.
QString decodeUtf16Le(const unsigned char *bytes, std::size_t byteCount, std::size_t units)
{
    const std::size_t count = std::min(units, byteCount / 2);
    QString text(static_cast<qsizetype>(count), Qt::Uninitialized);
    QChar *out = text.data();
    for (std::size_t i = 0; i < count; ++i)
        out[i] = QChar(static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    return text;
}

QString trimmed(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= 0x20)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 0x20)
        --end;
    return text.mid(begin, end - begin);
}

QString wellFormed(const QString &text)
{
    QString result = text; // shared until a lone surrogate is replaced
    const qsizetype size = text.size();
    const QChar *units = text.constData();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = units[i].unicode();
        if (!QChar::isSurrogate(c))
            continue;
        // A high surrogate followed by a low one is a valid pair, and the extra increment skips
        // its second half, which would otherwise be replaced as lone.
        if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(units[i + 1].unicode()))
            ++i;
        else
            result[i] = QChar::ReplacementCharacter;
    }
    return result;
}

QString upToNul(const QString &text)
{
    const qsizetype nul = text.indexOf(QChar(0));
    return nul < 0 ? text : text.left(nul);
}

} // namespace tessvik

namespace tessvik {

QString withVisibleControls(const QString &text)
{
    QString line = text;
    for (QChar &c : line) {
        // The symbols lie in the same order as the controls, so adding is enough: a line feed,
        // 0x0A, becomes U+240A. NUL, if still present, becomes U+2400.
        if (c.unicode() < 0x20)
            c = QChar(0x2400 + c.unicode());
        else if (c.unicode() == 0x7F)
            c = QChar(0x2421);
        else if (c.unicode() == 0x85 || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QChar(0x2424);
    }
    return line;
}

} // namespace tessvik
