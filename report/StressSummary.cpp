// SPDX-License-Identifier: MIT
#include "StressSummary.h"

#include "CardText.h"
#include "ReasonText.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace tessvik::report {
namespace {

// Folds each read report into running counts, time distributions, failure groups and per-card
// differences, then renders them as plain text or as a JSON object. Everything known about a read
// enters through add(); the rendering methods are const and compute from the totals at call time,
// so they can be used in the middle of a run. Wall and reading times come from outside, and the
// rates stay absent until a wall time is set. A decision plan must be set before the first read,
// since the test does not catch up on reads already counted.
QString ms(double value)
{
    return QString::number(value, 'f', 1) + QStringLiteral(" ms");
}

// Keeps three decimals of a millisecond: 12.34567 is scaled to 12345.67, rounded to 12346 and
// returned as 12.346.
double roundedMs(double value)
{
    return std::round(value * 1000) / 1000;
}

// What must come out the same on every read of one card.
std::map<QString, QString> cardValues(const ReadReport &report)
{
    std::map<QString, QString> values;
    for (const auto &[label, text] : report.fields)
        values[QString::fromLatin1(fieldKey(label))] = text;
    // An absent raw text is stored as an empty one, so a read without it and a read with an empty
    // one do not count as differing. The appended address is treated the same way.
    values[QStringLiteral("raw_text")] = report.rawText.value_or(QString());
    values[QStringLiteral("fingerprint")] = report.fingerprintHex;
    values[QStringLiteral("appended_address")] = report.appendedAddress.value_or(QString());
    return values;
}

// The step a reader call belongs to.
ReadStep stepOfCall(const QString &call)
{
    if (call == u"SDT_StartFindIDCard")
        return ReadStep::Find;
    if (call == u"SDT_SelectIDCard")
        return ReadStep::Select;
    if (call == u"SDT_ReadBaseMsg")
        return ReadStep::Read;
    if (call == u"SDT_ReadBaseFPMsg")
        return ReadStep::Fingerprint;
    if (call == u"SDT_ReadNewAppMsg")
        return ReadStep::AppendedAddress;
    // A call with no step of its own gives None, which add() leaves out of the step times.
    return ReadStep::None;
}

QJsonValue figuresJson(const std::optional<TimeFigures> &figures)
{
    // Null instead of a missing key keeps the record's shape the same whether or not there were
    // times.
    if (!figures)
        return QJsonValue();
    return QJsonObject{{QStringLiteral("min"), roundedMs(figures->min)},
                       {QStringLiteral("median"), roundedMs(figures->median)},
                       {QStringLiteral("p95"), roundedMs(figures->p95)},
                       {QStringLiteral("max"), roundedMs(figures->max)}};
}

QString figuresText(const TimeFigures &figures)
{
    return QStringLiteral("min %1, median %2, 95th percentile %3, max %4")
        .arg(ms(figures.min), ms(figures.median), ms(figures.p95), ms(figures.max));
}

} // namespace

QString stepCaption(ReadStep step)
{
    switch (step) {
    case ReadStep::None: return QStringLiteral("未开始");
    case ReadStep::Find: return QStringLiteral("找卡");
    case ReadStep::Select: return QStringLiteral("选卡");
    case ReadStep::Read: return QStringLiteral("读基本信息");
    case ReadStep::Fields: return QStringLiteral("解析字段");
    case ReadStep::Photo: return QStringLiteral("照片");
    case ReadStep::Fingerprint: return QStringLiteral("读指纹");
    case ReadStep::AppendedAddress: return QStringLiteral("读追加地址");
    case ReadStep::Done: return QStringLiteral("完成");
    }
    // Reached only by a value that none of the cases names.
    return {};
}

void StressSummary::setDecisionPlan(const std::optional<DecisionPlan> &plan)
{
    // Dropping the old test discards the reads it was fed, while the summary's own counts stay.
    // Without a plan there is no test and toJson() leaves "decision" out.
    m_decision.reset();
    if (plan)
        m_decision.emplace(*plan);
}

