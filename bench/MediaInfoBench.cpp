/*
 * Times CollectMediaInfo on an AVI that is 4 GiB long but holds only two seconds of real video and
 * sound. SparseAvi makes the file by running ffmpeg and patching two sizes in its header. Each
 * pass samples the process's read counter before and after the call, and one ffprobe run over the
 * same file follows the loop.
 */
#include "services/media/MediaReaderDispatch.h"
#include "BenchHome.h"
#include "services/media/RichEditStream.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
constexpr qint64 FOUR_GIB = qint64(4) << 30;

// An ffmpeg AVI whose movie list is stretched over a hole to 4 GiB, as a big download with its header present.
QString SparseAvi(const QTemporaryDir& dir)
{
    const QString path = dir.filePath("big.avi");
    QProcess::execute("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=duration=2:size=320x240:rate=25",
                                 "-f", "lavfi", "-i", "sine=duration=2", "-c:v", "mpeg4", "-c:a", "libmp3lame", path});
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return {};
    QByteArray head = file.read(1 << 16);
    const qsizetype movi = head.indexOf("movi");
    // indexOf gives -1 when nothing is found. The list's tag and size take the 8 bytes before
    // "movi", so a smaller offset cannot be a list either.
    if (movi < 8)
        return {};
    // The RIFF size leaves out its own first 8 bytes: 4,294,967,272 makes it end 16 bytes short of
    // 4 GiB.
    qToLittleEndian<uint32_t>(uint32_t(FOUR_GIB - 8 - 16), head.data() + 4);
    // The list's size counts from "movi" on and must end at that same byte: with movi at 5,000 it
    // is 4,294,962,280.
    qToLittleEndian<uint32_t>(uint32_t(FOUR_GIB - (movi - 8) - 8 - 16), head.data() + movi - 4);
    file.seek(0);
    file.write(head);
    file.resize(FOUR_GIB);
    return path;
}

// Counts what the whole process got from read calls, page cache hits included, so only the
// difference between two calls is of use. Gives 0 if the counter cannot be read.
uint64_t BytesReadSoFar()
{
    QFile io("/proc/self/io");
    if (!io.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toULongLong();
    return 0;
}

double Milliseconds(std::chrono::steady_clock::duration elapsed)
{
    return std::chrono::duration<double, std::milli>(elapsed).count();
}
} // namespace

// Full information, with its report, of the 4 GiB file: the time and the bytes it reads, beside ffprobe's time.
static void BM_FullInfoOfSparseAvi(benchmark::State& state)
{
    PrepareBenchHome();
    QTemporaryDir dir;
    const QString path = SparseAvi(dir);
    if (path.isEmpty())
    {
        state.SkipWithError("no AVI from ffmpeg");
        return;
    }
    SMediaFileFacts facts;
    facts.name = "big.avi";
    facts.path = path;
    facts.size = uint64_t(FOUR_GIB);
    const std::atomic<bool> stop = false;
    double worstMs = 0;
    uint64_t mostBytes = 0;
    for (auto _ : state)
    {
        // Declared before info, which points to it, so that it is destroyed after info.
        CRichEditStream report;
        SMediaInfo info;
        info.report = &report;
        const uint64_t before = BytesReadSoFar();
        const auto start = std::chrono::steady_clock::now();
        const bool read = CollectMediaInfo(facts, info, stop, true);
        worstMs = std::max(worstMs, Milliseconds(std::chrono::steady_clock::now() - start));
        mostBytes = std::max(mostBytes, BytesReadSoFar() - before);
        if (!read || info.videoStreams != 1)
            state.SkipWithError("the AVI was not read");
        benchmark::DoNotOptimize(info);
    }
    const auto start = std::chrono::steady_clock::now();
    QProcess::execute("ffprobe",
                      {"-v", "error", "-show_streams", "-show_format", "-of", "json", "-o", "/dev/null", path});
    state.counters["ours_ms"] = worstMs;
    state.counters["bytes_read"] = double(mostBytes);
    state.counters["ffprobe_ms"] = Milliseconds(std::chrono::steady_clock::now() - start);
}
BENCHMARK(BM_FullInfoOfSparseAvi)->Iterations(5)->Unit(benchmark::kMillisecond);
