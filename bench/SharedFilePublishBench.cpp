#include "core/registry/ServiceRegistry.h"
#include "files/known/Known2File.h"
#include "files/known/KnownFile.h"
#include "files/known/KnownFilesStore.h"
#include "files/shared/SharedFileIndex.h"
#include "kademlia/KadTestNode.h"
#include "kademlia/node/KadNode.h"
#include "kademlia/node/KadPrefs.h"
#include "kademlia/search/SearchManager.h"
#include "platform/Clock.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

namespace
{
constexpr int SHARED_FILES = 200000;

// A running Kademlia node that counts as connected and reachable, in place of the program's (which it returns).
std::unique_ptr<Kademlia::CKadNode> ConnectKademlia(const QTemporaryDir& folder)
{
    std::unique_ptr<Kademlia::CKadNode> programs = std::move(theApp.kademlia);
    auto context = std::make_unique<CKadTestContext>();
    context->prefsFile = folder.filePath(QStringLiteral("preferencesKad.dat"));
    context->publicIP = 0x0A0B0C0D;
    theApp.kademlia = std::make_unique<Kademlia::CKadNode>(std::move(context));
    Kademlia::CKadEngine& engine = theApp.kademlia->GetEngine();
    engine.StartNew();
    Kademlia::CKadPrefs& prefs = *engine.GetPrefs();
    prefs.SetLastContact();
    // Two confirming firewall checks: not firewalled.
    prefs.IncFirewalled();
    prefs.IncFirewalled();
    prefs.SetPublish(true);
    return programs;
}

// One turn of the Kademlia publishing (the next keyword, source and note) over a share of 200,000 files whose names
// share two words, so that the first turns each carry a keyword of every file: the goal is under 1 ms of the main
// thread for every turn.
void BM_PublishTurnWithManySharedFiles(benchmark::State& state)
{
    static QTemporaryDir folder;
    CKnown2File::SetFolder(folder.path());
    std::unique_ptr<Kademlia::CKadNode> programs = ConnectKademlia(folder);
    CKnownFilesStore store(folder.path());
    SharedFolderSettings settings;
    settings.configFolder = folder.path();
    CSharedFileIndex index(store, settings);
    store.SetSharedFileIndex(&index);
    for (int i = 0; i < SHARED_FILES; ++i)
    {
        auto file = std::make_unique<CKnownFile>();
        uint8_t hash[16] = {};
        std::memcpy(hash, &i, sizeof i);
        hash[15] = 1;
        file->SetFileHash(hash);
        file->SetFileSize(4096);
        file->SetFileNameAndKeywords(QStringLiteral("holiday photo %1.jpg").arg(i, 6, 10, QLatin1Char('0')));
        CKnownFile* shared = file.get();
        store.AddKnownFile(std::move(file));
        index.AddFile(shared);
    }

    CClock::Freeze(1000000, 1800000000);
    Kademlia::CSearchManager& searches = theApp.kademlia->GetEngine().GetSearchManager();
    double worstMs = 0;
    double sumMs = 0;
    int turns = 0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        index.Publish();
        const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(took / 1000.0);
        worstMs = std::max(worstMs, took);
        sumMs += took;
        ++turns;
        // The lookups find no contacts here; each turn starts with none running, as on a quiet network.
        searches.StopAllSearches();
        CClock::Advance(2000);
    }
    state.counters["turn_mean_ms"] = sumMs / turns;
    state.counters["turn_worst_ms"] = worstMs;
    state.counters["keywords"] = double(index.GetKeywords().GetCount());

    CClock::Release();
    store.SetSharedFileIndex(nullptr);
    theApp.kademlia = std::move(programs);
}
BENCHMARK(BM_PublishTurnWithManySharedFiles)->Unit(benchmark::kMicrosecond)->Iterations(2000)->UseManualTime();
} // namespace
