// SPDX-License-Identifier: MIT
#pragma once

#include "CardType.h"
#include "ReadOptions.h"
#include "RunVerdict.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace tessvik::report {

enum class CaseKind {
    Continuous, // reads as the bench makes them
    Placements, // lift and place: each placement one read
    CardTypes,  // each listed card type laid when asked, each must read
    Replug,     // the reader unplugged and plugged when asked, then must read again
    FirstRead,  // from laying the card to its first good read
};

// "continuous", "placements", "card-types", "replug", "first-read".
const char *caseKindName(CaseKind kind);
// The kind as the window and the report show it: "连续读卡", "放卡取卡", …
QString caseKindCaption(CaseKind kind);

// One case of a plan, as its file states it; what a kind does not use stays
// at its default.
struct PlanCase
{
    QString id;
    QString title;
    QString source; // the requirement it traces to, as the plan words it
    CaseKind kind = CaseKind::Continuous;
    bool required = true;
    ReadOptions options;
    int intervalMs = 0;
    std::optional<long long> reads;  // continuous
    std::optional<int> seconds;      // continuous, placements: the time limit
    int placements = 0;              // placements, first-read
    std::vector<CardType> cardTypes; // card-types
    int replugs = 0;                 // replug
    int withinSeconds = 0;           // replug: to read again after each
    int limitMs = 0;                 // first-read
    Criteria criteria;
    int line = 0; // where the case's object starts in its file
};

struct TestPlan
{
    QString name;
    QString version;
    std::vector<PlanCase> cases;

    const Criteria &criteria(std::size_t caseIndex) const { return cases.at(caseIndex).criteria; }
};

// A plan, or why not: "plans/x.json 第 7 行：TC-02 的 reads 须为正整数".
struct PlanParse
{
    std::optional<TestPlan> plan;
    QString error;
};

// Reads a plan file's text; fileName only names it in the error. Keys it does
// not know are passed over, so that a newer plan still reads.
PlanParse parsePlan(const QByteArray &text, const QString &fileName);

} // namespace tessvik::report
