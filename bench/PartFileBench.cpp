/*
 * Times loading 1,000 saved downloads from a temporary folder. CTemporaryDownloads creates and
 * saves them once, then keeps the folder and the file names; each pass loads them by name into new
 * CPartFile objects and destroys these with the clock stopped.
 */
#include "files/partfile/PartFile.h"

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace
{
// A temporary folder with 1,000 downloads of a few gaps each, made once.
class CTemporaryDownloads final
{
public:
    static constexpr int COUNT = 1000;

    CTemporaryDownloads()
    {
        PartFileContext context;
        context.tempFolder = dir.path();
        for (int i = 0; i < COUNT; ++i)
        {
            // Size and hash both depend on i, so no two links name the same file: the first has
            // 50,000,000 bytes and hash 1, the next 50,000,001 and hash 2.
            const QString link = QString::asprintf("ed2k://|file|file %d.bin|%d|%032X|/", i, 50000000 + i, i + 1);
            auto file = CPartFile::CreateFromLinkText(link, 0, context);
            // Fills eight ranges of 1,000,000 bytes; the last ends at 36,999,999, inside even the
            // smallest file.
            for (uint64_t start = 1000000; start < 40000000; start += 5000000)
                file->FillGap(start, start + 999999);
            file->SavePartMet();
            names.append(file->GetPartMetFileName());
        }
    }

    QTemporaryDir dir;
    QStringList names;
};
} // namespace

static void BM_LoadThousandPartFiles(benchmark::State& state)
{
    // Static because the library may call this function several times while it settles the
    // iteration count.
    static CTemporaryDownloads downloads;
    const PartFileContext context;
    for (auto _ : state)
    {
        std::vector<std::unique_ptr<CPartFile>> loaded;
        loaded.reserve(CTemporaryDownloads::COUNT);
        for (const QString& name : downloads.names)
        {
            auto file = std::make_unique<CPartFile>(context);
            if (file->LoadPartMet(downloads.dir.path(), name) != PartMetLoaded)
                state.SkipWithError("a part file did not load");
            loaded.push_back(std::move(file));
        }
        benchmark::DoNotOptimize(loaded.data());
        state.PauseTiming();
        loaded.clear(); // closing saves part.met, which start-up does not do
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * CTemporaryDownloads::COUNT);
}
BENCHMARK(BM_LoadThousandPartFiles)->Unit(benchmark::kMillisecond);
