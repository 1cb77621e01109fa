// SPDX-License-Identifier: MIT
#include "RunVerdict.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace tessvik::report {

// Judges a run against its criteria and turns outages, criteria and verdicts into JSON and Chinese
// text. judge() makes one result for each criterion in force and folds them into pass, undecided
// or fail; settleCaseVerdict() then adjusts that verdict for a plan's case and so must come after
// it. criteriaFromJson() reads back what criteriaJson() writes, along with an older key, and
// refuses wrong values instead of replacing them. Comparisons use unrounded figures, and
// towardTruth() keeps the printed ones from contradicting them.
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

// Adds up count, total and longest in one pass; an empty list leaves the defaults. An outage of
// unknown end goes in with the length known of it, so the total is then a lower bound, which
// judge() allows for.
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

// Turns the time into whole units of the last decimal before splitting it, so rounding carries
// into the seconds. 3725.96 with one decimal is 37260 units and shows as "01:02:06.0"; with none
// it is cut down to "01:02:05".
QString durationText(double seconds, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    // Whole seconds as a clock shows them (the window's); decimals rounded, as the criteria's figures.
    // Within what a whole number of units holds, whatever a record says.
    const double scaled = std::clamp(std::isfinite(seconds) ? seconds : 0.0, 0.0, 1e12) * scale;
    // The small addition keeps a value that floating point left a hair under a whole second, such
    // as 59.9999999999, from showing one second less.
    const auto units = static_cast<long long>(decimals == 0 ? std::floor(scaled + 1e-9) : std::round(scaled));
    const long long whole = units / static_cast<long long>(scale);
    // Hours are not wrapped into days: 100 hours show as "100:00:00", as 2 is a minimum width.
    QString text = QStringLiteral("%1:%2:%3")
                       .arg(whole / 3600, 2, 10, QLatin1Char('0'))
                       .arg(whole / 60 % 60, 2, 10, QLatin1Char('0'))
                       .arg(whole % 60, 2, 10, QLatin1Char('0'));
    // The fraction is padded with zeros to its full width: 372.05 with two decimals is 37205
    // units, whose rest of 5 must show as "05".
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
    // Asks the same question of the true value and of the rounded one; just when the answers
    // differ is the rounding changed.
    const bool holds = atLeast ? value >= limit : value <= limit;
    const bool seemsToHold = atLeast ? shown >= limit : shown <= limit;
    // Rounds to the side of the limit the true value is on. For at least 99, 98.996 would show as
    // 99.00 and seem to hold, so it is cut to 98.99. For at most 500, 500.04 would show as 500.0
    // and is raised to 500.1.
    if (holds != seemsToHold)
        shown = (holds == atLeast ? std::ceil(value * scale) : std::floor(value * scale)) / scale;
    return QString::number(shown, 'f', decimals);
}

// Takes the rate as finished text, because its two callers round differently: one has a limit to
// respect and the other has none. Both come here just with reads above 0.
QString rateFigure(int successes, int reads, const QString &rate)
{
    return QStringLiteral("%1 %（%2/%3，95 % 置信下限 %4）")
        .arg(rate)
        .arg(successes)
        .arg(reads)
        .arg(successLowerBoundText(successes, reads));
}

} // namespace

// With no limit to compare against, the rate is rounded as usual: 2 of 3 shows as 66.67. The check
// for no reads comes first, as it keeps the division from having 0 below.
QString successRateText(int successes, int reads)
{
    if (reads <= 0)
        return QStringLiteral("无读卡");
    return rateFigure(successes, reads, QString::number(100.0 * successes / reads, 'f', 2));
}

// A settled test tells at which read it was decided and how many failures there were by then, not
// the totals of the run. An open one tells what would still settle it either way.
QString decisionText(const SequentialTest &test)
{
    switch (test.decision()) {
    case Decision::Accept:
        return QStringLiteral("合格（第 %1 次读卡判定，其时失败 %2 次）")
            .arg(test.decidedAt())
            .arg(test.failuresWhenDecided());
    case Decision::Reject:
        return QStringLiteral("不合格（第 %1 次读卡判定，其时失败 %2 次）")
            .arg(test.decidedAt())
            .arg(test.failuresWhenDecided());
    case Decision::Continue: break;
    }
    return QStringLiteral("未决（已读 %1 次，失败 %2 次；再读 %3 次无失败即合格，再连续失败 %4 次即不合格）")
        .arg(test.reads())
        .arg(test.failures())
        .arg(test.goodReadsToAccept())
        .arg(test.failuresToReject());
}

