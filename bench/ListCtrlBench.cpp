// The report lists with 100,000 rows: sorting through the model's compare and history against std::stable_sort of
// the same pointers, repainting 1,000 changed rows, and scrolling a page.
#include "BenchHome.h"
#include "gui/controls/VrixListCtrl.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

namespace
{
constexpr int ROWS = 100000;

struct SBenchRow
{
    uint32_t size = 0;
    uint32_t sources = 0;
    QString name;
};

// Sizes repeat, so that ties go to the older key as in a real list sorted by a column with few values.
class CBenchModel final : public CVrixListModel
{
public:
    using CVrixListModel::CVrixListModel;

protected:
    // The key carries column and direction: key % 100 is the column, and 100 or more reverses the
    // order. Key 1 sorts by size ascending, key 102 by sources descending. The numbers are
    // compared and not subtracted, since an unsigned difference would wrap. A tie gives 0 in both
    // directions.
    int Compare(ItemData a, ItemData b, int key) const override
    {
        const auto* x = static_cast<const SBenchRow*>(a);
        const auto* y = static_cast<const SBenchRow*>(b);
        int result = 0;
        switch (key % 100)
        {
        case 0:
            result = x->name.compare(y->name);
            break;
        case 1:
            result = x->size < y->size ? -1 : x->size > y->size ? 1 : 0;
            break;
        default:
            result = x->sources < y->sources ? -1 : x->sources > y->sources ? 1 : 0;
            break;
        }
        return key >= 100 ? -result : result;
    }
    QString CellText(ItemData row, int column) const override
    {
        const auto* r = static_cast<const SBenchRow*>(row);
        return column == 0 ? r->name : QString::number(column == 1 ? r->size : r->sources);
    }
};

// With 100,000 rows, about 100 share a size, 2,000 a source count and 5 a name, so each column has
// ties to settle. The fixed seed gives every benchmark the same rows.
std::vector<SBenchRow> MakeRows()
{
    std::mt19937 random(7);
    std::vector<SBenchRow> rows(ROWS);
    for (SBenchRow& row : rows)
    {
        row.size = random() % 1000;
        row.sources = random() % 50;
        row.name = QStringLiteral("file-%1.bin").arg(random() % 20000);
    }
    return rows;
}

struct SBenchList
{
    // The model receives pointers to the vector's elements, so rows must outlive this list and
    // must not be resized while it is in use.
    explicit SBenchList(std::vector<SBenchRow>& rows)
    {
        // The list is the model's parent and deletes it; the model member is only a borrowed
        // pointer.
        model = new CBenchModel(&list);
        list.SetListModel(model);
        for (const char* heading : {"Name", "Size", "Sources"})
            list.InsertColumn(list.GetColumnCount(), QString::fromLatin1(heading), Qt::AlignLeft, 120);
        for (SBenchRow& row : rows)
            model->InsertRow(model->GetRowCount(), &row);
        // Records three keys in Compare's numbering: name ascending, then sources descending, then
        // size ascending as the newest. The offset 100 is the same one that Compare reads as
        // descending.
        list.UpdateSortHistory(0, 100);
        list.UpdateSortHistory(102, 100);
        list.UpdateSortHistory(1, 100);
        list.resize(500, 600);
    }
    const QString home = PrepareBenchWidgetHome(); // before the first widget
    CVrixListCtrl list;
    CBenchModel* model = nullptr;
};

// Counts the paints of the list's rows.
class CPaintCounter final : public QObject
{
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // False lets the event go on to the viewport, so counting does not suppress the painting.
        return false;
    }
};
} // namespace

