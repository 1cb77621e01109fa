// SPDX-License-Identifier: MIT
#pragma once

#include "CardType.h"
#include "ReadOptions.h"
#include "ReadResult.h"
#include "TimedReader.h"
#include "WindowOperations.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <map>
#include <optional>

namespace tessvik::report {

class ConsoleWindow;

// What one read did, gathered from the recorded window operations and
// reader calls.
struct ReadReport
{
    std::int32_t port = 0;
    std::chrono::system_clock::time_point time; // when the read started
    ReadOptions options;
    ReadResult result;
    std::vector<ReaderCall> calls;
    bool ok = false;
    QString outcome; // "ok", the failure message, or the error's text
    QStringList log;
    std::optional<QString> rawText;
    std::map<FieldLabel, QString> fields;
    std::optional<CardType> type;
    std::array<unsigned char, TextBlockBytes> block{};
    QStringList photoFiles;
    QString fingerprintHex;
    std::optional<QString> appendedAddress;
    std::optional<qint64> elapsedMs; // the read's own 执行耗时 line
    double wallMs = 0;
};

// result: what the read sequence said of the read; error: the text of an
// error that ended it, if one did.
ReadReport makeReport(std::int32_t port, const ReadResult &result, const TimedReader &reader,
                      const ConsoleWindow &window, const std::optional<QString> &error, const QString &photoDirectory,
                      ReadOptions options, double wallMs, std::chrono::system_clock::time_point time);

// A "read" object as one line of compact JSON (no line break): the same keys
// for every read.
QByteArray toJsonLine(const ReadReport &report);
// The log lines, then "caption: text" for every label the read set.
QString toText(const ReadReport &report);
// For standard error: the failure in one line, or what a read that did not
// fail found missing on the card; empty when there is nothing to say.
QString diagnosticLines(const ReadReport &report);

// "fingerprint failed (status 65, fingerprint_failed): message: detail"
QString failureLine(const StepFailure &failure);
// "2026-12-16T10:04:05.123+08:00": local time with its offset.
QString isoTime(std::chrono::system_clock::time_point time);
// Every string of the value, keys too, with lone surrogates made U+FFFD.
QJsonValue wellFormedJson(const QJsonValue &value);

// The JSON key and the Chinese caption of a field label.
const char *fieldKey(FieldLabel label);
QString fieldCaption(FieldLabel label);

} // namespace tessvik::report
