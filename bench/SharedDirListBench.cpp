#include "core/settings/PreferenceStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
constexpr int FOLDER_COUNT = 400000;

// A home of its own whose shareddir.dat lists 400,000 folders that do not exist (the longest way through the
// checks), about 20 MB of text.
void PrepareHome()
{
    static QTemporaryDir home;
    static int argc = 1;
    static char name[] = "ovrix_bench";
    static char* argv[] = {name, nullptr};
    static const std::unique_ptr<QCoreApplication> app = []
    {
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
        qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
        auto application = std::make_unique<QCoreApplication>(argc, argv);
        const QString config = CPreferenceStore::GetDefaultDirectory(OV_CONFIGDIR, true);
        QByteArray list;
        for (int i = 0; i < FOLDER_COUNT; ++i)
            list += QStringLiteral("%1/shared/folder-number-%2/\n").arg(home.path()).arg(i, 7, 10, u'0').toUtf8();
        QFile file(config + QStringLiteral("shareddir.dat"));
        if (!file.open(QIODevice::WriteOnly) || file.write(list) != list.size())
            qFatal("cannot write the shared-folder list");
        return application;
    }();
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