void StressSummary::add(const ReadReport &report)
{
    m_lastMs = report.wallMs;
    ++m_reads;
    // Fed before the failure branch returns, so the test sees failed reads as well as successful
    // ones.
    if (m_decision)
        m_decision->add(report.ok);
    if (!report.ok) {
        m_failedMs.add(report.wallMs);
        // The run is incremented before the comparison, so this failure is included: a run of 2
        // with a longest of 2 makes both 3. A success later resets the current run alone.
        m_longestFailureRun = std::max(m_longestFailureRun, ++m_failureRun);
        // A failed report without failure data still gets a group: the step it reached, no status,
        // the code "error" and the outcome as its message.
        const StepFailure failure = report.result.failure.value_or(
            StepFailure{report.result.step, std::nullopt, QStringLiteral("error"), report.outcome, {}});
        FailureGroup &group = m_failures[{failure.step, failure.status, failure.code}];
        ++group.count;
        group.message = failure.message;
        // Only distinct messages take a place. With eight kept, a ninth distinct one sets the flag
        // and is not listed, though it still becomes the group's latest message above.
        if (!group.messages.contains(failure.message)) {
            if (group.messages.size() < MaxMessages)
                group.messages << failure.message;
            else
                group.moreMessages = true;
        }
        // An empty detail does not erase an earlier one, so the detail shown may come from an
        // older read than the message.
        if (!failure.detail.isEmpty())
            group.detail = failure.detail;
        return;
    }
    ++m_ok;
    m_failureRun = 0;
    m_okMs.add(report.wallMs);
    // Calls are summed per step first, so a step called twice in one read, at 120 and 80 ms,
    // enters as a single 200 ms. A step that was not called adds no time at all, not a zero.
    std::map<ReadStep, double> steps;
    for (const ReaderCall &call : report.calls) {
        if (const ReadStep step = stepOfCall(call.name); step != ReadStep::None)
            steps[step] += call.ms;
    }
    for (const auto &[step, stepMs] : steps)
        m_stepMs[step].add(stepMs);
    const auto id = report.fields.find(FieldLabel::Labelgmsfhm);
    const QString card = id != report.fields.end() ? id->second : QString();
    // Without its number a read tells no card from another: nothing to compare.
    if (card.trimmed().isEmpty())
        return;
    const auto values = cardValues(report);
    // try_emplace leaves an existing entry alone, so the card's first successful read stays the
    // reference and later reads are compared with it, not with the one before.
    const auto [first, inserted] = m_firstSeen.try_emplace(card, values);
    if (inserted)
        return;
    for (const auto &[key, value] : values) {
        const auto seen = first->second.find(key);
        // A key the first read lacked counts as different. The card's entry is created only here,
        // so no card is listed with an empty set.
        if (seen == first->second.end() || seen->second != value)
            m_differences[card].insert(key);
    }
}

std::optional<TimeFigures> StressSummary::stepTimes(ReadStep step) const
{
    const auto times = m_stepMs.find(step);
    return times == m_stepMs.end() ? std::nullopt : times->second.figures();
}

std::optional<double> StressSummary::readsPerMinute() const
{
    // Guards the division and the meaningless rate of no reads. Otherwise 12 reads in 90000 ms
    // give 8 per minute.
    if (!m_wallMs || *m_wallMs <= 0 || m_reads == 0)
        return std::nullopt;
    return m_reads * 60000.0 / *m_wallMs;
}

QString StressSummary::progressLine() const
{
    // The last time is that of the latest read, failed or not, while the median covers successful
    // reads alone and shows 0.0 ms before the first of them.
    return QStringLiteral("reads %1  ok %2  failed %3  last %4  median %5")
        .arg(reads())
        .arg(m_ok)
        .arg(failures())
        .arg(ms(m_lastMs), ms(percentile(0.5)));
}

