// The transfer window's lists at their sizes of a busy program: the download list with 1,000 downloads of five
// shown sources each, and the known-clients list with 5,000 clients. A tick is the list work one main-timer tick
// asks of the main thread: the rows refreshed at their own rates (a download and a client at most once a second,
// so a tenth of them a tick) with values that move them, the re-sort of the changed rows and the repaint of the
// visible ones. The full sort is the slowest column click over every column.
#include "BenchHome.h"
#include "core/settings/PreferenceStore.h"
#include "files/partfile/PartFile.h"
#include "gui/transfer/ClientListCtrl.h"
#include "gui/transfer/DownloadListCtrl.h"
#include "peers/client/UpDownClient.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr int DOWNLOADS = 1000;
constexpr int SOURCES_EACH = 5;
constexpr int KNOWN_CLIENTS = 5000;
constexpr int TICKS_A_SECOND = 10;
constexpr uint64_t FILE_SIZE = 700000000;

using Clock = std::chrono::steady_clock;

double MillisSince(Clock::time_point begun)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - begun).count();
}

// Names that repeat, so that many compares tie and go down the sort history.
QString Name(std::mt19937& random, const char* stem)
{
    return QStringLiteral("%1 %2").arg(QLatin1String(stem)).arg(random() % 300);
}

CUpDownClient* MakeClient(std::mt19937& random, CPartFile* file, int i)
{
    auto* client = new CUpDownClient(file, uint16_t(4662 + i % 7), 0x0A000001u + uint32_t(i), 0, 0, true);
    const QString name = Name(random, "peer");
    client->SetUserName(&name);
    uint8_t hash[16];
    for (uint8_t& byte : hash)
        byte = uint8_t(random());
    client->SetUserHash(hash);
    client->SetAskedCount(random() % 20);
    return client;
}

// The downloads with their sources, every file expanded, in a list on screen.
struct SDownloadListBench
{
    SDownloadListBench()
    {
        CPreferenceStore::SetDefaults();
        PartFileContext context;
        context.tempFolder = dir.path();
        std::mt19937 random(5);
        list.resize(1200, 800);
        list.Setup();
        for (int i = 0; i < DOWNLOADS; ++i)
        {
            const QString link = QString::asprintf("ed2k://|file|%s.avi|%llu|%032X|/",
                                                   qPrintable(Name(random, "file")),
                                                   static_cast<unsigned long long>(FILE_SIZE - random() % 1000),
                                                   i + 1);
            files.push_back(CPartFile::CreateFromLinkText(link, 0, context));
            list.AddFile(*files.back());
        }
        for (int i = 0; i < DOWNLOADS * SOURCES_EACH; ++i)
        {
            CPartFile& file = *files[size_t(i % DOWNLOADS)];
            clients.emplace_back(MakeClient(random, &file, i));
            list.AddSource(file, *clients.back(), i % 3 == 0);
        }
        for (const auto& file : files)
            list.ExpandOrCollapseFile(list.FindFileRow(*file), 1, false);
        list.show();
        QCoreApplication::processEvents();
    }
    ~SDownloadListBench()
    {
        for (const auto& client : clients)
            list.RemoveSource(*client, nullptr);
        for (const auto& file : files)
            list.RemoveRow(*file);
    }

    // First, so that the application stands before the list.
    QString home = PrepareBenchWidgetHome();
    QTemporaryDir dir;
    CDownloadListCtrl list;
    std::vector<std::unique_ptr<CPartFile>> files;
    std::vector<std::unique_ptr<CUpDownClient>> clients;
};

// The list work the refreshes posted: the re-sort of the changed rows, the view's layout and then its repaint,
// which the view posts while it lays the rows out. Without the last round a tick's repaint would be left to the
// next tick, which would then count two and this one none.
void RunListWork()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
}

// Runs one tick of the list's work per iteration, each with the list work it posted, and reports the ticks' mean
// and worst; `tick` is given the tick's number.
template <class Tick>
void MeasureTicks(benchmark::State& state, const Tick& tick)
{
    double total = 0;
    double worst = 0;
    int ticks = 0;
    for (auto _ : state)
    {
        const auto begun = Clock::now();
        tick(ticks);
        RunListWork();
        const double took = MillisSince(begun);
        total += took;
        worst = std::max(worst, took);
        state.SetIterationTime(took / 1000.0);
        ++ticks;
    }
    state.counters["tick_mean_ms"] = total / std::max(1, ticks);
    state.counters["tick_worst_ms"] = worst;
}

