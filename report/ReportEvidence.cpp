// SPDX-License-Identifier: MIT
#include "ReportEvidence.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>

#include <cstdlib>

namespace tessvik::report {

// Turns a record's times, file and card numbers into the texts that identify a report. The
// functions share no state and mark bad input by an empty result, a placeholder or the text
// unchanged. fileSha256 gives the hash from which reportId takes its tail.
std::optional<int> utcOffsetOf(const QString &iso)
{
    const QDateTime time = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (!time.isValid() || time.timeSpec() == Qt::LocalTime)
        return std::nullopt;
    return time.offsetFromUtc();
}

QString issuedNow()
{
    const QDateTime now = QDateTime::currentDateTime();
    // A time with an explicit offset is written with it, as in +08:00; a plain local time would be
    // written without one.
    return now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate);
}

QString localTimeText(const QString &iso, std::optional<int> offsetSeconds)
{
    QDateTime time = QDateTime::fromString(iso, Qt::ISODateWithMs);
    // A text without an offset parses as local time. It is returned as it is, since its zone is
    // unknown.
    if (!time.isValid() || time.timeSpec() == Qt::LocalTime)
        return iso;
    if (offsetSeconds)
        time = time.toOffsetFromUtc(*offsetSeconds);
    const int offset = time.offsetFromUtc();
    QString zone = QStringLiteral("UTC");
    if (offset != 0) {
        // The sign is written separately. -12600 seconds are 210 minutes, which gives UTC-3:30;
        // 28800 gives UTC+8.
        const int minutes = std::abs(offset) / 60;
        zone += (offset < 0 ? u'-' : u'+') + QString::number(minutes / 60);
        if (minutes % 60 != 0)
            zone += QStringLiteral(":%1").arg(minutes % 60, 2, 10, QLatin1Char('0'));
    }
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" (") + zone + u')';
}

QString fileSha256(const QString &path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

QString reportId(const QString &start, const QString &recordSha256)
{
    const QDateTime time = QDateTime::fromString(start, Qt::ISODateWithMs);
    const QString when =
        time.isValid() ? time.toString(QStringLiteral("yyyyMMdd-HHmmss")) : QStringLiteral("00000000-000000");
    const QString hash = recordSha256.isEmpty() ? QStringLiteral("00000000") : recordSha256.left(8);
    return QStringLiteral("TV-%1-%2").arg(when, hash);
}

QString maskedCardNumber(const QString &number)
{
    if (number.size() <= 8)
        return QString(number.size(), u'*');
    // The length is kept: 18 characters show 4, then 10 stars, then 4.
    return number.left(4) + QString(number.size() - 8, u'*') + number.right(4);
}

} // namespace tessvik::report
