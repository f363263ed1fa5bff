/*
 * Measures how the log queue keeps up when several threads write at once and one thread empties it
 * in timed ticks. The workers call WriteLog while the benchmark's own thread calls HandleLogQueues
 * every 100 ms, with a CovrixDlg set as the service's sink. After the queue has run dry, the lines
 * in the log pane are counted.
 */
#include "app/OvrixDlg.h"
#include "core/log/Log.h"
#include "core/log/LogPanes.h"
#include "core/log/LogService.h"
#include "core/settings/PreferenceStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace
{
constexpr int THREADS = 4;
constexpr int LINES_PER_THREAD = 2500;
constexpr int TICK_MS = 100;

// 10,000 log lines queued by four worker threads within a second, written by the main timer's ticks through the
// main dialog into the log pane and the log file: the longest tick, the ticks it took and whether every line
// arrived.
void BM_WorkerLogLinesThroughMainTicks(benchmark::State& state)
{
    // QCoreApplication keeps references to argc and argv, so both are declared before it and
    // outlive it.
    int argc = 1;
    char name[] = "ovrix_bench";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    CPreferenceStore::SetDefaults();
    QTemporaryDir folder;
    SLogOptions options;
    options.saveLogToDisk = true;
    options.dateTimeFormat4Log = "%H:%M:%S";
    CLogService& service = CLogService::Instance();
    service.SetOptions(options);
    service.OpenFiles(folder.path());
    CovrixDlg dialog;
    service.SetSink(&dialog);
    // Far more than the 10,000 short lines need, so the pane's limit does not cut into the count.
    CLogPanes::Instance().SetMaxChars(64 * 1024 * 1024);
    for (auto _ : state)
    {
        CLogPanes::Instance().Clear(CLogPanes::PaneLog);
        std::vector<std::thread> workers;
        for (int t = 0; t < THREADS; ++t)
            workers.emplace_back(
                [t]
                {
                    for (int i = 0; i < LINES_PER_THREAD; ++i)
                        WriteLog("worker %d line %d: sources asked, 3 answered, 1 queued", t, i);
                });
        double worstTickMs = 0;
        int ticks = 0;
        QElapsedTimer spacing;
        spacing.start();
        bool workersDone = false;
        while (!workersDone || service.Queue().Size() != 0)
        {
            // The main timer's period: the workers keep queueing meanwhile.
            while (spacing.elapsed() < TICK_MS)
                std::this_thread::yield();
            // Restarted before the tick's work, so that work counts towards the next period: a 30
            // ms tick leaves about 70 ms of waiting.
            spacing.restart();
            QElapsedTimer tick;
            tick.start();
            service.Queue().HandleLogQueues();
            worstTickMs = std::max(worstTickMs, double(tick.nsecsElapsed()) / 1e6);
            ++ticks;
            // The workers are joined after the first tick, outside its timing. Only then is an
            // empty queue final, so the loop continues until it has also drained what they added
            // meanwhile.
            if (!workersDone)
            {
                for (std::thread& worker : workers)
                    worker.join();
                workersDone = true;
            }
        }
        const qsizetype lines = IMainDialog::ReadLogPane().count(u'\n');
        state.counters["worst_tick_ms"] = worstTickMs;
        state.counters["ticks"] = ticks;
        state.counters["lines"] = double(lines);
    }
    // The service outlives this function, so it must let go of the sink before the local dialog is
    // destroyed.
    service.SetSink(nullptr);
    service.CloseFiles();
}
} // namespace

BENCHMARK(BM_WorkerLogLinesThroughMainTicks)->Unit(benchmark::kMillisecond)->Iterations(1);
