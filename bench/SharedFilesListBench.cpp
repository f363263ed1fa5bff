// The shared-files list with 100,000 shared files: filling it as a reload does, and the slowest sort over its
// eighteen columns.
#include "BenchHome.h"
#include "files/known/KnownFile.h"
#include "gui/shared/SharedFilesCtrl.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr int FILES = 100000;

// Names, sizes, hashes and counters that repeat, so that many compares tie and go to the older keys.
std::vector<std::unique_ptr<CKnownFile>> MakeFiles()
{
    // A fixed seed, so both benchmarks and every run work on the same 100,000 files.
    std::mt19937 random(11);
    std::vector<std::unique_ptr<CKnownFile>> files;
    files.reserve(FILES);
    for (int i = 0; i < FILES; ++i)
    {
        auto file = std::make_unique<CKnownFile>();
        static const char* const EXTENSIONS[] = {".avi", ".mp3", ".txt", ".iso", ".zip"};
        // 30,000 numbers with five extensions.
        file->SetFileName(QStringLiteral("file %1%2").arg(random() % 30000).arg(QLatin1String(EXTENSIONS[i % 5])));
        file->SetFileSize(1 + random() % 100000000);
        uint8_t hash[16];
        for (uint8_t& byte : hash)
            byte = uint8_t(random());
        file->SetFileHash(hash);
        // 200 folders, so about 500 files tie on each path.
        file->SetPath(QStringLiteral("/shared/folder%1/").arg(random() % 200));
        for (uint32_t r = random() % 5; r > 0; --r)
            file->Statistic().AddRequest();
        // Only 1,000 different values, about 100 files to each.
        file->Statistic().SetAllTimeRequests(random() % 1000);
        files.push_back(std::move(file));
    }
    return files;
}
} // namespace

static void BM_SharedFilesListReload(benchmark::State& state)
{
    PrepareBenchWidgetHome();
    // Declared before the list and so destroyed after it: the rows are plain pointers into these
    // files.
    const auto files = MakeFiles();
    CSharedFilesCtrl list;
    list.Init();
    for (auto _ : state)
    {
        // Built anew in every iteration and inside the timing, because a reload gathers its rows
        // too and ReplaceAllRows is given the vector by move.
        std::vector<CVrixListModel::ItemData> rows;
        rows.reserve(files.size());
        // Both checks run for each file, so the figure includes 100,000 filter decisions besides
        // the model's own work.
        for (const auto& file : files)
            if (CSharedFilesListModel::AdmitsFile(nullptr, *file) && !list.Rows().IsFilteredItem(*file))
                rows.push_back(file.get());
        list.GetListModel()->ReplaceAllRows(std::move(rows));
    }
    list.GetListModel()->RemoveAll();
}
BENCHMARK(BM_SharedFilesListReload)->Unit(benchmark::kMillisecond)->Iterations(3);

static void BM_SharedFilesListSortEachColumn(benchmark::State& state)
{
    PrepareBenchWidgetHome();
    const auto files = MakeFiles();
    CSharedFilesCtrl list;
    list.Init();
    std::vector<CVrixListModel::ItemData> rows;
    for (const auto& file : files)
        rows.push_back(file.get());
    // Filled before the loop, so that only the sorting is timed.
    list.GetListModel()->ReplaceAllRows(std::move(rows));
    double worst = 0;
    for (auto _ : state)
        for (int column = 0; column < CSharedFilesListModel::COLUMN_COUNT; ++column)
        {
            // Each column is timed by itself for the counter, while the benchmark's own figure is
            // the sum over all the columns.
            const auto start = std::chrono::steady_clock::now();
            // The clicks follow one another without a reset, so a tie in a later column is decided
            // by the columns clicked before it.
            list.OnColumnClick(column);
            worst = std::max(worst, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
    state.counters["worst_column_s"] = worst;
    // Empties the model while the files its rows point to still exist.
    list.GetListModel()->RemoveAll();
}
// One iteration only: a second would start from the order and the sort history that the first left
// behind.
BENCHMARK(BM_SharedFilesListSortEachColumn)->Unit(benchmark::kMillisecond)->Iterations(1);
