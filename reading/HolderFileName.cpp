// SPDX-License-Identifier: MIT
#include "HolderFileName.h"

namespace tessvik {
namespace {

// Builds a file name one character at a time, replacing what cannot stand in it and counting UTF-8
// bytes against this limit. The first character is checked last, because replacement and cutting
// decide what it is.
constexpr qsizetype MaxNameBytes = 255 - 4; // room for ".bmp" and ".jpg"

bool forbidden(char16_t c)
{
    if (c < 0x20 || c == 0x7F || c == u'/' || c == u'\\')
        return true;
#ifdef Q_OS_WIN
    if (c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' || c == u'?' || c == u'*')
        return true;
#endif
    return false;
}

} // namespace

QString holderFileName(const QString &idNumber, const QString &name)
{
    const QString joined = idNumber + name;
    QString safe;
    safe.reserve(joined.size());
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < joined.size(); ++i) {
        const char16_t c = joined[i].unicode();
        QString piece;
        // A valid pair is kept whole and counted as one character, so the cut cannot split it.
        if (QChar::isHighSurrogate(c) && i + 1 < joined.size() && QChar::isLowSurrogate(joined[i + 1].unicode())) {
            piece = joined.mid(i, 2);
            ++i;
        } else if (QChar::isSurrogate(c) || forbidden(c)) {
            piece = QStringLiteral("_");
        } else {
            piece = QString(QChar(c));
        }
        bytes += piece.toUtf8().size();
        // Stops at the first character that does not fit, so the result never skips one and goes
        // on.
        if (bytes > MaxNameBytes)
            break;
        safe += piece;
    }
    // Not hidden, not taken for an option, never just the extension.
    if (safe.isEmpty() || safe.startsWith(u'.') || safe.startsWith(u'-')) {
        safe.prepend(u'_');
        // The added "_" can push a full name one byte over, from 251 to 252; dropping the last
        // character, both halves of a pair, makes room again.
        if (safe.toUtf8().size() > MaxNameBytes)
            safe.chop(QChar::isLowSurrogate(safe.back().unicode()) ? 2 : 1);
    }
    return safe;
}

} // namespace tessvik
