#include "BenchHome.h"
#include "core/settings/PreferenceStore.h"
#include "gui/controls/HTRichEditCtrl.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

namespace
{
constexpr int LINES = 100000;
constexpr int SLICE = 10000;

// 100,000 log lines appended to a shown view that is already at its 64 K limit, so that every line also drops
// one from the top: the mean cost of a line, and the first and last 10,000 lines' means, which tell whether the
// cost grows as the view goes on.
void BM_LogViewAppendAtLimit(benchmark::State& state)
{
    PrepareBenchWidgetHome();
    CPreferenceStore::SetDefaults();
    for (auto _ : state)
    {
        CHTRichEditCtrl view;
        view.resize(800, 600);
        view.show();
        const auto line = [](int n)
        {
            return QStringLiteral("28.12.2026 20:%1: Connected to server 10.0.0.%2 (port 4661), user id high\n")
                .arg(n % 60, 2, 10, QChar(u'0'))
                .arg(n % 250);
        };
        int n = 0;
        while (view.document()->characterCount() < view.GetSizeLimit())
            view.AddLine(line(n++));
        QElapsedTimer timer;
        double firstSlice = 0;
        double lastSlice = 0;
        timer.start();
        QElapsedTimer slice;
        slice.start();
        for (int i = 0; i < LINES; ++i)
        {
            view.AddLine(line(n++), uint32_t(i % 4));
            if (i == SLICE - 1)
                firstSlice = double(slice.nsecsElapsed()) / 1e3 / SLICE;
            if (i == LINES - SLICE)
                slice.restart();
        }
        lastSlice = double(slice.nsecsElapsed()) / 1e3 / SLICE;
        state.counters["us_per_line"] = double(timer.nsecsElapsed()) / 1e3 / LINES;
        state.counters["first_us_per_line"] = firstSlice;
        state.counters["last_us_per_line"] = lastSlice;
    }
}
} // namespace

BENCHMARK(BM_LogViewAppendAtLimit)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
