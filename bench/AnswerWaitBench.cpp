// SPDX-License-Identifier: MIT
// The cost of the serial exchange's decisions per frame, without a line:
// a frame taken as the command's own, and the stall case (two commands
// timed out: each frame held, then found late, until this command's own).

#include "AnswerWait.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace tessvik::serial;

namespace {

Answer found(std::uint8_t tag)
{
    return {0, 0, Sw3::Found, Bytes{tag, tag, tag, tag}};
}

void BM_AnswerWaitOwnFrame(benchmark::State &state)
{
    const Deadline sent{};
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop idiom
        Outstanding outstanding;
        AnswerWait wait(Command::FindCard, timeoutsFor(Command::FindCard), 115200, sent, sent + std::chrono::seconds(3),
                        outstanding);
        auto decision = wait.frame(found(1), sent + std::chrono::milliseconds(5));
        benchmark::DoNotOptimize(decision);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AnswerWaitOwnFrame);

void BM_AnswerWaitAfterAStall(benchmark::State &state)
{
    const Deadline sent{};
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop idiom
        Outstanding outstanding;
        outstanding.add(Command::FindCard, sent);
        outstanding.add(Command::FindCard, sent);
        AnswerWait wait(Command::FindCard, timeoutsFor(Command::FindCard), 115200, sent, sent + std::chrono::seconds(3),
                        outstanding);
        for (std::uint8_t tag = 1; tag <= 3; ++tag) {
            auto decision = wait.frame(found(tag), sent + std::chrono::milliseconds(5 * tag));
            benchmark::DoNotOptimize(decision);
        }
    }
    state.SetItemsProcessed(3 * state.iterations());
}
BENCHMARK(BM_AnswerWaitAfterAStall);

} // namespace

BENCHMARK_MAIN();
