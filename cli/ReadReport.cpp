/*
 * Collects what one card read left behind into a ReadReport and renders it as JSON, plain text or
 * diagnostic lines. makeReport copies the result, the timed calls and the window's log and labels,
 * then picks several values back out of the log by the beginnings and positions of its lines, so a
 * change to the log's wording or order also changes the report. The renderers work from the
 * finished report alone. JSON goes through wellFormedJson as its last step, while the text forms
 * pass log lines, field values and failures through withVisibleControls.
 */
#include "ReadReport.h"

#include "BuildVariant.h"
#include "CardText.h"
#include "ConsoleWindow.h"
#include "HexText.h"
#include "HolderFileName.h"
#include "LogLines.h"

#include <QFileInfo>
#include <QJsonArray>

#include <cmath>

namespace tessvik::cli {
namespace {

QJsonObject foreignFields(const ForeignPermanentFields &f)
{
    return {
        {QStringLiteral("english_name"), f.englishName},
        {QStringLiteral("sex"), f.sex},
        {QStringLiteral("card_number"), f.cardNumber},
        {QStringLiteral("nationality"), f.nationality},
        {QStringLiteral("chinese_name"), f.chineseName},
        {QStringLiteral("issue_date"), f.issueDate},
        {QStringLiteral("expiry_date"), f.expiryDate},
        {QStringLiteral("birth_date"), f.birthDate},
        {QStringLiteral("card_version"), f.cardVersion},
        {QStringLiteral("authority_code"), f.authorityCode},
        {QStringLiteral("type"), f.type},
    };
}

} // namespace

// These keys are part of the JSON output, so renaming one changes the format. A new label needs a
// case here and in fieldCaption; labels without one would share the empty key in toJson and
// overwrite each other.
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

ReadReport makeReport(std::int32_t port, const ReadResult &result, const TimedReader &reader,
                      const ConsoleWindow &window, const std::optional<QString> &error, const QString &photoDirectory,
                      ReadOptions options, double wallMs, const QDateTime &time)
{
    ReadReport report;
    report.port = port;
    report.time = time;
    report.options = options;
    report.result = result;
    report.calls = reader.calls();
    report.log = window.log();
    report.fields = window.labels();
    report.wallMs = wallMs;
    // The log is the source of these three values. Should a kind of line occur twice, the later
    // one wins; if it is missing, the field keeps its initial value.
    for (const QString &line : report.log) {
        // The number is what lies between the fixed beginning and the unit. With a beginning of 5
        // characters and a unit of 2, a line of 10 gives the 3 characters from index 5. Text that
        // is no number would give 0.
        if (line.startsWith(ElapsedLine) && line.endsWith(ElapsedUnit))
            report.elapsedMs =
                line.mid(ElapsedLine.size(), line.size() - ElapsedLine.size() - ElapsedUnit.size()).toLongLong();
        else if (line.startsWith(FingerprintHexLine))
            report.fingerprintHex = line.mid(FingerprintHexLine.size());
        else if (line.startsWith(AppendedAddressLine))
            report.appendedAddress = line.mid(AppendedAddressLine.size());
    }
    // Without a completed read the type stays unset, and toJson then writes the card type and the
    // block's hex text as null.
    if (result.readStatus == ReaderStatus::Done) {
        // The line after the port and the separator.
        if (report.log.size() > 2)
            report.rawText = report.log[2];
        report.block = reader.textBlock();
        report.type = cardType(report.block);
    }
    // The order sets which explanation wins: a failure that has a message, then the error passed
    // in, then success, then the last log line. A failure with an empty message falls through, so
    // the later branches can still supply a text.
    if (result.failure && !result.failure->message.isEmpty()) {
        report.outcome = result.failure->message;
    } else if (error) {
        report.outcome = *error;
        // toJson and diagnosticLines look at result.failure and not at the outcome, so the error
        // is stored there as well, with the step reached and no status. Only the report's copy
        // changes, not the caller's result.
        report.result.failure = StepFailure{result.step, std::nullopt, QStringLiteral("error"), *error, {}};
    } else if (result.ok()) {
        report.ok = true;
        report.outcome = QStringLiteral("ok");
    } else {
        // last() must not be called on an empty list, hence the test; the outcome is then an empty
        // text.
        report.outcome = report.log.isEmpty() ? QString() : report.log.last();
    }
    // The file names are built from both labels. Testing with count first matters because
    // operator[] below would add a missing label to the report as an empty field.
    if (result.photo && report.fields.count(FieldLabel::Labelgmsfhm) && report.fields.count(FieldLabel::Labelxm)) {
        const QString holder =
            photoDirectory + holderFileName(report.fields[FieldLabel::Labelgmsfhm], report.fields[FieldLabel::Labelxm]);
        // The names are joined directly, so photoDirectory must end with a separator. Files that
        // do not exist are left out, which gives from none to three paths.
        for (const QString &path : {photoDirectory + QStringLiteral("picture.wlt"), holder + QStringLiteral(".bmp"),
                                    holder + QStringLiteral(".jpg")}) {
            if (QFileInfo::exists(path))
                report.photoFiles << path;
        }
    }
    return report;
}

QString isoTime(const QDateTime &time)
{
    // A local time would be written without its zone. With a fixed offset the text carries it, as
    // in 12:00:00.000+08:00 instead of 12:00:00.000.
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

// A missing status and an empty detail become null, while code and message are written even when
// empty, so the object has the same keys for each failure.
QJsonObject toJson(const StepFailure &failure)
{
    return {
        {QStringLiteral("step"), QString::fromLatin1(stepName(failure.step))},
        {QStringLiteral("status"), failure.status ? QJsonValue(*failure.status) : QJsonValue()},
        {QStringLiteral("code"), failure.code},
        {QStringLiteral("message"), failure.message},
        {QStringLiteral("detail"), failure.detail.isEmpty() ? QJsonValue() : QJsonValue(failure.detail)},
    };
}

// Goes down through arrays and objects and rebuilds them, treating object keys like string values.
// Numbers, booleans and null come back unchanged.
QJsonValue wellFormedJson(const QJsonValue &value)
{
    if (value.isString())
        return wellFormed(value.toString());
    if (value.isArray()) {
        QJsonArray array;
        for (const QJsonValue &item : value.toArray())
            array.append(wellFormedJson(item));
        return array;
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        QJsonObject result;
        for (auto it = object.begin(); it != object.end(); ++it)
            result.insert(wellFormed(it.key()), wellFormedJson(it.value()));
        return result;
    }
    return value;
}

namespace {

QJsonValue optionalStatus(const std::optional<std::int32_t> &status)
{
    // Null keeps "no status" apart from a status of 0.
    return status ? QJsonValue(*status) : QJsonValue();
}

} // namespace

QJsonObject toJson(const ReadReport &report)
{
    const ReadResult &result = report.result;
    QJsonObject json;
    json[QStringLiteral("type")] = QStringLiteral("read");
    json[QStringLiteral("time")] = isoTime(report.time);
    json[QStringLiteral("port")] = report.port;
    json[QStringLiteral("ok")] = report.ok;
    json[QStringLiteral("outcome")] = report.outcome;
    json[QStringLiteral("error")] = result.failure ? QJsonValue(toJson(*result.failure)) : QJsonValue();
    QJsonArray calls;
    for (const ReaderCall &call : report.calls) {
        // Times are rounded to a thousandth of a millisecond: 12.34567 becomes 12346 / 1000,
        // written as 12.346.
        calls.append(QJsonObject{{QStringLiteral("call"), call.name},
                                 {QStringLiteral("status"), call.status},
                                 {QStringLiteral("ms"), std::round(call.ms * 1000) / 1000}});
    }
    json[QStringLiteral("calls")] = calls;
    json[QStringLiteral("log")] = QJsonArray::fromStringList(report.log);
    json[QStringLiteral("raw_text")] = report.rawText ? QJsonValue(*report.rawText) : QJsonValue();
    // The type tells whether there is a block to show, since makeReport sets the two together.
    json[QStringLiteral("raw_text_hex")] =
        report.type ? QJsonValue(hexText(report.block.data(), static_cast<std::uint32_t>(report.block.size())))
                    : QJsonValue();
    QJsonObject fields;
    // Only labels that the read has set appear, so a consumer cannot count on every field key
    // being there.
    for (const auto &[label, text] : report.fields)
        fields[QString::fromLatin1(fieldKey(label))] = text;
    json[QStringLiteral("fields")] = fields;
    json[QStringLiteral("card_type")] =
        report.type ? QJsonValue(QString::fromLatin1(cardTypeName(*report.type))) : QJsonValue();
    // An unset type compares unequal to any value, so the block is taken apart by this layout only
    // when the type says it has that layout.
    json[QStringLiteral("foreign_permanent_2017")] = report.type == CardType::ForeignPermanent2017
                                                         ? QJsonValue(foreignFields(foreignPermanent2017(report.block)))
                                                         : QJsonValue();
    const auto id = report.fields.find(FieldLabel::Labelgmsfhm);
    // Three answers are possible: true, false, or null when the ID number is missing or the check
    // gives no verdict.
    const auto check = id != report.fields.end() ? idCheckCharacterRight(id->second) : std::nullopt;
    json[QStringLiteral("id_check_character_ok")] = check ? QJsonValue(*check) : QJsonValue();
    // A step not asked for is null; one asked for but not reached has a null status.
    json[QStringLiteral("photo")] = report.options.photo ? QJsonValue(QJsonObject{
                                        {QStringLiteral("decoder_status"),
                                         optionalStatus(result.photo ? result.photo->decoderStatus : std::nullopt)},
                                        {QStringLiteral("files"), QJsonArray::fromStringList(report.photoFiles)},
                                    })
                                                         : QJsonValue();
    // "present" separates an empty result from a step not reached: a status with length 0, or with
    // no length, gives false, while no status gives null. The hex text is likewise null without a
    // status.
    json[QStringLiteral("fingerprint")] =
        report.options.fingerprint ? QJsonValue(QJsonObject{
            {QStringLiteral("status"), optionalStatus(result.fingerprintStatus)},
            {QStringLiteral("length"),
             result.fingerprintLength ? QJsonValue(qint64{*result.fingerprintLength}) : QJsonValue()},
            {QStringLiteral("hex"), result.fingerprintStatus ? QJsonValue(report.fingerprintHex) : QJsonValue()},
            {QStringLiteral("present"),
             result.fingerprintStatus ? QJsonValue(result.fingerprintLength.value_or(0) > 0) : QJsonValue()},
        })
                                   : QJsonValue();
    // The status comes from the result but the text from the log line found by makeReport, so a
    // status can stand beside a null text.
    json[QStringLiteral("appended_address")] =
        report.options.appendedAddress ? QJsonValue(QJsonObject{
            {QStringLiteral("status"), optionalStatus(result.appendedStatus)},
            {QStringLiteral("text"), report.appendedAddress ? QJsonValue(*report.appendedAddress) : QJsonValue()},
        })
                                       : QJsonValue();
    // This figure was read out of the log; wall_ms is the caller's own measurement, so the two can
    // differ.
    json[QStringLiteral("elapsed_ms")] = report.elapsedMs ? QJsonValue(*report.elapsedMs) : QJsonValue();
    json[QStringLiteral("wall_ms")] = std::round(report.wallMs * 1000) / 1000;
    // Done once on the finished object, so a field added above is covered without a call of its
    // own.
    return wellFormedJson(json).toObject();
}

QString toText(const ReadReport &report)
{
    QString text;
    for (const QString &line : report.log)
        text += withVisibleControls(line) + u'\n';
    for (const auto &[label, value] : report.fields)
        text += fieldCaption(label) + QStringLiteral(": ") + withVisibleControls(value) + u'\n';
    // makeReport may have taken the outcome from the last log line, which is already printed
    // above; the test keeps it from appearing twice. The comparison uses the raw lines, before
    // withVisibleControls.
    if (!report.ok && !report.log.contains(report.outcome))
        text += QStringLiteral("错误：") + withVisibleControls(report.outcome) + u'\n';
    return text;
}

// For a step "read" with status 5, code "c", message "m" and detail "d" the line is "read failed
// (status 5, c): m: d". Without a status the bracket holds just the code, and an empty detail
// drops its colon too.
QString failureLine(const StepFailure &failure)
{
    QString line = QStringLiteral("%1 failed").arg(QString::fromLatin1(stepName(failure.step)));
    line += failure.status ? QStringLiteral(" (status %1, %2)").arg(*failure.status).arg(failure.code)
                           : QStringLiteral(" (%1)").arg(failure.code);
    line += QStringLiteral(": ") + failure.message;
    if (!failure.detail.isEmpty())
        line += QStringLiteral(": ") + failure.detail;
    return withVisibleControls(line);
}

// Gives either the one failure line or up to two notes, and an empty text when there is neither.
// Each line ends with a line break, so the caller can write the text as it is. Errors from outside
// the result arrive here as well, because makeReport has turned them into a failure.
QString diagnosticLines(const ReadReport &report)
{
    const QString program = QStringLiteral("tessvik-cli: ");
    if (report.result.failure)
        return program + failureLine(*report.result.failure) + u'\n';
    QString text;
    if (report.result.noFingerprintData())
        text += program + QStringLiteral("note: the card holds no fingerprint data\n");
    if (report.result.noAppendedAddress())
        text += program + QStringLiteral("note: the card holds no appended address\n");
    return text;
}

} // namespace tessvik::cli
