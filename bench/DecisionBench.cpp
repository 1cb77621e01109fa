// SPDX-License-Identifier: MIT
// The compliance test's cost: the sequential decision per read, and the
// figures the bench shows beside it (the reads left to a decision, the lower
// confidence bound of a long run).

#include "SuccessCompliance.h"

#include <benchmark/benchmark.h>

using namespace tessvik::report;

namespace {

// A failure every 92nd read keeps the default plan undecided over a block of
// 1,000 reads, so that every read checks both bounds.
constexpr int Block = 1000;
constexpr int FailureEvery = 92;

void BM_DecisionPerRead(benchmark::State &state)
{
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop idiom
        SequentialTest test(DecisionPlan{});
        for (int i = 1; i <= Block; ++i)
            benchmark::DoNotOptimize(test.add(i % FailureEvery != 0));
        if (test.decision() != Decision::Continue)
            state.SkipWithError("the block decided; its reads did not all check both bounds");
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * Block);
}
BENCHMARK(BM_DecisionPerRead);

void BM_ReadsLeftToDecide(benchmark::State &state)
{
    SequentialTest test(DecisionPlan{});
    for (int i = 1; i <= 500; ++i)
        test.add(i % FailureEvery != 0);
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop idiom
        benchmark::DoNotOptimize(test.goodReadsToAccept());
        benchmark::DoNotOptimize(test.failuresToReject());
    }
}
BENCHMARK(BM_ReadsLeftToDecide);

void BM_LowerBound(benchmark::State &state)
{
    const long long reads = state.range(0);
    for (auto _ : state) // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop idiom
        benchmark::DoNotOptimize(successLowerBound(reads - reads / 100, reads));
}
BENCHMARK(BM_LowerBound)->Arg(100)->Arg(100000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
