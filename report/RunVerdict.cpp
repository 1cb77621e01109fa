// SPDX-License-Identifier: MIT
#include "RunVerdict.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace tessvik::report {

QJsonObject outageJson(const Outage &outage)
{
    return wellFormedJson(QJsonObject{
                              {QStringLiteral("type"), QStringLiteral("outage")},
                              {QStringLiteral("start"), isoTime(outage.start)},
                              {QStringLiteral("end"), isoTime(outage.end)},
                              {QStringLiteral("seconds"), std::round(outage.seconds() * 1000) / 1000},
                              {QStringLiteral("reason"), outage.reason},
                          })
        .toObject();
}

OutageFigures outageFigures(const std::vector<Outage> &outages)
{
    OutageFigures figures;
    for (const Outage &outage : outages) {
        ++figures.count;
        figures.seconds += outage.seconds();
        figures.longestSeconds = std::max(figures.longestSeconds, outage.seconds());
    }
    return figures;
}

QString durationText(double seconds, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    // Whole seconds as a clock shows them (the window's); decimals rounded, as the criteria's figures.
    const double scaled = std::max(0.0, seconds) * scale;
    const auto units = static_cast<long long>(decimals == 0 ? std::floor(scaled + 1e-9) : std::round(scaled));
    const long long whole = units / static_cast<long long>(scale);
    QString text = QStringLiteral("%1:%2:%3")
                       .arg(whole / 3600, 2, 10, QLatin1Char('0'))
                       .arg(whole / 60 % 60, 2, 10, QLatin1Char('0'))
                       .arg(whole % 60, 2, 10, QLatin1Char('0'));
    if (decimals > 0)
        text += u'.' + QStringLiteral("%1").arg(units % static_cast<long long>(scale), decimals, 10, QLatin1Char('0'));
    return text;
}

namespace {

// value with decimals, rounded as usual unless that would cross limit: a
// figure shown never seems to hold when it does not, nor the other way.
QString towardTruth(double value, double limit, bool atLeast, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    double shown = std::round(value * scale) / scale;
    const bool holds = atLeast ? value >= limit : value <= limit;
    const bool seemsToHold = atLeast ? shown >= limit : shown <= limit;
    if (holds != seemsToHold)
        shown = (holds == atLeast ? std::ceil(value * scale) : std::floor(value * scale)) / scale;
    return QString::number(shown, 'f', decimals);
}

} // namespace

Verdict judge(const StressSummary &summary, const std::vector<Outage> &outages, const Criteria &criteria)
{
    Verdict verdict;
    const double rate = summary.reads() > 0 ? 100.0 * summary.successes() / summary.reads() : 0;
    verdict.criteria.push_back({QStringLiteral("success_rate"), QStringLiteral("成功率"),
                                QStringLiteral("≥ %1 %").arg(criteria.minSuccessPercent),
                                summary.reads() > 0 ? QStringLiteral("%1 %（%2/%3）")
                                                          .arg(towardTruth(rate, criteria.minSuccessPercent, true, 2))
                                                          .arg(summary.successes())
                                                          .arg(summary.reads())
                                                    : QStringLiteral("无读卡"),
                                summary.reads() > 0 && rate >= criteria.minSuccessPercent});
    const auto times = summary.readTimes();
    verdict.criteria.push_back(
        {QStringLiteral("p95_ms"), QStringLiteral("成功读卡耗时 P95"),
         QStringLiteral("≤ %1 毫秒").arg(criteria.p95LimitMs),
         times ? QStringLiteral("%1 毫秒").arg(towardTruth(times->p95, criteria.p95LimitMs, false, 1))
               : QStringLiteral("无成功读卡"),
         times && times->p95 <= criteria.p95LimitMs});
    verdict.criteria.push_back({QStringLiteral("consecutive_failures"), QStringLiteral("连续失败"),
                                QStringLiteral("≤ %1 次").arg(criteria.maxConsecutiveFailures),
                                QStringLiteral("最多 %1 次").arg(summary.longestFailureRun()),
                                summary.longestFailureRun() <= criteria.maxConsecutiveFailures});
    if (criteria.sameFields) {
        verdict.criteria.push_back(
            {QStringLiteral("same_fields"), QStringLiteral("同一证件各次读出相同"), QStringLiteral("无不同字段"),
             summary.differences().empty() ? QStringLiteral("无")
                                           : QStringLiteral("%1 张证件有不同").arg(summary.differences().size()),
             summary.differences().empty()});
    }
    const OutageFigures outage = outageFigures(outages);
    if (criteria.maxOutages) {
        verdict.criteria.push_back({QStringLiteral("outages"), QStringLiteral("读卡器中断次数"),
                                    QStringLiteral("≤ %1 次").arg(*criteria.maxOutages),
                                    QStringLiteral("%1 次").arg(outage.count), outage.count <= *criteria.maxOutages});
    }
    if (criteria.maxOutageSeconds) {
        const double limit = *criteria.maxOutageSeconds;
        verdict.criteria.push_back(
            {QStringLiteral("outage_seconds"), QStringLiteral("读卡器中断时长"), QStringLiteral("≤ %1 秒").arg(limit),
             QStringLiteral("%1 秒").arg(towardTruth(outage.seconds, limit, false, 1)), outage.seconds <= limit});
    }
    verdict.pass = true;
    for (const CriterionResult &c : verdict.criteria)
        verdict.pass = verdict.pass && c.held;
    return verdict;
}

