/*
 * Times one GetTickCount call; DoNotOptimize keeps the compiler from dropping it.
 */
#include "platform/Clock.h"

#include <benchmark/benchmark.h>

static void BM_TickCount(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(GetTickCount());
}
BENCHMARK(BM_TickCount);
