// SPDX-License-Identifier: MIT
#include "SuccessCompliance.h"

#include <QJsonValue>

#include <algorithm>
#include <cmath>

namespace tessvik::report {
namespace {

// Figures that equal a bound in exact arithmetic may miss it by a few units
// in the last place; they count as reaching it.
constexpr double Tie = 1e-12;

// Both ends are excluded, and NaN or infinity fails, so the figures of a plan that passes
// decisionPlanError() are finite.
bool between(double value, double low, double high)
{
    return std::isfinite(value) && value > low && value < high;
}

QString figure(double value)
{
    // Ten significant digits hide the rounding of a fraction times 100: 0.07 * 100 is
    // 7.000000000000001 as a double and prints as 7.
    return QString::number(value, 'g', 10);
}

// With a minus sign, as in the formula beside it.
QString bound(double value)
{
    return QString::number(value, 'f', 3).replace(u'-', QChar(0x2212));
}

// The continued fraction of I_x(a, b) (modified Lentz), which converges
// quickly for x < (a + 1)/(a + b + 2).
double betaContinuedFraction(double x, double a, double b)
{
    constexpr double Tiny = 1e-300;
    constexpr double Epsilon = 1e-15;
    // Near the mean it takes about the square root of a + b terms.
    const int maxTerms = 200 + static_cast<int>(std::min(1e7, 10 * std::sqrt(a + b)));
    double c = 1;
    double d = 1 - (a + b) * x / (a + 1);
    d = 1 / (std::fabs(d) < Tiny ? Tiny : d);
    double h = d;
    for (int m = 1; m <= maxTerms; ++m) {
        const double m2 = 2.0 * m;
        // A pass applies two terms of the fraction, this even one and then the odd one below; c
        // and d hold the ratios of successive numerators and denominators.
        double term = m * (b - m) * x / ((a - 1 + m2) * (a + m2));
        d = 1 + term * d;
        d = 1 / (std::fabs(d) < Tiny ? Tiny : d);
        c = 1 + term / c;
        c = std::fabs(c) < Tiny ? Tiny : c;
        h *= d * c;
        term = -(a + m) * (a + b + m) * x / ((a + m2) * (a + 1 + m2));
        d = 1 + term * d;
        d = 1 / (std::fabs(d) < Tiny ? Tiny : d);
        c = 1 + term / c;
        c = std::fabs(c) < Tiny ? Tiny : c;
        const double step = d * c;
        h *= step;
        // A factor this close to 1 no longer matters to h; if maxTerms runs out first, h is
        // returned as it stands.
        if (std::fabs(step - 1) < Epsilon)
            break;
    }
    return h;
}

} // namespace

QString decisionPlanError(const DecisionPlan &plan)
{
    if (!between(plan.acceptablePercent, 0, 100))
        return QStringLiteral("可接受成功率 R0 须大于 0 % 且小于 100 %");
    if (!between(plan.rejectablePercent, 0, 100))
        return QStringLiteral("拒收成功率 R1 须大于 0 % 且小于 100 %");
    // Equal ratios are refused too: p1/p0 would be 1 and both steps zero, so no number of reads
    // would move the LLR.
    if (plan.rejectablePercent >= plan.acceptablePercent)
        return QStringLiteral("拒收成功率 R1 须小于可接受成功率 R0");
    // With both risks under one half, β < 1 − α and α < 1 − β, which puts the accept bound below
    // zero and the reject bound above it.
    if (!between(plan.alpha, 0, 0.5))
        return QStringLiteral("生产方风险 α 须大于 0 且小于 50 %");
    if (!between(plan.beta, 0, 0.5))
        return QStringLiteral("使用方风险 β 须大于 0 且小于 50 %");
    return {};
}

QString decisionPlanText(const DecisionPlan &plan)
{
    return QStringLiteral("R0 %1 %，R1 %2 %，α %3 %，β %4 %")
        .arg(figure(plan.acceptablePercent), figure(plan.rejectablePercent), figure(plan.alpha * 100),
             figure(plan.beta * 100));
}

QString decisionRuleText(const DecisionPlan &plan)
{
    // A test with no reads yet, so the two counts in the text apply to the start of a run. With
    // the default plan they are 145 good reads (2.197 / 0.01519 = 144.6, rounded up) and 2
    // failures (2.197 / 1.386 = 1.6).
    const SequentialTest test(plan);
    return QStringLiteral("序贯概率比检验（Wald），每次读卡后判定：p0 = 1 − R0，p1 = 1 − R1，n 次读卡中失败 f 次，"
                          "LLR = f·ln(p1/p0) + (n − f)·ln((1 − p1)/(1 − p0))；"
                          "LLR ≤ ln(β/(1 − α)) = %1 即合格，LLR ≥ ln((1 − β)/α) = %2 即不合格，否则继续"
                          "（无失败时第 %3 次读卡合格，开头连续失败 %4 次即不合格）；%5。")
        .arg(bound(test.acceptBound()), bound(test.rejectBound()))
        .arg(test.goodReadsToAccept())
        .arg(test.failuresToReject())
        .arg(decisionPlanText(plan));
}

QJsonObject decisionPlanJson(const DecisionPlan &plan)
{
    return {{QStringLiteral("acceptable"), plan.acceptablePercent},
            {QStringLiteral("rejectable"), plan.rejectablePercent},
            {QStringLiteral("alpha"), plan.alpha},
            {QStringLiteral("beta"), plan.beta}};
}

std::optional<DecisionPlan> decisionPlanFromJson(const QJsonObject &object)
{
    // The order matches the fields of DecisionPlan, which is filled by position below.
    const QJsonValue values[] = {object.value(QStringLiteral("acceptable")), object.value(QStringLiteral("rejectable")),
                                 object.value(QStringLiteral("alpha")), object.value(QStringLiteral("beta"))};
    for (const QJsonValue &value : values) {
        if (!value.isDouble())
            return std::nullopt;
    }
    return DecisionPlan{values[0].toDouble(), values[1].toDouble(), values[2].toDouble(), values[3].toDouble()};
}

SequentialTest::SequentialTest(const DecisionPlan &plan)
    : m_plan(plan)
{
    // In percent points, so that 99 % gives p0 = 0.01 to the last place.
    const double p0 = (100 - plan.acceptablePercent) / 100;
    const double p1 = (100 - plan.rejectablePercent) / 100;
    // R1 < R0 makes p1 > p0, hence a positive step here and a negative one for a good read. The
    // default plan has p0 = 0.005 and p1 = 0.02: ln 4 = 1.386 and ln(0.98/0.995) = −0.0152.
    m_failureStep = std::log(p1 / p0);
    m_goodStep = std::log((1 - p1) / (1 - p0));
    m_acceptBound = std::log(plan.beta / (1 - plan.alpha));
    m_rejectBound = std::log((1 - plan.beta) / plan.alpha);
}

double SequentialTest::llr(long long reads, long long failures) const
{
    return static_cast<double>(failures) * m_failureStep + static_cast<double>(reads - failures) * m_goodStep;
}

bool SequentialTest::accepts(long long reads, long long failures) const
{
    // m_goodStep and m_acceptBound are negative, so subtracting them adds up the sizes of all
    // three terms. The tolerance thus grows with the figures that were rounded, however much they
    // cancel in the LLR.
    const double scale = static_cast<double>(failures) * m_failureStep
                         - static_cast<double>(reads - failures) * m_goodStep - m_acceptBound;
    return llr(reads, failures) <= m_acceptBound + Tie * scale;
}

bool SequentialTest::rejects(long long reads, long long failures) const
{
    // As in accepts(), but the reject bound is positive and is added.
    const double scale = static_cast<double>(failures) * m_failureStep
                         - static_cast<double>(reads - failures) * m_goodStep + m_rejectBound;
    return llr(reads, failures) >= m_rejectBound - Tie * scale;
}

Decision SequentialTest::add(bool ok)
{
    ++m_reads;
    if (!ok)
        ++m_failures;
    // The counts above go on after a decision, while this return keeps the decision and the
    // figures recorded with it.
    if (m_decision != Decision::Continue)
        return m_decision;
    if (rejects(m_reads, m_failures))
        m_decision = Decision::Reject;
    else if (accepts(m_reads, m_failures))
        m_decision = Decision::Accept;
    if (m_decision != Decision::Continue) {
        m_decidedAt = m_reads;
        m_failuresWhenDecided = m_failures;
    }
    return m_decision;
}

long long SequentialTest::goodReadsToAccept() const
{
    // Written as a negation so that a NaN step also returns here instead of reaching the loops
    // below.
    if (m_decision != Decision::Continue || !(m_goodStep < 0))
        return 0;
    const double estimate = std::ceil((logLikelihoodRatio() - m_acceptBound) / -m_goodStep);
    long long k = static_cast<long long>(std::clamp(estimate, 1.0, 4e18));
    // The estimate is off by at most a read either way; the answer is the one add() would give.
    while (k > 1 && accepts(m_reads + k - 1, m_failures))
        --k;
    while (!accepts(m_reads + k, m_failures))
        ++k;
    return k;
}

long long SequentialTest::failuresToReject() const
{
    if (m_decision != Decision::Continue || !(m_failureStep > 0))
        return 0;
    const double estimate = std::ceil((m_rejectBound - logLikelihoodRatio()) / m_failureStep);
    long long k = static_cast<long long>(std::clamp(estimate, 1.0, 4e18));
    // A failure is also a read, so both arguments rise together.
    while (k > 1 && rejects(m_reads + k - 1, m_failures + k - 1))
        --k;
    while (!rejects(m_reads + k, m_failures + k))
        ++k;
    return k;
}

double regularizedIncompleteBeta(double x, double a, double b)
{
    if (!(x > 0))
        return 0;
    if (!(x < 1))
        return 1;
    // Works in logarithms because the gamma functions of large a and b would overflow; log1p stays
    // accurate for small x.
    const double logFront = std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) + a * std::log(x) + b * std::log1p(-x);
    if (x < (a + 1) / (a + b + 2))
        return std::exp(logFront) * betaContinuedFraction(x, a, b) / a;
    // Uses I_x(a, b) = 1 − I_(1−x)(b, a), which brings the fraction back to the side where it
    // converges quickly.
    return 1 - std::exp(logFront) * betaContinuedFraction(1 - x, b, a) / b;
}

