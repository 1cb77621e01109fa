#include "StressSummary.h"

#include "CardText.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace tessvik::report {
namespace {

constexpr double LinearUs = 1000;
constexpr double Step = 1.001;

std::uint32_t bucketOf(double ms)
{
    const double us = std::max(0.0, ms * 1000);
    if (us < LinearUs)
        return static_cast<std::uint32_t>(us);
    return static_cast<std::uint32_t>(LinearUs + std::floor(std::log(us / LinearUs) / std::log(Step)));
}

QString ms(double value)
{
    return QString::number(value, 'f', 1) + QStringLiteral(" ms");
}

// What must come out the same on every read of one card.
std::map<QString, QString> cardValues(const ReadReport &report)
{
    std::map<QString, QString> values;
    for (const auto &[label, text] : report.fields)
        values[QString::fromLatin1(fieldKey(label))] = text;
    values[QStringLiteral("raw_text")] = report.rawText.value_or(QString());
    values[QStringLiteral("fingerprint")] = report.fingerprintHex;
    values[QStringLiteral("appended_address")] = report.appendedAddress.value_or(QString());
    return values;
}

} // namespace

void StressSummary::add(const ReadReport &report)
{
    m_minMs = m_reads == 0 ? report.wallMs : std::min(m_minMs, report.wallMs);
    m_maxMs = std::max(m_maxMs, report.wallMs);
    m_lastMs = report.wallMs;
    TimeBucket &bucket = m_timeBuckets[bucketOf(report.wallMs)];
    bucket.shortestMs = bucket.count == 0 ? report.wallMs : std::min(bucket.shortestMs, report.wallMs);
    ++bucket.count;
    ++m_reads;
    if (!report.ok) {
        const StepFailure failure = report.result.failure.value_or(
            StepFailure{report.result.step, std::nullopt, QStringLiteral("error"), report.outcome, {}});
        FailureGroup &group = m_failures[{failure.step, failure.status, failure.code, failure.message}];
        ++group.count;
        if (!failure.detail.isEmpty())
            group.detail = failure.detail;
        return;
    }
    ++m_ok;
    const auto id = report.fields.find(FieldLabel::Labelgmsfhm);
    const QString card = id != report.fields.end() ? id->second : QString();
    const auto values = cardValues(report);
    const auto [first, inserted] = m_firstSeen.try_emplace(card, values);
    if (inserted)
        return;
    for (const auto &[key, value] : values) {
        const auto seen = first->second.find(key);
        if (seen == first->second.end() || seen->second != value)
            m_differences[card].insert(key);
    }
}

double StressSummary::percentile(double fraction) const
{
    if (m_reads == 0)
        return 0;
    if (fraction <= 0)
        return m_minMs;
    if (fraction >= 1)
        return m_maxMs;
    // Nearest rank, to the bucket's precision.
    const auto rank = std::max<long long>(1, static_cast<long long>(std::ceil(fraction * m_reads)));
    long long seen = 0;
    for (const auto &[index, bucket] : m_timeBuckets) {
        seen += bucket.count;
        if (seen >= rank)
            return bucket.shortestMs;
    }
    return m_maxMs;
}

QString StressSummary::progressLine() const
{
    return QStringLiteral("reads %1  ok %2  failed %3  last %4  median %5")
        .arg(reads())
        .arg(m_ok)
        .arg(failures())
        .arg(ms(m_lastMs), ms(percentile(0.5)));
}

std::vector<StressSummary::FailureRow> StressSummary::failureRows() const
{
    std::vector<FailureRow> rows;
    for (const auto &[key, group] : m_failures) {
        const auto &[step, status, code, message] = key;
        rows.push_back({step, status, code, message, group.detail, group.count});
    }
    return rows;
}

QString StressSummary::toText(bool interrupted) const
{
    QString text = QStringLiteral("reads: %1\nok: %2\nfailed: %3\n").arg(reads()).arg(m_ok).arg(failures());
    if (interrupted)
        text += QStringLiteral("interrupted before the last read\n");
    for (const auto &[key, group] : m_failures) {
        const auto &[step, status, code, message] = key;
        QString line = QStringLiteral("  %1 x %2").arg(group.count).arg(QString::fromLatin1(stepName(step)));
        line += status ? QStringLiteral(", status %1 (%2)").arg(*status).arg(code) : QStringLiteral(" (%1)").arg(code);
        line += QStringLiteral(": ") + message;
        if (!group.detail.isEmpty())
            line += QStringLiteral(": ") + group.detail;
        text += withVisibleControls(line) + u'\n';
    }
    if (m_reads > 0) {
        text += QStringLiteral("read time: min %1, median %2, 95th percentile %3, max %4\n")
                    .arg(ms(percentile(0)), ms(percentile(0.5)), ms(percentile(0.95)), ms(percentile(1)));
    }
    for (const auto &[card, keys] : m_differences) {
        text += QStringLiteral("differing between reads of %1: %2\n")
                    .arg(withVisibleControls(card), QStringList(keys.begin(), keys.end()).join(QStringLiteral(", ")));
    }
    return text;
}

QJsonObject StressSummary::toJson(bool interrupted) const
{
    QJsonArray failures;
    for (const auto &[key, group] : m_failures) {
        const auto &[step, status, code, message] = key;
        failures.append(QJsonObject{
            {QStringLiteral("step"), QString::fromLatin1(stepName(step))},
            {QStringLiteral("status"), status ? QJsonValue(*status) : QJsonValue()},
            {QStringLiteral("code"), code},
            {QStringLiteral("message"), message},
            {QStringLiteral("detail"), group.detail.isEmpty() ? QJsonValue() : QJsonValue(group.detail)},
            {QStringLiteral("count"), group.count},
        });
    }
    QJsonObject differences;
    for (const auto &[card, keys] : m_differences)
        differences[card] = QJsonArray::fromStringList(QStringList(keys.begin(), keys.end()));
    auto round = [](double v) { return std::round(v * 1000) / 1000; };
    const QJsonObject summary{
        {QStringLiteral("type"), QStringLiteral("summary")},
        {QStringLiteral("reads"), reads()},
        {QStringLiteral("ok"), m_ok},
        {QStringLiteral("failed"), this->failures()},
        {QStringLiteral("interrupted"), interrupted},
        {QStringLiteral("failures"), failures},
        {QStringLiteral("read_ms"), m_reads == 0
                                        ? QJsonValue()
                                        : QJsonValue(QJsonObject{{QStringLiteral("min"), round(percentile(0))},
                                                                 {QStringLiteral("median"), round(percentile(0.5))},
                                                                 {QStringLiteral("p95"), round(percentile(0.95))},
                                                                 {QStringLiteral("max"), round(percentile(1))}})},
        {QStringLiteral("differences"), differences},
    };
    return wellFormedJson(summary).toObject();
}

} // namespace tessvik::report
