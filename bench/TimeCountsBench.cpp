// SPDX-License-Identifier: MIT
// The run summary's times at their worst for memory: every time different to
// the microsecond. The cost of adding one, and the heap it holds per time.

#include "TimeCounts.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <random>
#include <vector>

using namespace tessvik::report;

namespace {

constexpr int Times = 100000;

// 100,000 times, each different, from 1 s to 1.1 s in no order.
std::vector<double> spreadTimes()
{
    std::vector<double> times;
    times.reserve(Times);
    for (int i = 0; i < Times; ++i)
        times.push_back(1000 + i / 1000.0);
    std::shuffle(times.begin(), times.end(), std::mt19937(20261216));
    return times;
}

void BM_AddDifferentTimes(benchmark::State &state)
{
    const std::vector<double> times = spreadTimes();
    double heldBytes = 0;
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop idiom
        const auto before = mallinfo2().uordblks;
        TimeCounts counts;
        for (const double ms : times)
            counts.add(ms);
        heldBytes = static_cast<double>(mallinfo2().uordblks - before);
        benchmark::DoNotOptimize(counts.figures());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * Times);
    state.counters["bytes_per_time"] = heldBytes / Times;
}
BENCHMARK(BM_AddDifferentTimes)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
