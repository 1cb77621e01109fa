// SPDX-License-Identifier: MIT
#pragma once

#include "StressSummary.h"
#include "SuccessCompliance.h"

#include <QJsonObject>
#include <QString>

#include <chrono>
#include <optional>
#include <vector>

namespace tessvik::report {

// A time the reader was missing or silent: one event, not reads.
struct Outage
{
    std::chrono::system_clock::time_point start;
    std::chrono::system_clock::time_point end;
    QString reason;
    bool endKnown = true; // false: the record shows its start alone; end is the start then
    double seconds() const { return std::chrono::duration<double>(end - start).count(); }
};

// An "outage" object: start, end, seconds, reason.
QJsonObject outageJson(const Outage &outage);

// How many outages, their time in all and the longest one's.
struct OutageFigures
{
    int count = 0;
    double seconds = 0;
    double longestSeconds = 0;
};
OutageFigures outageFigures(const std::vector<Outage> &outages);
// "00:03:00": a duration as hours, minutes and seconds as a clock shows it,
// or with decimals of a second, rounded, when asked.
QString durationText(double seconds, int decimals = 0);

// The widest criteria a record or a plan may name.
inline constexpr int MaxP95LimitMs = 600'000;
inline constexpr int MaxFailureRunLimit = 1'000'000;
inline constexpr int MaxOutagesLimit = 1'000'000;
inline constexpr double MaxOutageSecondsLimit = 168 * 3600;

// What a run must show to pass.
struct Criteria
{
    // The compliance test of the success ratio: the run ends at its decision
    // unless it reads on to its limits, its verdict still the decision's.
    std::optional<DecisionPlan> decision = DecisionPlan{};
    bool runToLimit = false;
    // A plain minimum of the success rate, off unless set.
    std::optional<double> minSuccessPercent;
    int p95LimitMs = 3000; // of a successful read
    int maxConsecutiveFailures = 3;
    bool sameFields = true; // no field differing between reads of one card
    // Outages and their time in all; nothing: no such criterion.
    std::optional<int> maxOutages = 0;
    std::optional<double> maxOutageSeconds = 0;
};

// One criterion as judged: its stable key, its Chinese name, the limit and
// the run's figure as text. A criterion undecided neither held nor failed.
struct CriterionResult
{
    QString key;
    QString name;
    QString limit;
    QString figure;
    bool held = false;
    bool undecided = false;
};

// Passed when every criterion held; undecided (not passed) when none failed
// but one is undecided.
struct Verdict
{
    bool pass = false;
    bool undecided = false;
    std::vector<CriterionResult> criteria;
};

// A run without a successful read passes no time or rate criterion. The
// decision is the summary's, fed a read at a time.
Verdict judge(const StressSummary &summary, const std::vector<Outage> &outages, const Criteria &criteria);

// A plan case's verdict as its run ended. Stopped, it passes nothing; stopped
// before any read it is undecided unless the reader failed it (outages); a
// placements case short of its placements passes nothing.
void settleCaseVerdict(Verdict &verdict, bool stopped, long long reads, std::optional<long long> placements);

QJsonObject criteriaJson(const Criteria &criteria);
// The criteria a record's "run" object names; a record from before the
// compliance test has none and its plain minimum; one from before the
// outage limits took "no_outage" for them. What it leaves out is the default. The reason in Chinese when
// a criterion cannot be read.
std::optional<Criteria> criteriaFromJson(const QJsonObject &object, QString *error = nullptr);
// "verdict" ("pass", "fail" or "undecided") and "criteria", each with its
// figure and whether it held.
QJsonObject verdictJson(const Verdict &verdict);
// "合格", "不合格" or "未决".
QString verdictText(const Verdict &verdict);
// "合格", "不合格" or "未决"（…）: where the decision stands, with how far it got.
QString decisionText(const SequentialTest &test);
// "57.14 %（4/7，95 % 置信下限 ≥ 18.41 %）"; "无读卡" with none.
QString successRateText(int successes, int reads);

} // namespace tessvik::report
