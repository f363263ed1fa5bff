#include "files/known/KnownFile.h"
#include "servers/search/SearchRecord.h"
#include "servers/search/SearchParameters.h"
#include "servers/search/SearchResults.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace
{
constexpr uint32_t RESULTS = 1000000;
constexpr uint32_t PACKETS = 34;
constexpr uint32_t SEARCH_ID = SERVER_SEARCH_ID_BASE + 1;

// A server's answer of `count` results with hashes from `first` on, each a file of its own.
QByteArray SearchAnswer(uint32_t first, uint32_t count)
{
    QByteArray answer(4, '\0');
    std::memcpy(answer.data(), &count, sizeof count);
    for (uint32_t i = first; i < first + count; ++i)
    {
        uint8_t hash[16] = {};
        std::memcpy(hash, &i, sizeof i);
        hash[15] = 0x5A;
        answer += SearchRecord(hash, 0x0100007F, 4662,
                               {CTag::CTagString(FT_FILENAME, QStringLiteral("holiday video %1.avi").arg(i)),
                                CTag::CTagIntById(FT_FILESIZE, 700000000 + i), CTag::CTagIntById(FT_SOURCES, 3)});
    }
    return answer;
}

// A hostile server's answer to one search: 1,000,000 results in 34 packets, every packet handled on the main
// thread as it arrives. The goal: all taken within 3 s, and no packet holding the main thread over 100 ms.
void BM_HugeServerSearchAnswer(benchmark::State& state)
{
    std::vector<QByteArray> packets;
    for (uint32_t first = 0; first < RESULTS; first += RESULTS / PACKETS + 1)
        packets.push_back(SearchAnswer(first, std::min(RESULTS / PACKETS + 1, RESULTS - first)));
    QTemporaryDir folder;
    double worstMs = 0;
    double totalMs = 0;
    uint32_t kept = 0;
    for (auto _ : state)
    {
        CSearchResults results(folder.path());
        results.NewSearch(nullptr, QByteArray(), SEARCH_ID, SearchTypeEd2kServer, QStringLiteral("holiday video"),
                          false);
        const auto start = std::chrono::steady_clock::now();
        for (const QByteArray& packet : packets)
        {
            const auto before = std::chrono::steady_clock::now();
            bool more = false;
            results.ProcessSearchAnswer(reinterpret_cast<const uint8_t*>(packet.constData()), uint32_t(packet.size()),
                                        0x0200007F, 4661, &more);
            worstMs = std::max(
                worstMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count());
        }
        totalMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        kept = results.GetFoundFileCount(SEARCH_ID);
    }
    state.counters["packet_worst_ms"] = worstMs;
    state.counters["total_s"] = totalMs / 1000 / double(state.iterations());
    state.counters["results_kept"] = kept;
}
BENCHMARK(BM_HugeServerSearchAnswer)->Unit(benchmark::kMillisecond)->Iterations(3);
} // namespace