// Optional criteria add a result just when they are set; the P95 and the consecutive failures are
// judged in every case. A run without reads fails the success rate and the P95 here, and
// settleCaseVerdict() may soften that afterwards.
Verdict judge(const StressSummary &summary, const std::vector<Outage> &outages, const Criteria &criteria)
{
    Verdict verdict;
    if (criteria.decision) {
        // Starts as undecided, with a figure saying why, and stays so unless the summary carries a
        // test.
        CriterionResult decision{QStringLiteral("success_decision"), QStringLiteral("成功率判定（序贯）"),
                                 decisionPlanText(*criteria.decision),
                                 summary.reads() > 0 ? QStringLiteral("未决（读卡未逐次计入判定）")
                                                     : QStringLiteral("未决（无读卡）")};
        decision.undecided = true;
        if (const auto &test = summary.decision()) {
            decision.figure = decisionText(*test);
            // A rejection leaves held and undecided both false, which is what counts as failed
            // further down.
            decision.held = test->decision() == Decision::Accept;
            decision.undecided = test->decision() == Decision::Continue;
        }
        verdict.criteria.push_back(decision);
    }
    if (criteria.minSuccessPercent) {
        const double minimum = *criteria.minSuccessPercent;
        // The 0 for no reads just avoids the division. The result asks for reads above 0 as well,
        // so even a minimum of 0 % is not met by an empty run.
        const double rate = summary.reads() > 0 ? 100.0 * summary.successes() / summary.reads() : 0;
        verdict.criteria.push_back(
            {QStringLiteral("success_rate"), QStringLiteral("成功率"), QStringLiteral("≥ %1 %").arg(minimum),
             summary.reads() > 0 ? rateFigure(summary.successes(), summary.reads(), towardTruth(rate, minimum, true, 2))
                                 : QStringLiteral("无读卡"),
             summary.reads() > 0 && rate >= minimum});
    }
    // The figures cover successful reads. Without one there is no P95, and the criterion is not
    // met rather than skipped.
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
        // An outage whose end is unknown lasted at least what is known of it.
        const bool endsKnown = std::all_of(outages.begin(), outages.end(), [](const Outage &o) { return o.endKnown; });
        // Known time over the limit fails for good, as an open outage can only have lasted longer.
        // Within the limit, an open one leaves it undecided: with a limit of 30, a known 12
        // seconds shows as at least 12.0 and undecided, while 31 fails.
        const bool within = outage.seconds <= limit;
        verdict.criteria.push_back({QStringLiteral("outage_seconds"), QStringLiteral("读卡器中断时长"),
                                    QStringLiteral("≤ %1 秒").arg(limit),
                                    (endsKnown ? QString() : QStringLiteral("至少 "))
                                        + QStringLiteral("%1 秒").arg(towardTruth(outage.seconds, limit, false, 1))
                                        + (endsKnown ? QString() : QStringLiteral("（有中断未见结束）")),
                                    within && endsKnown, within && !endsKnown});
    }
    // One failed criterion fails the run whatever is still open, so undecided is cleared when
    // something failed, and pass needs neither. At most one of the two flags is therefore set on
    // return.
    bool failed = false;
    for (const CriterionResult &c : verdict.criteria) {
        failed = failed || (!c.held && !c.undecided);
        verdict.undecided = verdict.undecided || c.undecided;
    }
    verdict.undecided = verdict.undecided && !failed;
    verdict.pass = !failed && !verdict.undecided;
    return verdict;
}

// Expects the verdict as judge() left it. placements is the number a case asks for, empty when it
// asks for none.
void settleCaseVerdict(Verdict &verdict, bool stopped, long long reads, std::optional<long long> placements)
{
    // judge() has already folded the results, so adding one does not change the outcome by itself;
    // both flags have to be set here too.
    const auto undecide = [&verdict](CriterionResult result) {
        verdict.criteria.push_back(std::move(result));
        verdict.pass = false;
        verdict.undecided = true;
    };
    if (stopped && reads == 0) {
        // Looks for the outage criteria by the keys judge() gives them, so the spellings must
        // change together. A failed one is a finding about the reader that needs no reads, and the
        // failing verdict then stands.
        const bool readerFailed = std::any_of(verdict.criteria.begin(), verdict.criteria.end(), [](const auto &c) {
            return !c.held && !c.undecided && (c.key == u"outages" || c.key == u"outage_seconds");
        });
        if (!readerFailed) {
            // What failed for want of reads decides nothing.
            for (CriterionResult &c : verdict.criteria) {
                if (!c.held)
                    c.undecided = true;
            }
            undecide({QStringLiteral("stopped"), QStringLiteral("运行"), QStringLiteral("正常结束"),
                      QStringLiteral("读卡前已停止"), false, true});
        }
        return;
    }
    // From here on just a pass can change, into undecided; a failed or undecided verdict keeps its
    // reasons.
    if (!verdict.pass)
        return;
    // Being stopped comes before a shortfall, so one result at most is added. A case of 20
    // placements that ended after 18 reads without being stopped becomes undecided, with 18 as its
    // figure.
    if (stopped)
        undecide({QStringLiteral("stopped"), QStringLiteral("运行"), QStringLiteral("正常结束"),
                  QStringLiteral("已停止"), false, true});
    else if (placements && reads < *placements)
        undecide({QStringLiteral("placements"), QStringLiteral("放卡次数"), QStringLiteral("%1 次").arg(*placements),
                  QStringLiteral("%1 次（时间已到）").arg(reads), false, true});
}

