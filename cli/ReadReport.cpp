#include "ReadReport.h"

#include "CardText.h"
#include "ConsoleWindow.h"
#include "HolderFileName.h"
#include "LogLines.h"

#include <QFileInfo>
#include <QJsonArray>

#include <cmath>

namespace tessvik::cli {
namespace {

constexpr std::int32_t Done = 144;

bool baseReadDone(const std::vector<ReaderCall> &calls)
{
    for (const ReaderCall &call : calls) {
        if (call.name == u"SDT_ReadBaseMsg")
            return call.status == Done;
    }
    return false;
}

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

ReadReport makeReport(std::int32_t port, const TimedReader &reader, const ConsoleWindow &window,
                      const std::optional<QString> &error, const QString &photoDirectory, ReadOptions options,
                      double wallMs)
{
    ReadReport report;
    report.port = port;
    report.calls = reader.calls();
    report.log = window.log();
    report.fields = window.labels();
    report.wallMs = wallMs;
    for (const QString &line : report.log) {
        if (line.startsWith(ElapsedLine) && line.endsWith(ElapsedUnit))
            report.elapsedMs =
                line.mid(ElapsedLine.size(), line.size() - ElapsedLine.size() - ElapsedUnit.size()).toLongLong();
        else if (line.startsWith(FingerprintLengthLine))
            report.fingerprintLength = line.mid(FingerprintLengthLine.size());
        else if (line.startsWith(FingerprintHexLine))
            report.fingerprintHex = line.mid(FingerprintHexLine.size());
        else if (line.startsWith(AppendedAddressLine))
            report.appendedAddress = line.mid(AppendedAddressLine.size());
    }
    if (baseReadDone(report.calls)) {
        // The line after the port and the separator.
        if (report.log.size() > 2)
            report.rawText = report.log[2];
        report.block = reader.textBlock();
        report.type = cardType(report.block);
    }
    if (error) {
        report.outcome = *error;
    } else if (!window.information().isEmpty()) {
        report.outcome = window.information();
    } else if (report.elapsedMs) {
        report.ok = true;
        report.outcome = QStringLiteral("ok");
    } else {
        report.outcome = report.log.isEmpty() ? QString() : report.log.last();
    }
    if (options.photo && report.fields.count(FieldLabel::Labelgmsfhm) && report.fields.count(FieldLabel::Labelxm)) {
        const QString holder =
            photoDirectory + holderFileName(report.fields[FieldLabel::Labelgmsfhm], report.fields[FieldLabel::Labelxm]);
        for (const QString &path : {photoDirectory + QStringLiteral("picture.wlt"), holder + QStringLiteral(".bmp"),
                                    holder + QStringLiteral(".jpg")}) {
            if (QFileInfo::exists(path))
                report.photoFiles << path;
        }
    }
    return report;
}

QJsonObject toJson(const ReadReport &report)
{
    QJsonObject json;
    json[QStringLiteral("port")] = report.port;
    QJsonArray calls;
    for (const ReaderCall &call : report.calls) {
        calls.append(QJsonObject{{QStringLiteral("call"), call.name},
                                 {QStringLiteral("status"), call.status},
                                 {QStringLiteral("ms"), std::round(call.ms * 1000) / 1000}});
    }
    json[QStringLiteral("calls")] = calls;
    json[QStringLiteral("outcome")] = report.outcome;
    json[QStringLiteral("ok")] = report.ok;
    json[QStringLiteral("log")] = QJsonArray::fromStringList(report.log);
    json[QStringLiteral("raw_text")] = report.rawText ? QJsonValue(*report.rawText) : QJsonValue();
    QJsonObject fields;
    for (const auto &[label, text] : report.fields)
        fields[QString::fromLatin1(fieldKey(label))] = text;
    json[QStringLiteral("fields")] = fields;
    if (report.type) {
        json[QStringLiteral("card_type")] = QString::fromLatin1(cardTypeName(*report.type));
        if (*report.type == CardType::ForeignPermanent2017)
            json[QStringLiteral("foreign_permanent_2017")] = foreignFields(foreignPermanent2017(report.block));
    } else {
        json[QStringLiteral("card_type")] = QJsonValue();
    }
    const auto id = report.fields.find(FieldLabel::Labelgmsfhm);
    const auto check = id != report.fields.end() ? idCheckCharacterRight(id->second) : std::nullopt;
    json[QStringLiteral("id_check_character_ok")] = check ? QJsonValue(*check) : QJsonValue();
    json[QStringLiteral("photo_files")] = QJsonArray::fromStringList(report.photoFiles);
    if (report.fingerprintLength) {
        json[QStringLiteral("fingerprint")] =
            QJsonObject{{QStringLiteral("length"), report.fingerprintLength->toLongLong()},
                        {QStringLiteral("hex"), report.fingerprintHex}};
    }
    json[QStringLiteral("appended_address")] =
        report.appendedAddress ? QJsonValue(*report.appendedAddress) : QJsonValue();
    json[QStringLiteral("elapsed_ms")] = report.elapsedMs ? QJsonValue(*report.elapsedMs) : QJsonValue();
    json[QStringLiteral("wall_ms")] = std::round(report.wallMs * 1000) / 1000;
    return json;
}

QString toText(const ReadReport &report)
{
    QString text;
    for (const QString &line : report.log)
        text += withVisibleControls(line) + u'\n';
    for (const auto &[label, value] : report.fields)
        text += fieldCaption(label) + QStringLiteral(": ") + withVisibleControls(value) + u'\n';
    if (!report.ok && !report.log.contains(report.outcome))
        text += QStringLiteral("错误：") + withVisibleControls(report.outcome) + u'\n';
    return text;
}

} // namespace tessvik::cli
