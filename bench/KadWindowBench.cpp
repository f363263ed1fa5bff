// The Kad window attached to a node that loads 5,000 contacts from a nodes.dat, against the same load without it;
// and the window's work in a second of churn, 100 contacts coming and 100 going, beside 5,000 that stay.
#include "BenchHome.h"
#include "gui/kad/KademliaWnd.h"
#include "kademlia/routing/Contact.h"
#include "kademlia/routing/RoutingTestNode.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <deque>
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

// One load of the file into a new routing table of the node; the window, when there is one, sees the table's
// contacts come and go.
double LoadSeconds(RoutingTestNode& node, const QString& path)
{
    std::unique_ptr<Kademlia::CRoutingZone> root = node.MakeRoot();
    QElapsedTimer timer;
    timer.start();
    root->readFile(path);
    QCoreApplication::processEvents();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    root.reset();
    QCoreApplication::processEvents();
    return seconds;
}

Kademlia::CKadUInt128 RandomID(std::mt19937& random)
{
    unsigned char bytes[16];
    for (unsigned char& byte : bytes)
        byte = static_cast<unsigned char>(random());
    return Kademlia::CKadUInt128(bytes);
}
} // namespace

static void BM_KadNodesLoadWithWindow(benchmark::State& state)
{
    PrepareBenchWidgetHome();
    RoutingTestNode bare;
    RoutingTestNode viewed;
    const QString path = bare.folder.filePath(QStringLiteral("bench-nodes.dat"));
    WriteNodesFile(path);
    CKademliaWnd window(viewed.node->GetEngine(), nullptr);
    window.resize(1000, 600);
    window.show();
    // A first load draws the rows for the first time, with the glyph and style caches still cold: that cost comes
    // once a run, not once a load.
    LoadSeconds(viewed, path);
    double with = 0;
    double without = 0;
    for (auto _ : state)
    {
        without += LoadSeconds(bare, path);
        with += LoadSeconds(viewed, path);
    }
    state.counters["with_window_s"] = with / double(state.iterations());
    state.counters["without_window_s"] = without / double(state.iterations());
    state.counters["ratio"] = with / without;
}
BENCHMARK(BM_KadNodesLoadWithWindow)->Unit(benchmark::kMillisecond)->Iterations(10);

static void BM_KadWindowChurnTick(benchmark::State& state)
{
    PrepareBenchWidgetHome();
    constexpr int STAYING = 5000;
    constexpr int CHURN = 100;
    RoutingTestNode node;
    CKademliaWnd window(node.node->GetEngine(), nullptr);
    window.resize(1000, 600);
    window.show();
    std::mt19937 random(11);
    std::deque<std::unique_ptr<Kademlia::CContact>> contacts;
    uint32_t subnet = 1;
    const auto add = [&]
    {
        contacts.push_back(node.MakeContact(RandomID(random), RoutingTestNode::OwnSubnet(subnet++ % 60000 + 1)));
        window.AddContact(*contacts.back());
    };
    for (int i = 0; i < STAYING; ++i)
        add();
    QCoreApplication::processEvents();

    using Clock = std::chrono::steady_clock;
    double worst = 0;
    for (auto _ : state)
    {
        const auto begun = Clock::now();
        for (int i = 0; i < CHURN; ++i)
        {
            window.RemoveContact(*contacts.front());
            contacts.pop_front();
            add();
        }
        QCoreApplication::processEvents();
        const double took = std::chrono::duration<double, std::milli>(Clock::now() - begun).count();
        worst = std::max(worst, took);
        state.SetIterationTime(took / 1000.0);
    }
    state.counters["tick_worst_ms"] = worst;
}
BENCHMARK(BM_KadWindowChurnTick)->Unit(benchmark::kMillisecond)->Iterations(30)->UseManualTime();
