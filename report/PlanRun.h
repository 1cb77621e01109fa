// SPDX-License-Identifier: MIT
#pragma once

#include "BuildVariant.h"
#include "ReadReport.h"
#include "RunVerdict.h"
#include "TestPlan.h"

#include <QJsonObject>
#include <QString>

#include <chrono>
#include <functional>
#include <vector>

namespace tessvik::report {

// A case's verdict: 合格, 不合格, 未决, or 仅供参考 for a case the plan does
// not require.
enum class CaseOutcome { Pass, Fail, Undecided, ForReference };
QString caseOutcomeText(CaseOutcome outcome);

struct CaseResult
{
    QString id;
    QString title;
    CaseOutcome outcome = CaseOutcome::Undecided;
    report::Verdict verdict;
    QString figures;    // "读卡 24 次，成功 24"
    QString note;       // why it is undecided, when it is
    QString recordPath; // empty when the case wrote none
};

// What a plan run needs from its surroundings.
struct PlanSurroundings
{
    // One attempt at a read on the reader, as the build reads.
    std::function<report::ReadReport(BuildVariant, ReadOptions)> read;
    // Asks the operator to do something; false when no one answers (the
    // case is then undecided).
    std::function<bool(const QString &request)> ask;
    // Sleeps, cut short when the run is stopped.
    std::function<void(std::chrono::milliseconds)> pause;
    std::function<bool()> stopped;
    std::function<void(const QString &line)> progress;
    // A message for the operator as the run goes (the reader gone, back).
    std::function<void(const QString &text)> note;
    // Whether an operator answers: without one, cases that need one are left undecided unrun.
    bool operatorPresent = true;
    // Each case's result as the case ends.
    std::function<void(const CaseResult &result)> caseDone;
    QString runsFolder;    // where each case's record goes
    BuildVariant variant;  // for continuous cases
    QJsonObject runFields; // more of the record's "run" object: program, port, reader, operator...
};

// Runs each case of the plan in turn, each into its own record.
std::vector<CaseResult> runPlan(const report::TestPlan &plan, const PlanSurroundings &surroundings);

// 合格 when every required case passed, 不合格 when one failed, else 未决.
CaseOutcome planOutcome(const std::vector<CaseResult> &results);

} // namespace tessvik::report
