#include "BenchHome.h"
#include "core/settings/PreferenceStore.h"
#include "gui/controls/HTRichEditCtrl.h"

#include <QElapsedTimer>

#include <algorithm>
#include <vector>

#include <benchmark/benchmark.h>

namespace
{
constexpr int LINES = 100000;
constexpr int SLICE = 10000;
constexpr int BATCH = 1000;

// The median cost of a line over the batches [from, from + count): one slow stretch (another process taking the
// core for a moment) moves a mean of the slice but not its median.
double MedianPerLine(const std::vector<double>& batchMicros, size_t from, size_t count)
{
    std::vector<double> slice(batchMicros.begin() + ptrdiff_t(from), batchMicros.begin() + ptrdiff_t(from + count));
    std::ranges::nth_element(slice, slice.begin() + ptrdiff_t(count / 2));
    return slice[count / 2] / BATCH;
}

// 100,000 log lines appended to a shown view that is already at its 64 K limit, so that every line also drops
// one from the top: the mean cost of a line, and the first and last 10,000 lines' costs (medians of their
// 1,000-line batches), which tell whether the cost grows as the view goes on.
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
        std::vector<double> batchMicros;
        batchMicros.reserve(LINES / BATCH);
        QElapsedTimer timer;
        timer.start();
        QElapsedTimer batch;
        batch.start();
        for (int i = 0; i < LINES; ++i)
        {
            view.AddLine(line(n++), uint32_t(i % 4));
            if ((i + 1) % BATCH == 0)
            {
                batchMicros.push_back(double(batch.nsecsElapsed()) / 1e3);
                batch.restart();
            }
        }
        state.counters["us_per_line"] = double(timer.nsecsElapsed()) / 1e3 / LINES;
        constexpr size_t SLICE_BATCHES = SLICE / BATCH;
        const size_t lastSliceStart = batchMicros.size() - SLICE_BATCHES;
        state.counters["first_us_per_line"] = MedianPerLine(batchMicros, 0, SLICE_BATCHES);
        state.counters["last_us_per_line"] = MedianPerLine(batchMicros, lastSliceStart, SLICE_BATCHES);
    }
}
} // namespace

BENCHMARK(BM_LogViewAppendAtLimit)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
