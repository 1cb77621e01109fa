// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <optional>

namespace tessvik::report {

// "2026-12-17 10:34:01 (UTC+8)": an ISO 8601 time of the record in the
// offset it was recorded at; the text itself when it is no such time.
// With an offset in seconds, the time is shown at that offset instead: a
// report's times all at the offset its run started at.
QString localTimeText(const QString &iso, std::optional<int> offsetSeconds = std::nullopt);

// Now, as ISO 8601 with the local offset: a report's date of issue.
QString issuedNow();

// The offset from UTC an ISO 8601 time was written at, in seconds.
std::optional<int> utcOffsetOf(const QString &iso);

// The SHA-256 of a file in hex, or empty when it cannot be read.
QString fileSha256(const QString &path);

// "TV-20261217-103401-9f86d081": from the run's start and the record's hash,
// so that every report of one record carries the same ID.
QString reportId(const QString &start, const QString &recordSha256);

// "1101**********002X": a card number with all but its first and last four
// characters hidden; a number of 8 characters or fewer hidden whole.
QString maskedCardNumber(const QString &number);

} // namespace tessvik::report
