// SPDX-License-Identifier: MIT
#pragma once

#include "StressSummary.h"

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

// What a run must show to pass.
struct Criteria
{
    double minSuccessPercent = 99;
    int p95LimitMs = 3000; // of a successful read
    int maxConsecutiveFailures = 3;
    bool sameFields = true; // no field differing between reads of one card
    // Outages and their time in all; nothing: no such criterion.
    std::optional<int> maxOutages = 0;
    std::optional<double> maxOutageSeconds = 0;
};

// One criterion as judged: its stable key, its Chinese name, the limit and
// the run's figure as text.
struct CriterionResult
{
    QString key;
    QString name;
    QString limit;
    QString figure;
    bool held = false;
};

struct Verdict
{
    bool pass = false;
    std::vector<CriterionResult> criteria;
};

// A run without a successful read passes no time or rate criterion.
Verdict judge(const StressSummary &summary, const std::vector<Outage> &outages, const Criteria &criteria);

QJsonObject criteriaJson(const Criteria &criteria);
// The criteria a record's "run" object holds; a record written before the
// outage limits took "no_outage" for them. What it leaves out is the default.
Criteria criteriaFromJson(const QJsonObject &json);
// "verdict" ("pass" or "fail") and "criteria", each with its figure and whether it held.
QJsonObject verdictJson(const Verdict &verdict);
// "合格" or "不合格".
QString verdictText(const Verdict &verdict);

} // namespace tessvik::report
