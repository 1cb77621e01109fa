// SPDX-License-Identifier: MIT
#include "ReadReport.h"

#include "BuildVariant.h"
#include "CardText.h"
#include "ConsoleWindow.h"
#include "HexText.h"
#include "HolderFileName.h"
#include "JsonWriter.h"
#include "LogLines.h"
#include "ReasonText.h"

#include <QFileInfo>
#ifdef _WIN32
#include <QDateTime>
#endif
#include <QJsonArray>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace tessvik::report {
namespace {

// Turns the record of one read into a ReadReport and writes that report as JSON, as plain text or
// as diagnostic lines. makeReport does the gathering: it cleans the window's texts, picks values
// out of the log by their line prefixes and settles on one outcome. The writers then work from the
// finished report alone, so a value has to be stored there to reach the output. The JSON writer
// keeps its keys the same for every read and puts null where a value is lacking, while the text
// forms leave such parts out.
void writeForeignFields(JsonWriter &json, const ForeignPermanentFields &f)
{
    json.beginObject()
        .key("english_name")
        .value(f.englishName)
        .key("sex")
        .value(f.sex)
        .key("card_number")
        .value(f.cardNumber)
        .key("nationality")
        .value(f.nationality)
        .key("chinese_name")
        .value(f.chineseName)
        .key("issue_date")
        .value(f.issueDate)
        .key("expiry_date")
        .value(f.expiryDate)
        .key("birth_date")
        .value(f.birthDate)
        .key("card_version")
        .value(f.cardVersion)
        .key("authority_code")
        .value(f.authorityCode)
        .key("type")
        .value(f.type)
        .endObject();
}

} // namespace

// These keys are part of the JSON output, so changing one changes what its consumers must look up.
// A value outside the cases gives an empty key.
const char *fieldKey(FieldLabel label)
{
    switch (label) {
    case FieldLabel::Labelxm: return "name";
    case FieldLabel::Labelsex: return "sex";
    case FieldLabel::Labelmz: return "nation";
    case FieldLabel::Labelyyyy: return "birth_year";
    case FieldLabel::Labelmm: return "birth_month";
    case FieldLabel::Labeldd: return "birth_day";
    case FieldLabel::Labeladdress: return "address";
    case FieldLabel::Labelgmsfhm: return "id_number";
    case FieldLabel::Labelqfjg: return "authority";
    case FieldLabel::Labelyxqx: return "validity";
    }
    return "";
}

QString fieldCaption(FieldLabel label)
{
    switch (label) {
    case FieldLabel::Labelxm: return QStringLiteral("姓名");
    case FieldLabel::Labelsex: return QStringLiteral("性别");
    case FieldLabel::Labelmz: return QStringLiteral("民族");
    case FieldLabel::Labelyyyy: return QStringLiteral("出生年");
    case FieldLabel::Labelmm: return QStringLiteral("出生月");
    case FieldLabel::Labeldd: return QStringLiteral("出生日");
    case FieldLabel::Labeladdress: return QStringLiteral("住址");
    case FieldLabel::Labelgmsfhm: return QStringLiteral("公民身份号码");
    case FieldLabel::Labelqfjg: return QStringLiteral("签发机关");
    case FieldLabel::Labelyxqx: return QStringLiteral("有效期限");
    }
    return {};
}