QJsonObject criteriaJson(const Criteria &criteria)
{
    return {
        {QStringLiteral("min_success_percent"), criteria.minSuccessPercent},
        {QStringLiteral("p95_limit_ms"), criteria.p95LimitMs},
        {QStringLiteral("max_consecutive_failures"), criteria.maxConsecutiveFailures},
        {QStringLiteral("same_fields"), criteria.sameFields},
        {QStringLiteral("max_outages"), criteria.maxOutages ? QJsonValue(*criteria.maxOutages) : QJsonValue()},
        {QStringLiteral("max_outage_seconds"),
         criteria.maxOutageSeconds ? QJsonValue(*criteria.maxOutageSeconds) : QJsonValue()},
    };
}

Criteria criteriaFromJson(const QJsonObject &json)
{
    Criteria criteria;
    // A number, or fallback; a count or a time kept within what an int holds.
    const auto number = [&json](const char *key, double fallback) {
        const QJsonValue value = json.value(QLatin1String(key));
        return value.isDouble() ? std::clamp(value.toDouble(), 0.0, 1e9) : fallback;
    };
    criteria.minSuccessPercent = number("min_success_percent", criteria.minSuccessPercent);
    criteria.p95LimitMs = static_cast<int>(number("p95_limit_ms", criteria.p95LimitMs));
    criteria.maxConsecutiveFailures =
        static_cast<int>(number("max_consecutive_failures", criteria.maxConsecutiveFailures));
    if (const QJsonValue same = json.value(QStringLiteral("same_fields")); same.isBool())
        criteria.sameFields = same.toBool();
    if (const QJsonValue old = json.value(QStringLiteral("no_outage")); old.isBool()) {
        criteria.maxOutages = old.toBool() ? std::optional<int>(0) : std::nullopt;
        criteria.maxOutageSeconds = old.toBool() ? std::optional<double>(0) : std::nullopt;
    }
    // null: no such criterion.
    if (json.value(QStringLiteral("max_outages")).isNull())
        criteria.maxOutages = std::nullopt;
    else if (json.value(QStringLiteral("max_outages")).isDouble())
        criteria.maxOutages = static_cast<int>(number("max_outages", 0));
    if (json.value(QStringLiteral("max_outage_seconds")).isNull())
        criteria.maxOutageSeconds = std::nullopt;
    else if (json.value(QStringLiteral("max_outage_seconds")).isDouble())
        criteria.maxOutageSeconds = number("max_outage_seconds", 0);
    return criteria;
}

QJsonObject verdictJson(const Verdict &verdict)
{
    QJsonArray criteria;
    for (const CriterionResult &c : verdict.criteria) {
        criteria.append(QJsonObject{{QStringLiteral("criterion"), c.key},
                                    {QStringLiteral("limit"), c.limit},
                                    {QStringLiteral("figure"), c.figure},
                                    {QStringLiteral("held"), c.held}});
    }
    return {{QStringLiteral("verdict"), verdict.pass ? QStringLiteral("pass") : QStringLiteral("fail")},
            {QStringLiteral("criteria"), criteria}};
}

QString verdictText(const Verdict &verdict)
{
    return verdict.pass ? QStringLiteral("合格") : QStringLiteral("不合格");
}

} // namespace tessvik::report
