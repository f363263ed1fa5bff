/*
 * Times how long a shared folder takes to index in two cases: 20,000 small files that the store
 * already knows, and four large new files that must be hashed first. In both, the timed loop
 * builds a CSharedFileIndex from a store and folder settings, then compares its counts with the
 * expected ones, so a run that missed files reports an error rather than a flattering figure.
 * CKnown2File gets its folder before each store is built. The files on disk are static and made
 * ahead of the loop, so writing them is not timed.
 */
#include "files/known/Known2File.h"
#include "files/known/KnownFile.h"
#include "files/known/KnownFilesStore.h"
#include "files/shared/SharedFileIndex.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include <sys/stat.h>

namespace
{
constexpr int KNOWN_FILES = 20000;

// A shared folder of files that the store knows by name, date and size already.
struct KnownFolder
{
    // Declared first and so destroyed last: the store is gone before the folder it was given is
    // deleted.
    QTemporaryDir dir;
    QString shared;
    std::unique_ptr<CKnownFilesStore> store;

    KnownFolder()
    {
        QDir(dir.path()).mkpath("shared");
        QDir(dir.path()).mkpath("config");
        shared = QDir(dir.path()).canonicalPath() + "/shared/";
        CKnown2File::SetFolder(dir.filePath("config"));
        store = std::make_unique<CKnownFilesStore>(dir.filePath("config"));
        for (int i = 0; i < KNOWN_FILES; ++i)
        {
            const QString name = QString("file-%1.dat").arg(i);
            QFile file(shared + name);
            file.open(QIODevice::WriteOnly);
            file.write(QByteArray::number(i));
            // Closing flushes the buffered bytes, so that the stat below sees the final size and
            // time.
            file.close();
            struct stat info
            {
            };
            ::stat(QFile::encodeName(shared + name).constData(), &info);
            auto known = std::make_unique<CKnownFile>();
            known->SetFileName(name);
            known->SetFileSize(uint64_t(info.st_size));
            known->SetUtcFileDate(uint32_t(info.st_mtim.tv_sec));
            // The number's own bytes open the hash, so no two files share one.
            uint8_t hash[16] = {};
            std::memcpy(hash, &i, sizeof i);
            hash[15] = 1;
            known->SetFileHash(hash);
            store->AddKnownFile(std::move(known));
        }
    }
};

void BM_ScanKnownSharedFiles(benchmark::State& state)
{
    // Static, because the library may call this function several times while it settles the
    // iteration count, and the 20,000 files need writing only once.
    static KnownFolder folder;
    SharedFolderSettings settings;
    settings.sharedFolders = {folder.shared};
    settings.configFolder = folder.dir.filePath("config");
    for (auto _ : state)
    {
        CSharedFileIndex index(*folder.store, settings);
        if (index.GetCount() != size_t(KNOWN_FILES) || index.GetHashingCount() != 0)
            state.SkipWithError("files were not recognised as known");
    }
    state.SetItemsProcessed(state.iterations() * KNOWN_FILES);
}
BENCHMARK(BM_ScanKnownSharedFiles)->Unit(benchmark::kMillisecond);

// New files go through the hashing thread one at a time; the figure to set against hashing one file directly.
void BM_HashNewSharedFiles(benchmark::State& state)
{
    constexpr int FILES = 4;
    constexpr qint64 FILE_SIZE = 256ll << 20;
    // The results come back by queued calls, which need an application object on this thread.
    static int argc = 1;
    // QCoreApplication keeps references to argc and argv, so these must live as long as the
    // application object does.
    static char name[] = "ovrix_bench";
    static char* argv[] = {name, nullptr};
    static std::unique_ptr<QCoreApplication> app =
        QCoreApplication::instance() ? nullptr : std::make_unique<QCoreApplication>(argc, argv);
    static QTemporaryDir dir;
    static const QString shared = [&]
    {
        QDir(dir.path()).mkpath("shared");
        const QString folder = QDir(dir.path()).canonicalPath() + "/shared/";
        // The fixed seed gives the same bytes in every run, and the generator runs on from file to
        // file, so the four contents differ.
        std::mt19937_64 random(7);
        std::vector<uint64_t> chunk(size_t(FILE_SIZE / 8));
        for (int i = 0; i < FILES; ++i)
        {
            for (auto& word : chunk)
                word = random();
            QFile file(folder + QString("new-%1.bin").arg(i));
            file.open(QIODevice::WriteOnly);
            file.write(reinterpret_cast<const char*>(chunk.data()), FILE_SIZE);
        }
        return folder;
    }();
    for (auto _ : state)
    {
        // A fresh config folder and an empty store for each iteration; with the previous ones the
        // files would already be known and nothing would be hashed.
        QTemporaryDir config;
        CKnown2File::SetFolder(config.path());
        CKnownFilesStore store(config.path());
        SharedFolderSettings settings;
        settings.sharedFolders = {shared};
        settings.configFolder = config.path();
        CSharedFileIndex index(store, settings);
        while (index.GetHashingCount() > 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        if (index.GetCount() != size_t(FILES))
            state.SkipWithError("not every file was hashed");
    }
    // Four files of 268,435,456 bytes make 1 GiB per iteration.
    state.SetBytesProcessed(state.iterations() * FILES * FILE_SIZE);
}
// Wall time, since the hashing runs on another thread and this thread's CPU time would leave it
// out.
BENCHMARK(BM_HashNewSharedFiles)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
} // namespace