// The order matters: the log is cleaned before it is searched, and the fields are filled before
// the photo's file name is built from them. The result is copied into the report and only the copy
// is altered, so the tests on result still see what the sequence said.
ReadReport makeReport(std::int32_t port, const ReadResult &result, const TimedReader &reader,
                      const ConsoleWindow &window, const std::optional<QString> &error, const QString &photoDirectory,
                      ReadOptions options, double wallMs, std::chrono::system_clock::time_point time)
{
    ReadReport report;
    report.port = port;
    report.time = time;
    report.options = options;
    report.result = result;
    report.calls = reader.calls();
    // Card texts may hold lone surrogates; what is written out is valid UTF-8.
    for (const QString &line : window.log())
        report.log << wellFormed(line);
    for (const auto &[label, text] : window.labels())
        report.fields[label] = wellFormed(text);
    report.wallMs = wallMs;
    // Finds values by the prefixes of the log's lines, so these constants must match what the read
    // writes. If several lines match, the last one wins. The elapsed line needs both its prefix
    // and its unit, and the digits between them are the number; text that is no number gives 0.
    for (const QString &line : report.log) {
        if (line.startsWith(ElapsedLine) && line.endsWith(ElapsedUnit))
            report.elapsedMs =
                line.mid(ElapsedLine.size(), line.size() - ElapsedLine.size() - ElapsedUnit.size()).toLongLong();
        else if (line.startsWith(FingerprintHexLine))
            report.fingerprintHex = line.mid(FingerprintHexLine.size());
        else if (line.startsWith(AppendedAddressLine))
            report.appendedAddress = line.mid(AppendedAddressLine.size());
    }
    // Block and type are set only for a read whose text was read, so a set type also tells the
    // writers that the block holds card data.
    if (result.readStatus == ReaderStatus::Done) {
        // The line after the port and the separator.
        if (report.log.size() > 2)
            report.rawText = report.log[2];
        report.block = reader.textBlock();
        // The type the sequence found takes precedence; otherwise it is worked out from the block.
        report.type = result.cardType ? *result.cardType : cardType(report.block);
    }
    if (report.result.failure) {
        report.result.failure->message = wellFormed(report.result.failure->message);
        report.result.failure->detail = wellFormed(report.result.failure->detail);
    }
    // The outcome is chosen in this order: a failure that has a message, an error that ended the
    // read, success, and last the final log line. A failure with an empty message does not settle
    // it and falls through to the next test.
    if (result.failure && !result.failure->message.isEmpty()) {
        report.outcome = report.result.failure->message;
    } else if (error) {
        report.outcome = wellFormed(*error);
        // Stores the error as a failure of the step the read had reached, with no status, so that
        // the JSON and the diagnostic lines report it like any other failure.
        report.result.failure = StepFailure{result.step, std::nullopt, QStringLiteral("error"), report.outcome, {}};
    } else if (result.ok()) {
        report.ok = true;
        report.outcome = QStringLiteral("ok");
    } else {
        // With neither a message nor an error, the last line shown is the best account of how the
        // read ended; an empty log leaves the outcome empty.
        report.outcome = report.log.isEmpty() ? QString() : report.log.last();
    }
    // Both labels are checked with count before they are indexed, because operator[] on the map
    // would add an empty field and the writers would then print it.
    if (result.photo && report.fields.count(FieldLabel::Labelgmsfhm) && report.fields.count(FieldLabel::Labelxm)) {
        const QString holder =
            photoDirectory + holderFileName(report.fields[FieldLabel::Labelgmsfhm], report.fields[FieldLabel::Labelxm]);
        // The directory is joined as plain text, so it must already end with a separator.
        for (const QString &path : {photoDirectory + QStringLiteral("picture.wlt"), holder + QStringLiteral(".bmp"),
                                    holder + QStringLiteral(".jpg")}) {
            // Lists only files that exist when the report is made, since a photo step need not
            // leave all three. A file already there from an earlier read would be listed too.
            if (QFileInfo::exists(path))
                report.photoFiles << path;
        }
    }
    return report;
}

QString isoTime(std::chrono::system_clock::time_point time)
{
#ifdef _WIN32
    return QDateTime::fromMSecsSinceEpoch(
               std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count())
        .toOffsetFromUtc(QDateTime::currentDateTime().offsetFromUtc())
        .toString(Qt::ISODateWithMs);
#else
    // Once per read in a stress run: plain C formatting, no time zone objects.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    // tm_gmtoff is in seconds, so this is minutes: 28800 gives 480, written +08:00, and -12600
    // gives -210, written -03:30. The sign is written apart and the digits come from the absolute
    // value, as division and remainder would otherwise both be negative.
    const long offset = local.tm_gmtoff / 60;
    char text[40];
    // strftime returns the length without the terminator, here 19 for a four-digit year, so the
    // milliseconds and offset are written over the terminator. The whole then takes 29 characters
    // of the 40.
    const std::size_t date = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    std::snprintf(text + date, sizeof text - date, ".%03d%c%02ld:%02ld", static_cast<int>(ms % 1000),
                  offset < 0 ? '-' : '+', std::labs(offset) / 60, std::labs(offset) % 60);
    return QString::fromLatin1(text);
#endif
}

// Goes down through arrays and objects and rebuilds them, as the values passed in are const.
// Numbers, booleans and null come back unchanged.
QJsonValue wellFormedJson(const QJsonValue &value)
{
    if (value.isString())
        return wellFormed(value.toString());
    if (value.isArray()) {
        QJsonArray array;
        for (const auto &item : value.toArray())
            array.append(wellFormedJson(item));
        return array;
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        QJsonObject result;
        // Keys that differ only in their lone surrogates become equal here, and the later one then
        // replaces the earlier.
        for (auto it = object.begin(); it != object.end(); ++it)
            result.insert(wellFormed(it.key()), wellFormedJson(it.value()));
        return result;
    }
    return value;
}