std::optional<double> successLowerBound(long long successes, long long reads, double confidence)
{
    if (reads <= 0 || successes < 0 || successes > reads)
        return std::nullopt;
    if (successes == 0)
        return 0.0;
    const double tail = 1 - confidence;
    const auto n = static_cast<double>(reads);
    // With no failure the tail equation is p^n = 1 − confidence, solved directly: 24 of 24 at 95 %
    // gives 0.05^(1/24) = 0.8827.
    if (successes == reads)
        return std::pow(tail, 1 / n);
    // P(X ≥ x) for X ~ Bin(n, p) is I_p(x, n − x + 1), rising with p: the
    // bound is where it reaches the tail, below x/n.
    const auto x = static_cast<double>(successes);
    double low = 0;
    double high = x / n;
    // Bisection halves the interval each time, so from a width of at most 1 it ends after about 44
    // rounds; 100 is only a cap.
    for (int i = 0; i < 100 && high - low > 1e-13; ++i) {
        const double middle = (low + high) / 2;
        (regularizedIncompleteBeta(middle, x, n - x + 1) < tail ? low : high) = middle;
    }
    return (low + high) / 2;
}

QString successLowerBoundText(long long successes, long long reads)
{
    const auto bound = successLowerBound(successes, reads);
    if (!bound)
        return QStringLiteral("—");
    return QStringLiteral("≥ %1 %").arg(*bound * 100, 0, 'f', 2);
}

} // namespace tessvik::report
