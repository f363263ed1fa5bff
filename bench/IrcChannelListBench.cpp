// 50,000 channel-list replies from the server into the IRC window, then the list sorted by its users column.
#include "BenchHome.h"
#include "gui/irc/IrcChannelListCtrl.h"
#include "gui/irc/IrcWnd.h"
#include "services/irc/IrcMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace
{
constexpr int CHANNELS = 50000;

QStringList ListReplies()
{
    QStringList lines;
    // 7919 shares no factor with 5000, so the user counts jump about (0, 2919, 838, ...) and each
    // value from 0 to 4999 occurs exactly ten times. The topic literal is split after \x03 because
    // the hex escape would otherwise swallow the digits 04.
    for (int i = 0; i < CHANNELS; ++i)
        lines.append(QStringLiteral(":irc.test 322 tester #channel%1 %2 :\x03"
                                    "04topic\x03 of channel %1")
                         .arg(i)
                         .arg((i * 7919) % 5000));
    return lines;
}

void BM_IrcListReplies(benchmark::State& state)
{
    PrepareBenchWidgetHome();
    const QStringList lines = ListReplies();
    for (auto _ : state)
    {
        // A new window per iteration starts with an empty list; building it stays outside both
        // counters.
        CIrcWnd window;
        window.OnInitDialog();
        QElapsedTimer clock;
        clock.start();
        window.GetIrcMain().ParseMessage(QStringLiteral(":irc.test 321 tester Channel :Users Name"));
        for (const QString& line : lines)
            window.GetIrcMain().ParseMessage(line);
        // Work the replies left in the event queue is run here, so it counts as listing and not as
        // sorting.
        QCoreApplication::processEvents();
        const qint64 listed = clock.restart();
        window.GetChannelList().SortByColumn(1);
        QCoreApplication::processEvents();
        const qint64 sorted = clock.elapsed();
        benchmark::DoNotOptimize(window.GetChannelList().GetChannelCount());
        // Goals: listed within 1 s, sorted within 0.5 s.
        state.counters["list_ms"] = double(listed);
        // Each iteration overwrites the counters, so the last one's figures are reported.
        state.counters["sort_ms"] = double(sorted);
    }
}
BENCHMARK(BM_IrcListReplies)->Unit(benchmark::kMillisecond)->Iterations(3);
} // namespace