// The slowest column click over every column of a list, in seconds.
template <class List>
double WorstColumnSort(List& list, int columns)
{
    double worst = 0;
    for (int column = 0; column < columns; ++column)
    {
        const auto begun = Clock::now();
        list.OnColumnClick(column);
        worst = std::max(worst, MillisSince(begun) / 1000.0);
    }
    return worst;
}

void BM_DownloadListTickWithThousandDownloads(benchmark::State& state)
{
    SDownloadListBench bench;
    if (bench.list.GetListModel()->GetRowCount() != DOWNLOADS * (SOURCES_EACH + 1))
        state.SkipWithError("not every download and source has its row");
    // Completed bytes change at each refresh, so the changed rows move in this order.
    bench.list.OnColumnClick(CDownloadListCtrl::COL_COMPLETED);
    RunListWork();

    MeasureTicks(state,
                 [&](int tick)
                 {
                     const int slice = tick % TICKS_A_SECOND;
                     for (int i = slice; i < DOWNLOADS; i += TICKS_A_SECOND)
                     {
                         CPartFile& file = *bench.files[size_t(i)];
                         const uint64_t start = uint64_t(tick / TICKS_A_SECOND) * 180000 + uint64_t(i % 97) * 1000;
                         file.FillGap(start, start + 179999);
                         bench.list.RefreshRow(file);
                     }
                     for (size_t i = size_t(slice); i < bench.clients.size(); i += TICKS_A_SECOND)
                         bench.list.RefreshRow(*bench.clients[i]);
                 });
    state.counters["rows"] = bench.list.GetListModel()->GetRowCount();
}
BENCHMARK(BM_DownloadListTickWithThousandDownloads)->Unit(benchmark::kMillisecond)->Iterations(50)->UseManualTime();

void BM_DownloadListSortSixThousandRows(benchmark::State& state)
{
    SDownloadListBench bench;
    double worst = 0;
    for (auto _ : state)
        worst = std::max(worst, WorstColumnSort(bench.list, CDownloadListCtrl::COLUMN_COUNT));
    state.counters["worst_column_s"] = worst;
    state.counters["rows"] = bench.list.GetListModel()->GetRowCount();
}
BENCHMARK(BM_DownloadListSortSixThousandRows)->Unit(benchmark::kMillisecond)->Iterations(1);

// The known clients, every one with a row, in a list on screen.
struct SKnownClientsBench
{
    SKnownClientsBench()
    {
        CPreferenceStore::SetDefaults();
        std::mt19937 random(7);
        list.resize(1200, 800);
        list.Init();
        for (int i = 0; i < KNOWN_CLIENTS; ++i)
        {
            clients.emplace_back(MakeClient(random, nullptr, i));
            list.AddClient(*clients.back());
        }
        list.show();
        QCoreApplication::processEvents();
    }
    ~SKnownClientsBench() { list.RemoveAllClients(); }

    QString home = PrepareBenchWidgetHome();
    CClientListCtrl list;
    std::vector<std::unique_ptr<CUpDownClient>> clients;
};

void BM_KnownClientsListTick(benchmark::State& state)
{
    SKnownClientsBench bench;
    if (bench.list.GetClientCount() != KNOWN_CLIENTS)
        state.SkipWithError("not every client has its row");
    // Equal download states fall to the queue-full mark, which each refresh flips, so the rows move.
    bench.list.OnColumnClick(CClientListCtrl::COL_DOWNLOAD_STATUS);
    RunListWork();

    MeasureTicks(state,
                 [&](int tick)
                 {
                     for (size_t i = size_t(tick % TICKS_A_SECOND); i < bench.clients.size(); i += TICKS_A_SECOND)
                     {
                         CUpDownClient& client = *bench.clients[i];
                         client.SetRemoteQueueFull(!client.IsRemoteQueueFull());
                         bench.list.RefreshClient(client);
                     }
                 });
    state.counters["sort_worst_column_s"] = WorstColumnSort(bench.list, CClientListCtrl::COL_HASH + 1);
}
BENCHMARK(BM_KnownClientsListTick)->Unit(benchmark::kMillisecond)->Iterations(50)->UseManualTime();
} // namespace
