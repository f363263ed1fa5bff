#include "BenchHome.h"
#include "core/log/LogService.h"
#include "core/log/LogSink.h"
#include "app/OvrixApp.h"
#include "app/OvrixDlg.h"
#include "app/PerfLog.h"
#include "peers/MainTimer.h"
#include "core/settings/PreferenceStore.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace
{
// The first main-timer tick drains the queue: the marker line reaching the sink ends the wait.
class CFirstTickSink final : public ILogSink
{
public:
    void OutputLogLine(uint32_t, const QString& text) override
    {
        if (text == MARKER)
            loop.quit();
    }
    static inline const QString MARKER = QStringLiteral("first tick");
    QEventLoop loop;
};

// One run of the program's start-up (settings, logs, main dialog, services) up to its first tick, and of the
// orderly close after it; the two are timed apart.
void RunOnce(benchmark::State& state, bool timeStartup)
{
    using Clock = std::chrono::steady_clock;
    CFirstTickSink sink;
    CLogService::Instance().SetSink(&sink);
    theApp.SetAppState(APP_STATE_RUNNING);

    const Clock::time_point start = Clock::now();
    theOvrixApp.LoadSettings();
    CovrixDlg dlg;
    theApp.ovrixdlg = &dlg;
    theOvrixApp.CreateServices();
    thePerfLog.Startup();
    dlg.OnInitDialog();
    theApp.QueueLogLine(false, CFirstTickSink::MARKER);
    sink.loop.exec();
    const Clock::time_point firstTick = Clock::now();

    dlg.OnClose();
    const Clock::time_point closed = Clock::now();
    theApp.ovrixdlg = nullptr;
    CLogService::Instance().SetSink(nullptr);

    const auto elapsed = timeStartup ? firstTick - start : closed - firstTick;
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
}

void BM_StartupToFirstTick(benchmark::State& state)
{
    PrepareBenchHome();
    for (auto _ : state)
        RunOnce(state, true);
}

void BM_OrderlyShutdown(benchmark::State& state)
{
    PrepareBenchHome();
    for (auto _ : state)
        RunOnce(state, false);
}

// The share of the close that goes to writing the settings and their side files.
void BM_SettingsSaveOfTheClose(benchmark::State& state)
{
    PrepareBenchHome();
    CPreferenceStore::Init();
    for (auto _ : state)
        CPreferenceStore::Save();
}
} // namespace

BENCHMARK(BM_StartupToFirstTick)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_OrderlyShutdown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SettingsSaveOfTheClose)->Unit(benchmark::kMillisecond)->Iterations(10);
