/*
 * Measures how long CIPFilterTable takes to load a 300,000-range list file and to answer single
 * address lookups. SFixture writes a generated list into a temporary folder and creates a table,
 * which each benchmark then loads itself. The load benchmark empties and refills the table in its
 * timed loop, while the lookup benchmark loads once beforehand and times only the queries.
 */
#include "core/ipfilter/IPFilter.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>

namespace
{
constexpr int RANGES = 300000;

// A list shaped like the public block lists: ranges of a few to a few thousand addresses spread over the whole
// address space, not in order, some overlapping their neighbours.
QByteArray GenerateList(bool peerGuardian)
{
    // The fixed seed repeats the same list on every run, so timings can be compared.
    std::mt19937 random(42);
    QByteArray text;
    text.reserve(RANGES * 64);
    char line[128];
    for (int i = 0; i < RANGES; ++i)
    {
        const uint32_t start = uint32_t(random());
        const uint32_t end = start + uint32_t(random() % 4096);
        const unsigned a = start >> 24, b = start >> 16 & 255, c = start >> 8 & 255, d = start & 255;
        const unsigned e = end >> 24, f = end >> 16 & 255, g = end >> 8 & 255, h = end & 255;
        // The .dat form draws a third random number per line for its level (0, 50, 100 or 150), so
        // from the second line on the two formats hold different ranges.
        const int size = peerGuardian ? std::snprintf(line, sizeof line, "Example owner %d:%u.%u.%u.%u-%u.%u.%u.%u\n", i,
                                                      a, b, c, d, e, f, g, h)
                                      : std::snprintf(line, sizeof line, "%u.%u.%u.%u - %u.%u.%u.%u , %03u , Example %d\n",
                                                      a, b, c, d, e, f, g, h, unsigned(random() % 4 * 50), i);
        text.append(line, size);
    }
    return text;
}

struct SFixture
{
    // Declared before the table, so the folder is removed only after the table is destroyed.
    QTemporaryDir dir;
    QString path;
    std::unique_ptr<CIPFilterTable> table;

    explicit SFixture(bool peerGuardian)
    {
        path = dir.filePath(peerGuardian ? QStringLiteral("list.p2p") : QStringLiteral("list.dat"));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(GenerateList(peerGuardian));
        file.close();
        table = std::make_unique<CIPFilterTable>(dir.filePath(QStringLiteral("config")));
    }
};
}

static void BM_IPFilterLoadAndMerge(benchmark::State& state)
{
    SFixture fixture(state.range(0) != 0);
    for (auto _ : state)
    {
        fixture.table->RemoveAllFilters();
        benchmark::DoNotOptimize(fixture.table->LoadFromFile(fixture.path, false));
    }
    state.counters["ranges"] = double(fixture.table->GetIPFilter().size());
}
BENCHMARK(BM_IPFilterLoadAndMerge)->ArgName("peerguardian")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

static void BM_IPFilterLookup(benchmark::State& state)
{
    SFixture fixture(false);
    fixture.table->LoadFromFile(fixture.path, false);
    std::mt19937 random(7);
    // The size is a power of two, so the mask in the loop acts as a modulo: query 65536 starts
    // again at address 0.
    std::vector<uint32_t> addresses(1 << 16);
    for (uint32_t& address : addresses)
        address = qToBigEndian(uint32_t(random()));
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(fixture.table->IsFiltered(addresses[i++ & (addresses.size() - 1)]));
}
BENCHMARK(BM_IPFilterLookup);