// A criterion that is not set is written as null and not left out, because criteriaFromJson()
// takes a null outage limit as none but a missing one as the default.
QJsonObject criteriaJson(const Criteria &criteria)
{
    return {
        {QStringLiteral("decision"),
         criteria.decision ? QJsonValue(decisionPlanJson(*criteria.decision)) : QJsonValue()},
        {QStringLiteral("run_to_limit"), criteria.runToLimit},
        {QStringLiteral("min_success_percent"),
         criteria.minSuccessPercent ? QJsonValue(*criteria.minSuccessPercent) : QJsonValue()},
        {QStringLiteral("p95_limit_ms"), criteria.p95LimitMs},
        {QStringLiteral("max_consecutive_failures"), criteria.maxConsecutiveFailures},
        {QStringLiteral("same_fields"), criteria.sameFields},
        {QStringLiteral("max_outages"), criteria.maxOutages ? QJsonValue(*criteria.maxOutages) : QJsonValue()},
        {QStringLiteral("max_outage_seconds"),
         criteria.maxOutageSeconds ? QJsonValue(*criteria.maxOutageSeconds) : QJsonValue()},
    };
}

// Begins with the default criteria and overwrites what the object holds, after checking it. On a
// wrong value it returns nothing and puts the reason in error, which may be null.
std::optional<Criteria> criteriaFromJson(const QJsonObject &object, QString *error)
{
    const auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    Criteria criteria;
    // A record from before the compliance test names no decision.
    criteria.decision.reset();
    const QJsonValue decision = object.value(QStringLiteral("decision"));
    if (decision.isObject()) {
        // Two checks in turn: first that the four numbers are there, then that decisionPlanError()
        // has nothing against their values.
        criteria.decision = decisionPlanFromJson(decision.toObject());
        if (!criteria.decision)
            return fail(QStringLiteral("判定参数（decision）须为 acceptable、rejectable、alpha、beta 四个数"));
        if (const QString reason = decisionPlanError(*criteria.decision); !reason.isEmpty())
            return fail(reason);
    } else if (!decision.isNull() && !decision.isUndefined()) {
        return fail(QStringLiteral("判定参数（decision）须为对象"));
    }
    const QJsonValue minimum = object.value(QStringLiteral("min_success_percent"));
    // Both ends count as valid. Null or a missing key passes on to the default, while another type
    // is refused below.
    if (minimum.isDouble() && !(minimum.toDouble() >= 0 && minimum.toDouble() <= 100))
        return fail(QStringLiteral("最低成功率（min_success_percent）须为 0 至 100"));
    if (minimum.isDouble())
        criteria.minSuccessPercent = minimum.toDouble();
    else if (!minimum.isNull() && !minimum.isUndefined())
        return fail(QStringLiteral("最低成功率（min_success_percent）须为数"));
    // A key that is there must have its type; a missing one keeps the default.
    const auto wrongType = [&object](const char *key, QJsonValue::Type type) {
        const QJsonValue value = object.value(QLatin1String(key));
        return !value.isUndefined() && value.type() != type;
    };
    for (const char *key : {"run_to_limit", "same_fields", "no_outage"}) {
        if (wrongType(key, QJsonValue::Bool))
            return fail(QStringLiteral("判定标准 %1 须为 true 或 false").arg(QLatin1String(key)));
    }
    // A number that is there must be in range: never a default in its place.
    const auto inRange = [&object](const char *key, double low, double high, bool whole) {
        const double value = object.value(QLatin1String(key)).toDouble();
        return value >= low && value <= high && (!whole || std::floor(value) == value);
    };
    // Ten significant digits keep a large limit from being printed with an exponent in the
    // message.
    const auto outOfRange = [](const char *key, double low, double high, bool whole) {
        return QStringLiteral("判定标准 %1 须为 %2 至 %3 的%4")
            .arg(QLatin1String(key), QString::number(low, 'g', 10), QString::number(high, 'g', 10),
                 whole ? QStringLiteral("整数") : QStringLiteral("数"));
    };
    // One row for each numeric key; nullable marks those where null has a meaning, that the
    // criterion is not in force.
    const struct
    {
        const char *key;
        double low;
        double high;
        bool whole;
        bool nullable;
    } numbers[] = {
        {"p95_limit_ms", 1, MaxP95LimitMs, true, false},
        {"max_consecutive_failures", 0, MaxFailureRunLimit, true, false},
        {"max_outages", 0, MaxOutagesLimit, true, true},
        {"max_outage_seconds", 0, MaxOutageSecondsLimit, false, true},
    };
    for (const auto &n : numbers) {
        const QJsonValue value = object.value(QLatin1String(n.key));
        // A missing key is fine for all four, but null just for the two outage limits; for the
        // others it is refused as not a number.
        if (value.isUndefined() || (n.nullable && value.isNull()))
            continue;
        if (!value.isDouble())
            return fail(n.nullable ? QStringLiteral("判定标准 %1 须为数或 null").arg(QLatin1String(n.key))
                                   : QStringLiteral("判定标准 %1 须为数").arg(QLatin1String(n.key)));
        if (!inRange(n.key, n.low, n.high, n.whole))
            return fail(outOfRange(n.key, n.low, n.high, n.whole));
    }
    criteria.runToLimit = object.value(QStringLiteral("run_to_limit")).toBool(false);
    // toInt() falls back on its default for a fraction too, but the loop above has refused those,
    // so the default stands for a missing key.
    criteria.p95LimitMs = object.value(QStringLiteral("p95_limit_ms")).toInt(criteria.p95LimitMs);
    criteria.maxConsecutiveFailures =
        object.value(QStringLiteral("max_consecutive_failures")).toInt(criteria.maxConsecutiveFailures);
    criteria.sameFields = object.value(QStringLiteral("same_fields")).toBool(criteria.sameFields);
    // A record from before the outage limits took "no_outage" for both.
    if (const QJsonValue old = object.value(QStringLiteral("no_outage")); old.isBool()) {
        // true becomes a limit of 0 for both count and time, and false removes both limits. This
        // comes before the newer keys are read, so that one of those, when present, has the last
        // word.
        criteria.maxOutages = old.toBool() ? std::optional<int>(0) : std::nullopt;
        criteria.maxOutageSeconds = old.toBool() ? std::optional<double>(0) : std::nullopt;
    }
    // null: no such criterion.
    if (const QJsonValue count = object.value(QStringLiteral("max_outages")); count.isNull())
        criteria.maxOutages = std::nullopt;
    else if (count.isDouble())
        criteria.maxOutages = count.toInt();
    // A missing key matches neither branch and leaves what the default or the older key has set.
    if (const QJsonValue seconds = object.value(QStringLiteral("max_outage_seconds")); seconds.isNull())
        criteria.maxOutageSeconds = std::nullopt;
    else if (seconds.isDouble())
        criteria.maxOutageSeconds = seconds.toDouble();
    return criteria;
}

// "undecided" is written just when it is true, so a reader of the JSON must take its absence as
// false.
QJsonObject verdictJson(const Verdict &verdict)
{
    QJsonArray criteria;
    for (const CriterionResult &c : verdict.criteria) {
        QJsonObject criterion{{QStringLiteral("criterion"), c.key},
                              {QStringLiteral("limit"), c.limit},
                              {QStringLiteral("figure"), c.figure},
                              {QStringLiteral("held"), c.held}};
        if (c.undecided)
            criterion[QStringLiteral("undecided")] = true;
        criteria.append(criterion);
    }
    return {{QStringLiteral("verdict"), verdict.pass        ? QStringLiteral("pass")
                                        : verdict.undecided ? QStringLiteral("undecided")
                                                            : QStringLiteral("fail")},
            {QStringLiteral("criteria"), criteria}};
}

// Tests the flags in the same order as verdictJson(), so the word shown and the one recorded
// agree.
QString verdictText(const Verdict &verdict)
{
    return verdict.pass        ? QStringLiteral("合格")
           : verdict.undecided ? QStringLiteral("未决")
                               : QStringLiteral("不合格");
}

} // namespace tessvik::report
