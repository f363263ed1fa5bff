/*
 * Times hashing a 1 GiB file against the external rhash program, and loading and saving a
 * known-files store of 100,000 records. Both kinds of input are costly to make, so SampleFile and
 * StoreDir build theirs on first use in function statics and hand the same one to later callers.
 * The hashing benchmark reports its own measured time, while the store benchmarks leave the timing
 * to the library.
 */
#include "core/crypto/MD4.h"
#include "files/known/Known2File.h"
#include "files/known/KnownFile.h"
#include "files/known/KnownFilesStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace
{
constexpr uint64_t GIB = 1ull << 30;

const QString& SampleFile()
{
    static QTemporaryDir dir;
    static const QString path = [&]
    {
        const QString file = dir.filePath("sample.bin");
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        std::mt19937_64 random(42);
        // 131,072 words of 8 bytes make a 1 MiB chunk, so 1,024 writes give exactly 1 GiB.
        std::vector<uint64_t> chunk(1 << 17);
        for (uint64_t done = 0; done < GIB; done += chunk.size() * 8)
        {
            for (auto& word : chunk)
                word = random();
            out.write(reinterpret_cast<const char*>(chunk.data()), qint64(chunk.size() * 8));
        }
        out.close();
        // Read once so that both hashers find it in the page cache.
        QFile in(file);
        in.open(QIODevice::ReadOnly);
        while (!in.read(1 << 20).isEmpty())
        {
        }
        return file;
    }();
    return path;
}

double RunRhash(const QString& path)
{
    const QByteArray file = QFile::encodeName(path);
    // The argument vector takes non-const char pointers, hence the local arrays; file must stay
    // alive while argv points into it.
    char arg0[] = "rhash", ed2k[] = "--ed2k", aich[] = "--aich";
    char* argv[] = {arg0, ed2k, aich, const_cast<char*>(file.constData()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Sends the child's standard output to /dev/null, so its hashes do not mix with the
    // benchmark's report.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "rhash", &actions, nullptr, argv, environ) != 0)
        return -1;
    int status = 0;
    // Waiting for the child makes the returned time cover its whole run, process start included.
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Our hashing of a 1 GiB file from the page cache beside rhash on the same file, in the same run; the ratio
// counter is our wall time over rhash's.
void BM_HashFileAgainstRhash(benchmark::State& state)
{
    const QString& path = SampleFile();
    QTemporaryDir known2Folder;
    CKnown2File::SetFolder(known2Folder.path());
    double ours = 0, theirs = 0;
    for (auto _ : state)
    {
        theirs += RunRhash(path);
        const auto start = std::chrono::steady_clock::now();
        CKnownFile file;
        const bool hashed = file.HashFromDisk(QFileInfo(path).path(), QFileInfo(path).fileName(), false);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!hashed)
            state.SkipWithError("hashing failed");
        ours += seconds;
        // Only our hashing is handed to the library as the iteration's time; the rhash run before
        // it shows up in the counters alone.
        state.SetIterationTime(seconds);
    }
    state.counters["rhash_s"] = theirs / double(state.iterations());
    state.counters["ours_s"] = ours / double(state.iterations());
    state.counters["ratio"] = ours / theirs;
    state.SetBytesProcessed(int64_t(state.iterations() * GIB));
}
BENCHMARK(BM_HashFileAgainstRhash)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

constexpr int STORE_RECORDS = 100000;

QTemporaryDir& StoreDir()
{
    static QTemporaryDir dir;
    // The static's initialiser serves as a run-once block: the first call fills and saves the
    // store, later calls skip it. The value itself is not needed.
    static const bool filled = []
    {
        CKnownFilesStore store(dir.path());
        std::mt19937 random(7);
        for (int i = 0; i < STORE_RECORDS; ++i)
        {
            auto file = std::make_unique<CKnownFile>();
            FileHash hash;
            for (auto& b : hash)
                b = static_cast<uint8_t>(random());
            file->SetFileHash(hash.data());
            file->SetFileSize(random() % 9000000);
            file->SetFileNameAndKeywords(QStringLiteral("shared file number %1.mp3").arg(i));
            file->Statistic().SetAllTimeRequests(random() % 100);
            store.AddKnownFile(std::move(file));
        }
        // Writes the records to disk, as the benchmarks open their own stores on this folder.
        store.Save();
        return true;
    }();
    (void)filled;
    return dir;
}

void BM_LoadKnownMet(benchmark::State& state)
{
    const QString path = StoreDir().path();
    for (auto _ : state)
    {
        // The constructor does the loading: the count is checked right after it, with no other
        // call between.
        CKnownFilesStore store(path);
        if (store.GetCount() != STORE_RECORDS)
            state.SkipWithError("records missing");
    }
}
BENCHMARK(BM_LoadKnownMet)->Unit(benchmark::kMillisecond);

void BM_SaveKnownMet(benchmark::State& state)
{
    // Loaded before the loop, so only Save is timed. It writes the same records back, which leaves
    // the folder usable for the load benchmark.
    CKnownFilesStore store(StoreDir().path());
    for (auto _ : state)
        store.Save();
}
BENCHMARK(BM_SaveKnownMet)->Unit(benchmark::kMillisecond);
} // namespace
