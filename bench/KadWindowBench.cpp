// The Kad window attached to a node that loads 5,000 contacts from a nodes.dat, against the same load without it.
#include "BenchHome.h"
#include "gui/kad/KademliaWnd.h"
#include "kademlia/routing/RoutingTestNode.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <random>

namespace
{
constexpr uint32_t CONTACTS = 5000;

// Version 2: 0, the version, the count, then 34-byte contacts of their own /24 each.
void WriteNodesFile(const QString& path)
{
    std::mt19937 random(9);
    QByteArray bytes;
    const auto u32 = [&bytes](uint32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&bytes](uint16_t v) { bytes.append(reinterpret_cast<const char*>(&v), 2); };
    u32(0);
    u32(2);
    u32(CONTACTS);
    for (uint32_t k = 1; k <= CONTACTS; ++k)
    {
        for (int word = 0; word < 4; ++word)
            u32(uint32_t(random()));
        u32(RoutingTestNode::OwnSubnet(k));
        u16(4672);
        u16(4662);
        bytes.append(char(8));
        u32(0);
        u32(0);
        bytes.append(char(1));
    }
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

double LoadSeconds(bool withWindow)
{
    RoutingTestNode node;
    const QString path = node.folder.filePath(QStringLiteral("bench-nodes.dat"));
    WriteNodesFile(path);
    std::unique_ptr<CKademliaWnd> window;
    if (withWindow)
    {
        window = std::make_unique<CKademliaWnd>(node.node->GetEngine(), nullptr);
        window->resize(1000, 600);
        window->show();
        QCoreApplication::processEvents();
    }
    std::unique_ptr<Kademlia::CRoutingZone> root = node.MakeRoot();
    QElapsedTimer timer;
    timer.start();
    root->readFile(path);
    QCoreApplication::processEvents();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    root.reset();
    return seconds;
}
} // namespace

static void BM_KadNodesLoadWithWindow(benchmark::State& state)
{
    PrepareBenchWidgetHome();
    double with = 0;
    double without = 0;
    for (auto _ : state)
    {
        without += LoadSeconds(false);
        with += LoadSeconds(true);
    }
    state.counters["with_window_s"] = with / double(state.iterations());
    state.counters["without_window_s"] = without / double(state.iterations());
    state.counters["ratio"] = with / without;
}
BENCHMARK(BM_KadNodesLoadWithWindow)->Unit(benchmark::kMillisecond)->Iterations(3);
