// The IP filter window over 300,000 ranges: filling its list from the table and sorting it by start, as opening it
// does, and sorting again by the description (the 8-bit compare); within 0.5 s each.
#include "BenchHome.h"
#include "core/ipfilter/IPFilter.h"
#include "gui/controls/VrixListCtrl.h"
#include "gui/dialogs/ipfilter/IPFilterDlg.h"

#include <QApplication>
#include <QHeaderView>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <random>

namespace
{
constexpr uint32_t RANGES = 300000;

// Ranges of 256 addresses in shuffled order, with descriptions that repeat.
void FillTable(CIPFilterTable& table)
{
    std::mt19937 random(11);
    std::vector<uint32_t> starts(RANGES);
    for (uint32_t i = 0; i < RANGES; ++i)
        starts[i] = 0x01000000u + i * 256;
    std::shuffle(starts.begin(), starts.end(), random);
    for (uint32_t start : starts)
        table.AddIPRange(start, start + 255, 100, QByteArray("Range ") + QByteArray::number(random() % 5000));
}
} // namespace

static void BM_IPFilterDlgFillAndSort(benchmark::State& state)
{
    PrepareBenchWidgetHome();
    QTemporaryDir config;
    CIPFilterTable table(config.path());
    FillTable(table);
    CIPFilterDlg dialog(table, {});
    for (auto _ : state)
        dialog.FillList();
    state.counters["rows"] = double(dialog.GetList()->GetListModel()->GetRowCount());
}
BENCHMARK(BM_IPFilterDlgFillAndSort)->Unit(benchmark::kMillisecond)->Iterations(3);

static void BM_IPFilterDlgSortByDescription(benchmark::State& state)
{
    PrepareBenchWidgetHome();
    QTemporaryDir config;
    CIPFilterTable table(config.path());
    FillTable(table);
    CIPFilterDlg dialog(table, {});
    QHeaderView* header = dialog.GetList()->header();
    for (auto _ : state)
        Q_EMIT header->sectionClicked(4);
}
BENCHMARK(BM_IPFilterDlgSortByDescription)->Unit(benchmark::kMillisecond)->Iterations(3);