QByteArray toJsonLine(const ReadReport &report)
{
    const ReadResult &result = report.result;
    JsonWriter json;
    json.beginObject();
    json.key("type").value("read");
    json.key("time").value(isoTime(report.time));
    json.key("port").value(report.port);
    json.key("ok").value(report.ok);
    json.key("outcome").value(report.outcome);
    json.key("error");
    if (const auto &failure = result.failure) {
        json.beginObject()
            .key("step")
            .value(stepName(failure->step))
            .key("status")
            .value(failure->status)
            .key("code")
            .value(failure->code)
            .key("message")
            .value(failure->message)
            .key("detail");
        // The conditional is used for its effect: just one branch runs and writes the value that
        // belongs to the key before it. Each key needs exactly one value, so neither branch may be
        // dropped.
        failure->detail.isEmpty() ? json.null() : json.value(failure->detail);
        json.endObject();
    } else {
        json.null();
    }
    json.key("calls").beginArray();
    // Times are rounded to a thousandth of a millisecond: 12.34567 becomes 12346 / 1000, so
    // 12.346.
    for (const ReaderCall &call : report.calls) {
        json.beginObject()
            .key("call")
            .value(call.name)
            .key("status")
            .value(call.status)
            .key("ms")
            .value(std::round(call.ms * 1000) / 1000)
            .endObject();
    }
    json.endArray();
    json.key("log").beginArray();
    for (const QString &line : report.log)
        json.value(line);
    json.endArray();
    json.key("raw_text").value(report.rawText);
    json.key("raw_text_hex");
    // Tests the type rather than the block, because the block is a fixed array that is zero-filled
    // when no text was read and would otherwise be written as if it were data.
    if (report.type)
        json.value(hexText(report.block.data(), report.block.size()));
    else
        json.null();
    json.key("fields").beginObject();
    for (const auto &[label, text] : report.fields)
        json.key(fieldKey(label)).value(text);
    json.endObject();
    json.key("card_type");
    if (report.type)
        json.value(cardTypeName(*report.type));
    else
        json.null();
    json.key("foreign_permanent_2017");
    // An empty optional never equals a value, so this also covers a read that has no type.
    if (report.type == CardType::ForeignPermanent2017)
        writeForeignFields(json, foreignPermanent2017(report.block));
    else
        json.null();
    // The number field of any card type, whether or not a label shows it.
    json.key("id_check_character_ok")
        .value(report.type ? idCheckCharacterRight(cardNumberField(report.block)) : std::nullopt);
    // A step not asked for is null; one asked for but not reached has a null status.
    json.key("photo");
    if (report.options.photo) {
        json.beginObject()
            .key("decoder_status")
            .value(result.photo ? result.photo->decoderStatus : std::nullopt)
            .key("files")
            .beginArray();
        for (const QString &path : report.photoFiles)
            json.value(path);
        json.endArray().endObject();
    } else {
        json.null();
    }
    json.key("fingerprint");
    if (report.options.fingerprint) {
        json.beginObject().key("status").value(result.fingerprintStatus).key("length").value(result.fingerprintLength);
        json.key("hex");
        // Without a status the step was not reached, so nothing is known and both hex and present
        // are null. With one, a missing or zero length means present is false.
        result.fingerprintStatus ? json.value(report.fingerprintHex) : json.null();
        json.key("present");
        result.fingerprintStatus ? json.value(result.fingerprintLength.value_or(0) > 0) : json.null();
        json.endObject();
    } else {
        json.null();
    }
    json.key("appended_address");
    if (report.options.appendedAddress)
        json.beginObject()
            .key("status")
            .value(result.appendedStatus)
            .key("text")
            .value(report.appendedAddress)
            .endObject();
    else
        json.null();
    // qint64 and std::int64_t can be different types of the same size, so the value is converted
    // to give both branches one optional type.
    json.key("elapsed_ms").value(report.elapsedMs ? std::optional<std::int64_t>(*report.elapsedMs) : std::nullopt);
    json.key("wall_ms").value(std::round(report.wallMs * 1000) / 1000);
    json.endObject();
    return json.text();
}

QString toText(const ReadReport &report)
{
    QString text;
    for (const QString &line : report.log)
        text += withVisibleControls(line) + u'\n';
    for (const auto &[label, value] : report.fields)
        text += fieldCaption(label) + QStringLiteral(": ") + withVisibleControls(value) + u'\n';
    // The outcome is often a line of the log already; it is added only when no whole line equals
    // it, so the user does not read the same reason twice.
    if (!report.ok && !report.log.contains(report.outcome))
        text += QStringLiteral("错误：") + withVisibleControls(report.outcome) + u'\n';
    return text;
}

QString failureLine(const StepFailure &failure)
{
    QString line = QStringLiteral("%1 failed").arg(QString::fromLatin1(stepName(failure.step)));
    line += failure.status ? QStringLiteral(" (status %1, %2)").arg(*failure.status).arg(failure.code)
                           : QStringLiteral(" (%1)").arg(failure.code);
    // Message and detail are appended rather than passed to arg, so a "%1" in their text stays as
    // it is.
    line += QStringLiteral(": ") + failure.message;
    if (!failure.detail.isEmpty())
        line += QStringLiteral(": ") + reasonInChinese(failure.detail);
    // Applied last, to the joined line, so that control characters from the message and the detail
    // are both covered.
    return withVisibleControls(line);
}

QString diagnosticLines(const ReadReport &report)
{
    const QString program = QStringLiteral("tessvik-cli: ");
    // A failure is the only thing reported; the notes below are for reads without one, and both
    // can appear, a line each. Errors that ended a read come this way too, since makeReport stores
    // them as failures.
    if (report.result.failure)
        return program + failureLine(*report.result.failure) + u'\n';
    QString text;
    if (report.result.noFingerprintData())
        text += program + QStringLiteral("note: the card holds no fingerprint data\n");
    if (report.result.noAppendedAddress())
        text += program + QStringLiteral("note: the card holds no appended address\n");
    return text;
}

} // namespace tessvik::report
