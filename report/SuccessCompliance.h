// SPDX-License-Identifier: MIT
#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace tessvik::report {

// The compliance test of a success ratio: the ratio a reader may have and
// pass (R0) and the one at which it should fail (R1), in percent, with the
// producer's risk α (a good reader failed) and the consumer's risk β (a bad
// one passed).
struct DecisionPlan
{
    double acceptablePercent = 99.5;
    double rejectablePercent = 98;
    double alpha = 0.10;
    double beta = 0.10;
};

// Why the plan cannot be used, in Chinese; empty when it can.
QString decisionPlanError(const DecisionPlan &plan);
// "R0 99.5 %，R1 98 %，α 10 %，β 10 %"
QString decisionPlanText(const DecisionPlan &plan);
// The rule as the report states it, with the plan's figures.
QString decisionRuleText(const DecisionPlan &plan);

// "acceptable", "rejectable" (percent), "alpha", "beta" (fractions).
QJsonObject decisionPlanJson(const DecisionPlan &plan);
// Nothing when a figure is missing or not a number; the plan may still have a
// decisionPlanError.
std::optional<DecisionPlan> decisionPlanFromJson(const QJsonObject &object);

enum class Decision { Continue, Accept, Reject };

// Wald's sequential probability ratio test, a read at a time. With
// p0 = 1 − R0 and p1 = 1 − R1, after n reads with f failures
//   LLR = f·ln(p1/p0) + (n − f)·ln((1 − p1)/(1 − p0));
// it accepts when LLR ≤ ln(β/(1 − α)) and rejects when LLR ≥ ln((1 − β)/α).
// The first decision stays: reads after it are counted but change nothing.
class SequentialTest
{
public:
    // plan must have no decisionPlanError.
    explicit SequentialTest(const DecisionPlan &plan);

    Decision add(bool ok);

    const DecisionPlan &plan() const { return m_plan; }
    Decision decision() const { return m_decision; }
    // The read that decided; 0 before.
    long long decidedAt() const { return m_decidedAt; }
    long long failuresWhenDecided() const { return m_failuresWhenDecided; }
    long long reads() const { return m_reads; }
    long long failures() const { return m_failures; }
    // Over every read so far.
    double logLikelihoodRatio() const { return llr(m_reads, m_failures); }
    double acceptBound() const { return m_acceptBound; }
    double rejectBound() const { return m_rejectBound; }
    // Good reads in a row from here that would accept; 0 once decided.
    long long goodReadsToAccept() const;
    // Failures in a row from here that would reject; 0 once decided.
    long long failuresToReject() const;

private:
    double llr(long long reads, long long failures) const;
    bool accepts(long long reads, long long failures) const;
    bool rejects(long long reads, long long failures) const;

    DecisionPlan m_plan;
    double m_failureStep = 0; // ln(p1/p0) > 0
    double m_goodStep = 0;    // ln((1 − p1)/(1 − p0)) < 0
    double m_acceptBound = 0;
    double m_rejectBound = 0;
    long long m_reads = 0;
    long long m_failures = 0;
    Decision m_decision = Decision::Continue;
    long long m_decidedAt = 0;
    long long m_failuresWhenDecided = 0;
};

// The regularized incomplete beta function I_x(a, b), for a, b > 0 and x in [0, 1].
double regularizedIncompleteBeta(double x, double a, double b);

// The one-sided lower confidence bound (Clopper–Pearson) of the success
// ratio, as a fraction: the p at which successes or more of reads would come
// with probability 1 − confidence. 0 with no success; nothing with no reads.
std::optional<double> successLowerBound(long long successes, long long reads, double confidence = 0.95);
// "≥ 88.27 %", to two decimals; "—" with no reads.
QString successLowerBoundText(long long successes, long long reads);

} // namespace tessvik::report
