#include "BenchHome.h"
#include "core/settings/PreferenceStore.h"

#include <QFile>

#include <benchmark/benchmark.h>

namespace
{
constexpr int FOLDER_COUNT = 400000;

// A home of its own whose shareddir.dat lists 400,000 folders that do not exist (the longest way through the
// checks), about 20 MB of text.
void PrepareHome()
{
    static const bool written = []
    {
        const QString home = PrepareBenchHome();
        const QString config = CPreferenceStore::GetDefaultDirectory(OV_CONFIGDIR, true);
        QByteArray list;
        for (int i = 0; i < FOLDER_COUNT; ++i)
            list += QStringLiteral("%1/shared/folder-number-%2/\n").arg(home).arg(i, 7, 10, QLatin1Char('0')).toUtf8();
        QFile file(config + QStringLiteral("shareddir.dat"));
        return file.open(QIODevice::WriteOnly) && file.write(list) == list.size();
    }();
    if (!written)
        qFatal("cannot write the shared-folder list");
}

// The settings' whole load at start with that list.
void BM_LoadLargeSharedDirList(benchmark::State& state)
{
    PrepareHome();
    for (auto _ : state)
    {
        CPreferenceStore::Init();
        if (CPreferenceStore::GetSharedDirectories().size() != FOLDER_COUNT)
            state.SkipWithError("not every folder was listed");
    }
    state.counters["folders"] = double(CPreferenceStore::GetSharedDirectories().size());
}
} // namespace

BENCHMARK(BM_LoadLargeSharedDirList)->Unit(benchmark::kMillisecond)->Iterations(3);
