/*
 * Times two parts of archive repair: copying the filled ranges of a partly downloaded file, and
 * recovering the entry list of a large zip. Both copy benchmarks share one sparse file, and the
 * zip scan builds its own archive through Python. Each fixture is a function-local static set up
 * before the timed loop, so making it costs the figures nothing, and its temporary folder lasts
 * until the process ends.
 */
#include "services/archive/ArchiveInput.h"
#include "services/archive/ArchiveRepair.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <random>

namespace
{
// Not a multiple of PART: 1073741824 / 9728000 is about 110.4, so the last filled range is a short
// one.
constexpr uint64_t ARCHIVE_SIZE = 1024ULL * 1024 * 1024;
constexpr uint64_t PART = 9728000;
constexpr int ENTRIES = 20000;

// A 1 GB download of which every other part has arrived, the others holes.
struct SPartialArchive
{
    // Declared before path, whose initializer asks it for the file name.
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("archive.part"));
    std::vector<Gap_Struct> filled;

    SPartialArchive()
    {
        QFile file(path);
        // Resizing gives the file its full length without writing data, so parts not written later
        // stay holes.
        if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(ARCHIVE_SIZE)))
            return;
        std::mt19937 random(7);
        QByteArray chunk(qsizetype(PART), '\0');
        for (uint64_t start = 0; start < ARCHIVE_SIZE; start += 2 * PART)
        {
            // Random bytes leave no long zero runs that cp --sparse=always could turn into further
            // holes.
            for (char& byte : chunk)
                byte = char(random());
            // Ranges are inclusive, hence the -1 here and the +1 in the write. The first is 0 to
            // 9727999; the last starts at 1070080000 and is cut to end at 1073741823.
            const uint64_t end = std::min(start + PART, ARCHIVE_SIZE) - 1;
            file.seek(qint64(start));
            file.write(chunk.constData(), qint64(end - start + 1));
            filled.push_back({start, end});
        }
    }
};

SPartialArchive& PartialArchive()
{
    static SPartialArchive archive;
    return archive;
}

// An archive of many tiny members, by Python's zipfile.
struct SManyEntries
{
    QTemporaryDir dir;
    QString zip = dir.filePath(QStringLiteral("many.zip"));

    SManyEntries()
    {
        // Blocks until Python has written the zip, so the file can be measured and opened right
        // afterwards.
        QProcess::execute(QStringLiteral("python3"),
                          {QStringLiteral("-c"),
                           QStringLiteral("import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
                                          "for i in range(%1): z.writestr('folder/member_%06d.txt'%i, 'entry %d'%i)\n"
                                          "z.close()")
                               .arg(ENTRIES),
                           zip});
    }
};
} // namespace

// Copying what a partial archive holds; compare with BM_CopySparseWithCp, which copies the same file whole.
static void BM_CopyFilledRanges(benchmark::State& state)
{
    SPartialArchive& archive = PartialArchive();
    const QString copy = archive.dir.filePath(QStringLiteral("copy.tmp"));
    for (auto _ : state)
    {
        if (!CArchiveRepair::CopyFilledRanges(copy, archive.path, archive.filled))
            state.SkipWithError("copy failed");
        // Removal is inside the timed loop in both copy benchmarks, so each pass creates its
        // target anew and both pay for deleting it.
        QFile::remove(copy);
    }
    // Counts the full length, holes included, as the cp benchmark does, so the two rates compare
    // directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(ARCHIVE_SIZE));
}
BENCHMARK(BM_CopyFilledRanges)->Unit(benchmark::kMillisecond)->Iterations(3);

static void BM_CopySparseWithCp(benchmark::State& state)
{
    SPartialArchive& archive = PartialArchive();
    const QString copy = archive.dir.filePath(QStringLiteral("cp.tmp"));
    for (auto _ : state)
    {
        QProcess::execute(QStringLiteral("cp"), {QStringLiteral("--sparse=always"), archive.path, copy});
        QFile::remove(copy);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(ARCHIVE_SIZE));
}
BENCHMARK(BM_CopySparseWithCp)->Unit(benchmark::kMillisecond)->Iterations(3);

// Scanning for the preview: by the archive's own directory (1) and member by member (0).
static void BM_ScanZipOf20000Entries(benchmark::State& state)
{
    static SManyEntries archive;
    const uint64_t size = uint64_t(QFileInfo(archive.zip).size());
    // One inclusive range over the whole file marks nothing as missing.
    const std::vector<Gap_Struct> filled{{0, size - 1}};
    for (auto _ : state)
    {
        // The scan collects its entries here, so a fresh context keeps one pass's entries out of
        // the next count.
        ArchiveScanContext context;
        context.fileSize = size;
        CArchiveInput input;
        input.Open(archive.zip, &filled);
        CArchiveRepair::RecoverZip(input, nullptr, &context, filled, state.range(0) != 0);
        // A scan that finds too few entries is reported as an error, not as a fast time.
        if (context.info.centralDirectoryEntries.size() != size_t(ENTRIES))
            state.SkipWithError("entries missing");
    }
}
BENCHMARK(BM_ScanZipOf20000Entries)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
