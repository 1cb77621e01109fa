#pragma once

#include "CardType.h"
#include "ReadOptions.h"
#include "TimedReader.h"
#include "WindowOperations.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>

namespace tessvik::cli {

class ConsoleWindow;

// What one read did, gathered from the recorded window operations and
// reader calls.
struct ReadReport
{
    std::int32_t port = 0;
    std::vector<ReaderCall> calls;
    bool ok = false;
    QString outcome; // "ok", the failure message, or the error's text
    QStringList log;
    std::optional<QString> rawText;
    std::map<FieldLabel, QString> fields;
    std::optional<CardType> type;
    std::array<unsigned char, TextBlockBytes> block{};
    QStringList photoFiles;
    std::optional<QString> fingerprintLength;
    QString fingerprintHex;
    std::optional<QString> appendedAddress;
    std::optional<qint64> elapsedMs; // the read's own 执行耗时 line
    double wallMs = 0;
};

// error: the text of an error that ended the read, if one did.
ReadReport makeReport(std::int32_t port, const TimedReader &reader, const ConsoleWindow &window,
                      const std::optional<QString> &error, const QString &photoDirectory, ReadOptions options,
                      double wallMs);

QJsonObject toJson(const ReadReport &report);
// The log lines, then "caption: text" for every label the read set.
QString toText(const ReadReport &report);

// The JSON key and the Chinese caption of a field label.
const char *fieldKey(FieldLabel label);
QString fieldCaption(FieldLabel label);

} // namespace tessvik::cli