std::vector<StressSummary::FailureRow> StressSummary::failureRows() const
{
    std::vector<FailureRow> rows;
    rows.reserve(m_failures.size());
    // The map's key order gives the row order: step, then status with none ahead of any number,
    // then code.
    for (const auto &[key, group] : m_failures) {
        const auto &[step, status, code] = key;
        rows.push_back(
            {step, status, code, group.message, group.detail, group.count, group.messages, group.moreMessages});
    }
    return rows;
}

std::vector<StressSummary::FailureRow> StressSummary::largestFailureRows(std::size_t limit) const
{
    std::vector<FailureRow> rows = failureRows();
    if (rows.size() <= limit)
        return rows;
    // Indices are sorted instead of rows so that the original order can be restored. Counts 2, 9,
    // 5, 9 with a limit of 3 give indices 1, 3, 2, which the second sort turns into 1, 2, 3.
    std::vector<std::size_t> order(rows.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // The largest groups, ties to the earlier step; then back in step order.
    std::stable_sort(order.begin(), order.end(),
                     [&rows](std::size_t a, std::size_t b) { return rows[a].count > rows[b].count; });
    order.resize(limit);
    std::sort(order.begin(), order.end());
    std::vector<FailureRow> largest;
    largest.reserve(limit);
    // Each index occurs once, so no row is read after being moved from.
    for (const std::size_t i : order)
        largest.push_back(std::move(rows[i]));
    return largest;
}

QString StressSummary::toText(bool interrupted) const
{
    QString text = QStringLiteral("reads: %1\nok: %2\nfailed: %3\n").arg(reads()).arg(m_ok).arg(failures());
    if (interrupted)
        text += QStringLiteral("interrupted before the last read\n");
    for (const auto &[key, group] : m_failures) {
        const auto &[step, status, code] = key;
        QString line = QStringLiteral("  %1 x %2").arg(group.count).arg(QString::fromLatin1(stepName(step)));
        line += status ? QStringLiteral(", status %1 (%2)").arg(*status).arg(code) : QStringLiteral(" (%1)").arg(code);
        // Joined with + instead of arg(), so a "%1" inside a message stays plain text.
        line += QStringLiteral(": ") + group.message;
        if (!group.detail.isEmpty())
            line += QStringLiteral(": ") + reasonInChinese(group.detail);
        if (group.messages.size() > 1)
            line += QStringLiteral(" (%1%2 different messages, this the last)")
                        .arg(group.moreMessages ? QStringLiteral("more than ") : QString())
                        .arg(group.messages.size());
        // The newline is added after the call, so only the line's content passes through it.
        text += withVisibleControls(line) + u'\n';
    }
    if (m_longestFailureRun > 1)
        text += QStringLiteral("longest run of failures: %1\n").arg(m_longestFailureRun);
    if (const auto times = readTimes())
        text += QStringLiteral("read time (successful reads): ") + figuresText(*times) + u'\n';
    if (const auto times = failedReadTimes())
        text += QStringLiteral("failed read time: ") + figuresText(*times) + u'\n';
    for (const ReadStep step : TimedSteps) {
        if (const auto times = stepTimes(step))
            text += QStringLiteral("  %1: %2\n").arg(QString::fromLatin1(stepName(step)), figuresText(*times));
    }
    if (const auto rate = readsPerMinute())
        text += QStringLiteral("reads per minute: %1\n").arg(*rate, 0, 'f', 1);
    for (const auto &[card, keys] : m_differences) {
        // Both values go into one arg() call, which substitutes in a single pass, so a "%2" within
        // the card text is not replaced.
        text += QStringLiteral("differing between reads of %1: %2\n")
                    .arg(withVisibleControls(card), QStringList(keys.begin(), keys.end()).join(QStringLiteral(", ")));
    }
    return text;
}

QJsonObject StressSummary::toJson(bool interrupted) const
{
    // This local hides the method of the same name, hence this->failures() below.
    QJsonArray failures;
    for (const auto &[key, group] : m_failures) {
        const auto &[step, status, code] = key;
        QJsonObject failure{
            {QStringLiteral("step"), QString::fromLatin1(stepName(step))},
            {QStringLiteral("status"), status ? QJsonValue(*status) : QJsonValue()},
            {QStringLiteral("code"), code},
            {QStringLiteral("message"), group.message},
            {QStringLiteral("detail"), group.detail.isEmpty() ? QJsonValue() : QJsonValue(group.detail)},
            {QStringLiteral("count"), group.count},
        };
        // With a single distinct message the list would only repeat "message", so both keys are
        // left out.
        if (group.messages.size() > 1) {
            failure[QStringLiteral("messages")] = QJsonArray::fromStringList(group.messages);
            failure[QStringLiteral("more_messages")] = group.moreMessages;
        }
        failures.append(failure);
    }
    QJsonObject differences;
    for (const auto &[card, keys] : m_differences)
        differences[card] = QJsonArray::fromStringList(QStringList(keys.begin(), keys.end()));
    QJsonObject steps;
    // Unlike the text, which skips steps without times, every timed step gets a key here, null if
    // it has none.
    for (const ReadStep step : TimedSteps)
        steps[QString::fromLatin1(stepName(step))] = figuresJson(stepTimes(step));
    QJsonObject summary{
        {QStringLiteral("type"), QStringLiteral("summary")},
        {QStringLiteral("reads"), reads()},
        {QStringLiteral("ok"), m_ok},
        {QStringLiteral("failed"), this->failures()},
        {QStringLiteral("interrupted"), interrupted},
        {QStringLiteral("failures"), failures},
        {QStringLiteral("longest_failure_run"), m_longestFailureRun},
        {QStringLiteral("read_ms"), figuresJson(readTimes())},
        {QStringLiteral("failed_read_ms"), figuresJson(failedReadTimes())},
        {QStringLiteral("step_ms"), steps},
        {QStringLiteral("differences"), differences},
    };
    // Turns a fraction into a percentage with four decimals: 0.18405162 becomes 184052, then
    // 18.4052.
    if (const auto bound = successLowerBound(m_ok, m_reads))
        summary[QStringLiteral("success_lower_bound_percent")] = std::round(*bound * 1e6) / 1e4;
    if (m_decision) {
        // While the test continues, "decided_at" is null and the two remaining counts are given;
        // once decided it is the other way round.
        const Decision decision = m_decision->decision();
        summary[QStringLiteral("decision")] = QJsonObject{
            {QStringLiteral("plan"), decisionPlanJson(m_decision->plan())},
            {QStringLiteral("state"), decision == Decision::Accept   ? QStringLiteral("accept")
                                      : decision == Decision::Reject ? QStringLiteral("reject")
                                                                     : QStringLiteral("undecided")},
            {QStringLiteral("decided_at"),
             decision == Decision::Continue ? QJsonValue() : QJsonValue(m_decision->decidedAt())},
            {QStringLiteral("good_reads_to_accept"),
             decision == Decision::Continue ? QJsonValue(m_decision->goodReadsToAccept()) : QJsonValue()},
            {QStringLiteral("failures_to_reject"),
             decision == Decision::Continue ? QJsonValue(m_decision->failuresToReject()) : QJsonValue()},
        };
    }
    if (m_wallMs)
        summary[QStringLiteral("wall_seconds")] = std::round(*m_wallMs) / 1000;
    if (m_readingMs)
        summary[QStringLiteral("reading_seconds")] = std::round(*m_readingMs) / 1000;
    // The hourly figure comes from the unrounded rate: 7.96 per minute is written as 8 but gives
    // 478 per hour, not 480.
    if (const auto rate = readsPerMinute()) {
        summary[QStringLiteral("reads_per_minute")] = std::round(*rate * 10) / 10;
        summary[QStringLiteral("reads_per_hour")] = std::round(*rate * 60);
    }
    // Done last so that it covers every key added above; one added afterwards would bypass it.
    return wellFormedJson(summary).toObject();
}

} // namespace tessvik::report