static void BM_ListSortHundredThousandRows(benchmark::State& state)
{
    std::vector<SBenchRow> rows = MakeRows();
    SBenchList bench(rows);
    double ours = 0, reference = 0;
    for (auto _ : state)
    {
        // Both sort the same order: the rows as another column left them.
        bench.model->SortItems(102);
        // Collected after the sort by sources and before the timed one, so std::stable_sort starts
        // from the same order as the model does.
        std::vector<void*> pointers;
        for (int row = 0; row < bench.model->GetRowCount(); ++row)
            pointers.push_back(bench.model->GetItemParam(row));
        const auto ourStart = std::chrono::steady_clock::now();
        bench.model->SortItems(1);
        ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - ourStart).count();

        // The model's compare now orders by the same key.
        const auto start = std::chrono::steady_clock::now();
        // CompareRows takes no key, so this must run after SortItems(1) to compare by size.
        std::stable_sort(pointers.begin(), pointers.end(),
                         [&](void* a, void* b) { return bench.model->CompareRows(a, b) < 0; });
        reference += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["ours_s"] = ours / double(state.iterations());
    state.counters["reference_s"] = reference / double(state.iterations());
    state.counters["ratio"] = ours / reference;
}
BENCHMARK(BM_ListSortHundredThousandRows)->Unit(benchmark::kMillisecond)->Iterations(3);

static void BM_ListRepaintThousandChangedRows(benchmark::State& state)
{
    std::vector<SBenchRow> rows = MakeRows();
    SBenchList bench(rows);
    bench.model->SortItems(1);
    bench.list.SetResortMode(CVrixListModel::RESORT_NEVER);
    bench.list.show();
    // Gets the first paints of the new window done before the filter is installed, so that they
    // are not counted.
    QCoreApplication::processEvents();
    CPaintCounter counter;
    // Item views paint their rows on the viewport, so the filter belongs there and not on the list
    // itself.
    bench.list.viewport()->installEventFilter(&counter);
    // The model may signal a tick's changes as one stretch: what counts is that every changed row lies in one.
    std::vector<std::pair<int, int>> signalled;
    QObject::connect(bench.model, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& top, const QModelIndex& bottom)
                     { signalled.emplace_back(top.row(), bottom.row()); });
    // Spreads the changes over the whole list: rows 0, 97, 194 and so on up to 999 * 97 = 96,903,
    // which stays below ROWS.
    const auto changedRow = [](int n) { return n * 97; };
    int changedRows = 0;
    double worst = 0;
    for (auto _ : state)
    {
        counter.paints = 0;
        signalled.clear();
        const auto start = std::chrono::steady_clock::now();
        for (int n = 0; n < 1000; ++n)
            bench.model->RowChanged(changedRow(n));
        // Delivers events already posted, then lets the event loop handle the rest, so that
        // updates and paints deferred by RowChanged fall within the measured tick.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        worst = std::max(worst,
                         std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        // Checked after the tick's clock is read, so the search does not add to the worst time.
        // One stretch from 0 to 96,903 would cover all 1,000 rows; separate stretches count just
        // the rows they contain.
        changedRows = 0;
        for (int n = 0; n < 1000; ++n)
            changedRows += std::ranges::any_of(signalled, [row = changedRow(n)](const auto& stretch)
                                               { return stretch.first <= row && row <= stretch.second; });
    }
    state.counters["changed_rows"] = changedRows;
    // The counter is reset at the start of each tick, so this is the last tick's number of paints.
    state.counters["paints_per_tick"] = counter.paints;
    state.counters["tick_worst_ms"] = worst;
}
BENCHMARK(BM_ListRepaintThousandChangedRows)->Unit(benchmark::kMillisecond)->Iterations(5);

static void BM_ListScrollPage(benchmark::State& state)
{
    std::vector<SBenchRow> rows = MakeRows();
    SBenchList bench(rows);
    bench.model->SortItems(1);
    bench.list.show();
    QCoreApplication::processEvents();
    QScrollBar* bar = bench.list.verticalScrollBar();
    double worst = 0;
    for (auto _ : state)
    {
        QElapsedTimer timer;
        timer.start();
        // Moves on by one page and wraps near the end: with a maximum of 1000 and a page of 30,
        // 980 becomes 10. The max with 1 avoids a division by zero when there is nothing to
        // scroll.
        bar->setValue((bar->value() + bar->pageStep()) % std::max(1, bar->maximum()));
        // Unlike update(), repaint() paints before it returns, so the drawing is inside the
        // measured time.
        bench.list.viewport()->repaint();
        worst = std::max(worst, double(timer.nsecsElapsed()) / 1e6);
    }
    state.counters["page_worst_ms"] = worst;
}
BENCHMARK(BM_ListScrollPage)->Unit(benchmark::kMillisecond)->Iterations(50);
