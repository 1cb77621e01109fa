/*
 * Collects the reads of a stress run and turns them into counts, read times and a list of values
 * that changed between reads of the same card. Each report goes through add, which stores the time
 * and either counts the failure by its message or compares the values with the first good read of
 * that card. The progress line, text and JSON are worked out from those stored members on request,
 * so they can be asked for after any read.
 */
#include "StressSummary.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace tessvik::cli {
namespace {

QString ms(double value)
{
    return QString::number(value, 'f', 1) + QStringLiteral(" ms");
}

// What must come out the same on every read of one card.
std::map<QString, QString> cardValues(const ReadReport &report)
{
    // A missing raw text or address counts as an empty one. The log, the photo files and the times
    // are not compared.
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
    // Stored before the outcome is looked at, so failed reads count in the percentiles too.
    m_times.push_back(report.wallMs);
    if (!report.ok) {
        ++m_failures[report.outcome];
        return;
    }
    ++m_ok;
    const auto id = report.fields.find(FieldLabel::Labelgmsfhm);
    // Good reads without this field all share the empty key and are compared with one another.
    const QString card = id != report.fields.end() ? id->second : QString();
    const auto values = cardValues(report);
    // try_emplace leaves an existing entry alone, so the first good read stays the baseline. If a
    // value reads x, y, x, its key is noted once, at the second read.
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
    if (m_times.empty())
        return 0;
    // Sorts a copy, because progressLine takes the last element of m_times as the latest read.
    std::vector<double> sorted = m_times;
    std::sort(sorted.begin(), sorted.end());
    // Nearest rank.
    const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
    // The rank counts from 1. With 10 times, 0.95 gives 9.5, rounded up to rank 10 and index 9. A
    // fraction of 0 gives rank 0, which the clamp raises to 1, the minimum.
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

QString StressSummary::progressLine() const
{
    return QStringLiteral("reads %1  ok %2  failed %3  last %4  median %5")
        .arg(reads())
        .arg(m_ok)
        .arg(failures())
        .arg(ms(m_times.empty() ? 0 : m_times.back()), ms(percentile(0.5)));
}

QString StressSummary::toText() const
{
    QString text = QStringLiteral("reads: %1\nok: %2\nfailed: %3\n").arg(reads()).arg(m_ok).arg(failures());
    for (const auto &[message, count] : m_failures)
        text += QStringLiteral("  %1 x %2\n").arg(count).arg(oneLine(message));
    // Left out when there are no times, whereas toJson then writes zeros.
    if (!m_times.empty()) {
        text += QStringLiteral("read time: min %1, median %2, 95th percentile %3, max %4\n")
                    .arg(ms(percentile(0)), ms(percentile(0.5)), ms(percentile(0.95)), ms(percentile(1)));
    }
    for (const auto &[card, keys] : m_differences) {
        text += QStringLiteral("differing between reads of %1: %2\n")
                    .arg(oneLine(card), QStringList(keys.begin(), keys.end()).join(QStringLiteral(", ")));
    }
    return text;
}

QJsonObject StressSummary::toJson() const
{
    // This local hides the method of the same name, hence the this-> at the count below.
    QJsonObject failures;
    for (const auto &[message, count] : m_failures)
        failures[message] = count;
    QJsonObject differences;
    for (const auto &[card, keys] : m_differences)
        differences[card] = QJsonArray::fromStringList(QStringList(keys.begin(), keys.end()));
    // Keeps three decimals: 12.34567 becomes 12.346.
    auto round = [](double v) { return std::round(v * 1000) / 1000; };
    return {{QStringLiteral("summary"),
             QJsonObject{
                 {QStringLiteral("reads"), reads()},
                 {QStringLiteral("ok"), m_ok},
                 {QStringLiteral("failed"), this->failures()},
                 {QStringLiteral("failures"), failures},
                 {QStringLiteral("read_ms"), QJsonObject{{QStringLiteral("min"), round(percentile(0))},
                                                         {QStringLiteral("median"), round(percentile(0.5))},
                                                         {QStringLiteral("p95"), round(percentile(0.95))},
                                                         {QStringLiteral("max"), round(percentile(1))}}},
                 {QStringLiteral("differences"), differences},
             }}};
}

} // namespace tessvik::cli
