// The statistics tree's unforced refresh, as the main timer runs it while the page is shown, with every section
// expanded, 5,000 known clients of mixed software and versions in the program's client list and 1,000 downloads in
// its download queue.
#include "BenchHome.h"
#include "app/AppStatisticsSources.h"
#include "app/OvrixApp.h"
#include "app/stats/StatisticsPage.h"
#include "core/settings/PreferenceStore.h"
#include "files/partfile/PartFile.h"
#include "files/queue/DownloadQueue.h"
#include "peers/client/UpDownClient.h"
#include "peers/list/ClientList.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
constexpr int KNOWN_CLIENTS = 5000;
constexpr int DOWNLOADS = 1000;

void BM_StatisticsTreeRefreshExpanded(benchmark::State& state)
{
    PrepareBenchHome();
    CPreferenceStore::SetDefaults();
    CPreferenceStore::LoadStats();
    theApp.clientlist = std::make_unique<CClientList>();
    for (int i = 0; i < KNOWN_CLIENTS; ++i)
    {
        auto* client = new CUpDownClient(nullptr, uint16_t(4662 + i % 3), 0x0100007F + uint32_t(i << 8), 0, 0, true);
        theApp.clientlist->AddClient(client);
    }
    QTemporaryDir temp;
    PartFileContext context;
    context.tempFolder = temp.path();
    theApp.downloadqueue = std::make_unique<CDownloadQueue>();
    for (int i = 0; i < DOWNLOADS; ++i)
    {
        // The hash is i + 1 in 32 hexadecimal digits, so each download has its own: the first ends
        // in 1, the last in 3E8.
        const QString link = QString::asprintf("ed2k://|file|file %d.bin|%d|%032X|/", i, 50000000 + i, i + 1);
        theApp.downloadqueue->AddDownload(CPartFile::CreateFromLinkText(link, 0, context), true);
    }
    CAppStatisticsSources sources(theOvrixApp);
    CStatisticsPage page(sources);
    page.BuildTree();
    page.GetTree().ExpandAll(false);
    // One forced refresh before the loop fills in the texts, so that the first timed refresh does
    // not pay for a newly built tree.
    page.RefreshTreeTexts(true);

    using Clock = std::chrono::steady_clock;
    double worst = 0;
    for (auto _ : state)
    {
        const auto begun = Clock::now();
        page.RefreshTreeTexts(false);
        const double took = std::chrono::duration<double, std::milli>(Clock::now() - begun).count();
        worst = std::max(worst, took);
        // Manual time is given in seconds, while the measurement is in milliseconds.
        state.SetIterationTime(took / 1000.0);
    }
    state.counters["refresh_worst_ms"] = worst;
    // Reads 1,000 when the queue took every link.
    state.counters["downloads"] = double(theApp.downloadqueue->GetFileCount());
    // Both hang on the global theApp, so they are released here, or a later benchmark in the same
    // process would find them still filled.
    theApp.downloadqueue.reset();
    theApp.clientlist.reset();
}
BENCHMARK(BM_StatisticsTreeRefreshExpanded)->Unit(benchmark::kMillisecond)->Iterations(50)->UseManualTime();
} // namespace
