// SPDX-License-Identifier: MIT
// The compliance test of a success ratio against figures computed apart from
// the code: the sequential decision and the lower confidence bound.

#include "SuccessCompliance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace tessvik::report;

namespace {

struct DecisionCase
{
    const char *name;
    DecisionPlan plan;
    std::set<int> failures; // the failing reads, from 1; empty with everyFails
    bool everyFails;
    Decision decision;
    int at;
};

// Expected reads from a direct evaluation of the rule in Python's decimal
// module at 50 digits, a read at a time, with p0 = (100 − R0)/100:
//   LLR = f·ln(p1/p0) + (n − f)·ln((1 − p1)/(1 − p0));
//   accept at LLR ≤ ln(β/(1 − α)), reject at LLR ≥ ln((1 − β)/α).
const DecisionCase DecisionCases[] = {
    {"R0 99 %, R1 90 %: no failure", {99, 90, 0.1, 0.1}, {}, false, Decision::Accept, 24},
    // ln(0.1/0.01) = 2.303 is past ln(0.9/0.1) = 2.197 at once.
    {"R0 99 %, R1 90 %: a failure at read 1", {99, 90, 0.1, 0.1}, {1}, false, Decision::Reject, 1},
    // −0.095 + 2.303 = 2.207 ≥ 2.197, by 0.01.
    {"R0 99 %, R1 90 %: a failure at read 2", {99, 90, 0.1, 0.1}, {2}, false, Decision::Reject, 2},
    {"R0 99 %, R1 90 %: a failure at read 3", {99, 90, 0.1, 0.1}, {3}, false, Decision::Accept, 49},
    {"R0 99 %, R1 90 %: a failure at read 24, the one that would accept",
     {99, 90, 0.1, 0.1},
     {24},
     false,
     Decision::Accept,
     49},
    {"R0 99 %, R1 90 %: every read fails", {99, 90, 0.1, 0.1}, {}, true, Decision::Reject, 1},
    {"defaults: no failure", {}, {}, false, Decision::Accept, 145},
    {"defaults: a failure at read 1", {}, {1}, false, Decision::Accept, 237},
    {"defaults: failures at reads 1 and 2", {}, {1, 2}, false, Decision::Reject, 2},
    {"defaults: failures at reads 50 and 100", {}, {50, 100}, false, Decision::Accept, 330},
    {"defaults: failures at reads 10, 20 and 30", {}, {10, 20, 30}, false, Decision::Reject, 20},
    {"α = β = 5 %: no failure", {99.5, 98, 0.05, 0.05}, {}, false, Decision::Accept, 194},
    {"α 5 %, β 20 %: no failure", {99.5, 98, 0.05, 0.2}, {}, false, Decision::Accept, 103},
    {"α 5 %, β 20 %: a failure at read 1", {99.5, 98, 0.05, 0.2}, {1}, false, Decision::Accept, 195},
    // Exactly on the bounds: ln(0.09/0.01) = ln(0.9/0.1), 2·ln(0.3/0.9) = ln(0.1/0.9).
    {"border: R0 99 %, R1 91 %, a failure at read 1 is exactly the reject bound",
     {99, 91, 0.1, 0.1},
     {1},
     false,
     Decision::Reject,
     1},
    {"border: R0 90 %, R1 30 %, two good reads are exactly the accept bound",
     {90, 30, 0.1, 0.1},
     {},
     false,
     Decision::Accept,
     2},
    // Exact too, ln(0.3/0.1) = ln(0.75/0.25) and 2·ln(0.3/0.6) = ln(0.2/0.8), but
    // the figures computed in double precision miss the bounds by a unit in the last place.
    {"border: R0 90 %, R1 70 %, α = β = 25 %, a failure at read 1",
     {90, 70, 0.25, 0.25},
     {1},
     false,
     Decision::Reject,
     1},
    {"border: R0 60 %, R1 30 %, α = β = 20 %, two good reads", {60, 30, 0.2, 0.2}, {}, false, Decision::Accept, 2},
};

TEST(SuccessCompliance, DecidesAtTheReadComputedApart)
{
    for (const DecisionCase &c : DecisionCases) {
        ASSERT_EQ(decisionPlanError(c.plan), QString()) << c.name;
        SequentialTest test(c.plan);
        int read = 0;
        while (test.decision() == Decision::Continue && read < 100000) {
            ++read;
            test.add(!(c.everyFails || c.failures.count(read) > 0));
        }
        EXPECT_EQ(test.decision(), c.decision) << c.name;
        EXPECT_EQ(test.decidedAt(), c.at) << c.name;
    }
}

// What the bench shows while it reads: the good reads in a row that would
// accept and the failures in a row that would reject, counted by the same
// Python evaluation from the state after the reads given.
TEST(SuccessCompliance, SaysHowFarEachDecisionIs)
{
    const struct
    {
        const char *name;
        DecisionPlan plan;
        int goodReads;
        int failures; // after the good reads
        long long toAccept;
        long long toReject;
    } cases[] = {
        {"defaults, nothing read", {}, 0, 0, 145, 2},
        {"defaults, a failure", {}, 0, 1, 236, 1},
        {"defaults, 99 good reads and a failure", {}, 99, 1, 137, 2},
        {"R0 99 %, R1 90 %, two good reads", {99, 90, 0.1, 0.1}, 2, 0, 22, 2},
    };
    for (const auto &c : cases) {
        SequentialTest test(c.plan);
        for (int i = 0; i < c.goodReads; ++i)
            test.add(true);
        for (int i = 0; i < c.failures; ++i)
            test.add(false);
        ASSERT_EQ(test.decision(), Decision::Continue) << c.name;
        EXPECT_EQ(test.goodReadsToAccept(), c.toAccept) << c.name;
        EXPECT_EQ(test.failuresToReject(), c.toReject) << c.name;
    }
}

// A case that reads on to its limits keeps the verdict it reached.
TEST(SuccessCompliance, TheFirstDecisionStays)
{
    SequentialTest test({99, 90, 0.1, 0.1});
    for (int i = 0; i < 24; ++i)
        test.add(true);
    ASSERT_EQ(test.decision(), Decision::Accept);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(test.add(false), Decision::Accept);
    EXPECT_EQ(test.decidedAt(), 24);
    EXPECT_EQ(test.failuresWhenDecided(), 0);
    EXPECT_EQ(test.reads(), 34);
    EXPECT_EQ(test.failures(), 10);
    EXPECT_EQ(test.goodReadsToAccept(), 0);
    EXPECT_EQ(test.failuresToReject(), 0);
}

TEST(SuccessCompliance, RefusesPlansItCannotTest)
{
    const struct
    {
        DecisionPlan plan;
        const char *error;
    } cases[] = {
        {{98, 99.5, 0.1, 0.1}, "拒收成功率 R1 须小于可接受成功率 R0"},
        {{99, 99, 0.1, 0.1}, "拒收成功率 R1 须小于可接受成功率 R0"},
        {{100, 98, 0.1, 0.1}, "可接受成功率 R0 须大于 0 % 且小于 100 %"},
        {{99, 0, 0.1, 0.1}, "拒收成功率 R1 须大于 0 % 且小于 100 %"},
        {{99, 90, 0, 0.1}, "生产方风险 α 须大于 0 且小于 50 %"},
        {{99, 90, 0.5, 0.1}, "生产方风险 α 须大于 0 且小于 50 %"},
        {{99, 90, 0.1, -0.1}, "使用方风险 β 须大于 0 且小于 50 %"},
        {{99, 90, 0.1, std::nan("")}, "使用方风险 β 须大于 0 且小于 50 %"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(decisionPlanError(c.plan), QString::fromUtf8(c.error)) << c.error;
}

// Bounds from Python's decimal module at 60 digits: the p at which
// P(X ≥ x) = 0.05 for X ~ Bin(n, p), summed term by term and bisected; with
// every read good it is 0.05^(1/n).
TEST(SuccessCompliance, LowerBoundAsComputedApart)
{
    const struct
    {
        long long successes;
        long long reads;
        double bound;
        const char *text;
    } cases[] = {
        {24, 24, 0.8826538438450512, "≥ 88.27 %"},
        {48, 49, 0.9068075285657988, "≥ 90.68 %"},
        {1, 1, 0.05, "≥ 5.00 %"},
        {0, 5, 0, "≥ 0.00 %"},
        {5, 10, 0.22244110100812908, "≥ 22.24 %"},
        {99, 100, 0.9534401885464611, "≥ 95.34 %"},
        {950, 1000, 0.9371365964876203, "≥ 93.71 %"},
        {145, 145, 0.979551737597723, "≥ 97.96 %"},
        // The upper tail summed from x to n for these.
        {99900, 100000, 0.9988193140308266, "≥ 99.88 %"},
        {99000, 100000, 0.9894667990993636, "≥ 98.95 %"},
    };
    for (const auto &c : cases) {
        const auto bound = successLowerBound(c.successes, c.reads);
        ASSERT_TRUE(bound) << c.successes << "/" << c.reads;
        EXPECT_NEAR(*bound, c.bound, 1e-9) << c.successes << "/" << c.reads;
        EXPECT_EQ(successLowerBoundText(c.successes, c.reads), QString::fromUtf8(c.text))
            << c.successes << "/" << c.reads;
    }
    EXPECT_FALSE(successLowerBound(0, 0));
    EXPECT_EQ(successLowerBoundText(0, 0), QStringLiteral("—"));
    EXPECT_FALSE(successLowerBound(5, 4));
}

} // namespace
