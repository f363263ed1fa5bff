// The result list of one search with 100,000 results: the slowest sort over its fourteen columns, against a plain
// std::stable_sort of the same names by the same collator, and the main thread's mean and longest tick while the
// results arrive, one server answer of 300 results a tick as one batch, the list shown (by the clock and by the
// thread's own time).
#include "BenchHome.h"
#include "TestServices.h"
#include "core/registry/ServiceRegistry.h"
#include "core/text/TextHelpers.h"
#include "files/known/KnownFile.h"
#include "gui/search/SearchListCtrl.h"
#include "gui/search/SearchResultsWnd.h"
#include "servers/search/SearchParameters.h"
#include "servers/search/SearchRecord.h"
#include "servers/search/SearchResults.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr uint32_t RESULTS = 100000;
constexpr uint32_t RESULTS_A_TICK = 300;
constexpr uint32_t SEARCH_ID = SERVER_SEARCH_ID_BASE + 1;

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The main thread's own time, apart from what other programs on a loaded machine take.
double ThreadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000 + double(now.tv_nsec) / 1e6;
}

// Names of a few thousand words, sizes, sources and media tags that repeat, so that many compares tie.
std::vector<std::unique_ptr<CSearchFile>> MakeResults()
{
    std::mt19937 random(17);
    std::vector<std::unique_ptr<CSearchFile>> results;
    results.reserve(RESULTS);
    static const char* const EXTENSIONS[] = {".avi", ".mp3", ".mkv", ".iso", ".zip", ".ogg"};
    for (uint32_t i = 0; i < RESULTS; ++i)
    {
        uint8_t hash[16] = {};
        std::memcpy(hash, &i, sizeof i);
        hash[15] = 0xA5;
        std::vector<CTag> tags = {CTag::CTagString(FT_FILENAME, QStringLiteral("Holiday %1 Video %2%3")
                                                                    .arg(random() % 5000)
                                                                    .arg(random() % 40)
                                                                    .arg(QLatin1String(EXTENSIONS[i % 6]))),
                                  CTag::CTagIntById(FT_FILESIZE, 1 + random() % 700000000),
                                  CTag::CTagIntById(FT_SOURCES, random() % 50),
                                  CTag::CTagIntById(FT_COMPLETE_SOURCES, random() % 10)};
        if (i % 3 == 0)
        {
            tags.push_back(CTag::CTagString(FT_MEDIA_ARTIST, QStringLiteral("Artist %1").arg(random() % 300)));
            tags.push_back(CTag::CTagIntById(FT_MEDIA_LENGTH, random() % 7200));
            tags.push_back(CTag::CTagIntById(FT_MEDIA_BITRATE, 64 + random() % 256));
        }
        results.push_back(ResultFromRecord(SearchRecord(hash, 0, 0, tags), SEARCH_ID));
    }
    return results;
}

// A results window over a real store, with one search tab. The results are fed to the list as the store feeds
// it: the store itself ends a search at 65,535 answers.
struct SSearchBench
{
    SSearchBench()
    {
        services.Make(&CServiceRegistry::searchlist, PrepareBenchWidgetHome());
        window = std::make_unique<CSearchResultsWnd>();
        window->OnInitialUpdate(nullptr);
        window->resize(1000, 700);
        auto record = std::make_unique<SearchParameters>();
        record->searchID = SEARCH_ID;
        record->expression = QStringLiteral("holiday video");
        window->CreateNewTab(record, true);
        theApp.searchlist->NewSearch(&window->GetSearchList(), {}, SEARCH_ID, SearchTypeEd2kServer,
                                     QStringLiteral("holiday video"), false);
    }
    ~SSearchBench()
    {
        window.reset();
        services.TakeDown();
    }

    CTestServices services;
    std::unique_ptr<CSearchResultsWnd> window;
};
} // namespace

static void BM_SearchListSortEachColumn(benchmark::State& state)
{
    // The results outlive the rows that show them.
    const std::vector<std::unique_ptr<CSearchFile>> results = MakeResults();
    SSearchBench bench;
    CSearchListCtrl& list = bench.window->GetSearchList();
    QStringList names;
    for (const std::unique_ptr<CSearchFile>& result : results)
    {
        names.append(result->GetFileName());
        list.AddResult(*result);
    }
    double worst = 0;
    int worstColumn = 0;
    double byName = 0;
    for (auto _ : state)
        for (int column = 0; column < CSearchListModel::COLUMN_COUNT; ++column)
        {
            const auto start = std::chrono::steady_clock::now();
            list.SortByColumn(column);
            const double took = Seconds(start);
            if (took > worst)
                worstColumn = column;
            worst = std::max(worst, took);
            if (column == CSearchListModel::COL_NAME)
                byName = took;
        }
    // The same names in the order the last sort left them, as the name sort finds them.
    std::vector<QString> reference(names.begin(), names.end());
    const auto start = std::chrono::steady_clock::now();
    std::stable_sort(reference.begin(), reference.end(),
                     [](const QString& a, const QString& b) { return CompareLocaleStringNoCase(a, b) < 0; });
    const double referenceSeconds = Seconds(start);
    state.counters["rows"] = list.GetListModel()->GetRowCount();
    state.counters["worst_column_s"] = worst;
    state.counters["worst_column"] = worstColumn;
    state.counters["name_s"] = byName;
    state.counters["reference_s"] = referenceSeconds;
    state.counters["ratio"] = byName / referenceSeconds;
}
BENCHMARK(BM_SearchListSortEachColumn)->Unit(benchmark::kMillisecond)->Iterations(1);

static void BM_SearchListAddAsTheyArrive(benchmark::State& state)
{
    double worstMs = 0;
    double totalMs = 0;
    double cpuMs = 0;
    double cpuWorstMs = 0;
    int ticks = 0;
    for (auto _ : state)
    {
        const std::vector<std::unique_ptr<CSearchFile>> results = MakeResults();
        SSearchBench bench;
        CSearchListCtrl& list = bench.window->GetSearchList();
        bench.window->show();
        QApplication::processEvents();
        for (size_t first = 0; first < results.size(); first += RESULTS_A_TICK)
        {
            const auto start = std::chrono::steady_clock::now();
            const double cpuStart = ThreadCpuMs();
            list.BeginResults();
            for (size_t i = first; i < std::min(results.size(), first + RESULTS_A_TICK); ++i)
                list.AddResult(*results[i]);
            list.EndResults();
            // The tick ends with the list drawn again.
            QApplication::processEvents();
            const double tickMs = Seconds(start) * 1000;
            const double tickCpuMs = ThreadCpuMs() - cpuStart;
            cpuMs += tickCpuMs;
            cpuWorstMs = std::max(cpuWorstMs, tickCpuMs);
            worstMs = std::max(worstMs, tickMs);
            totalMs += tickMs;
            ++ticks;
        }
        state.counters["rows"] = list.GetListModel()->GetRowCount();
    }
    state.counters["tick_worst_ms"] = worstMs;
    state.counters["tick_mean_ms"] = ticks ? totalMs / ticks : 0;
    state.counters["tick_cpu_mean_ms"] = ticks ? cpuMs / ticks : 0;
    state.counters["tick_cpu_worst_ms"] = cpuWorstMs;
}
BENCHMARK(BM_SearchListAddAsTheyArrive)->Unit(benchmark::kMillisecond)->Iterations(1);
