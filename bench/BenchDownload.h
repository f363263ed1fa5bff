#pragma once

#include "core/registry/ServiceRegistry.h"
#include "core/crypto/HashCoding.h"
#include "core/crypto/MD4.h"
#include "core/io/LittleEndian.h"
#include "core/io/SafeMemFile.h"
#include "core/settings/PreferenceStore.h"
#include "files/partfile/DownloadServices.h"
#include "files/partfile/PartFile.h"
#include "files/queue/DownloadQueue.h"
#include "peers/client/UpDownClient.h"
#include "peers/list/ClientList.h"
#include "peers/sockets/ListenSocket.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <array>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

// What the transfer benchmarks share: the event loop's application object, a file of whole parts with its hashes,
// one download of it in a queue of its own, and the figures of a run.

// The benchmarks run without the program's start-up, so the first one makes the application object.
inline void EnsureBenchApplication()
{
    static int argc = 1;
    static char name[] = "ovrix_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* application = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)application;
}

// The CPU time spent since it was made, by the calling (receiving) thread and by the whole process: the download's
// disk worker and, where it runs in this process, the source.
class CCpuSpent final
{
public:
    CCpuSpent() : threadStart(Seconds(CLOCK_THREAD_CPUTIME_ID)), processStart(Seconds(CLOCK_PROCESS_CPUTIME_ID)) {}
    double Thread() const { return Seconds(CLOCK_THREAD_CPUTIME_ID) - threadStart; }
    double Process() const { return Seconds(CLOCK_PROCESS_CPUTIME_ID) - processStart; }

private:
    static double Seconds(clockid_t clock)
    {
        timespec now{};
        clock_gettime(clock, &now);
        return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
    }

    double threadStart;
    double processStart;
};

// A file of `parts` whole parts of a fixed pattern and its hashes; a size of whole parts has one more part hash,
// of the empty part after them.
struct SBenchFile
{
    static constexpr uint64_t PART_SIZE = 9728000;

    explicit SBenchFile(uint32_t parts) : data(parts * PART_SIZE), partHashes(parts + 1)
    {
        for (uint64_t i = 0; i < data.size(); i += 8)
            StoreLittleEndian<uint64_t>(i * 0x9E3779B97F4A7C15ull, data.data() + i);
        for (uint32_t part = 0; part <= parts; ++part)
            CMD4::Hash(data.data() + part * PART_SIZE, part < parts ? PART_SIZE : 0, partHashes[part].data());
        CMD4::Hash(partHashes.data(), partHashes.size() * 16, fileHash.data());
    }

    std::vector<uint8_t> data;
    std::vector<std::array<uint8_t, 16>> partHashes;
    std::array<uint8_t, 16> fileHash{};
};

// The file's download with its hash set, in a queue, client list and listen socket of their own, written to a
// temporary folder of the run; all of it goes with the object.
class CBenchDownload final
{
public:
    explicit CBenchDownload(const SBenchFile& source)
    {
        PartFileContext context;
        context.tempFolder = folder.path();
        // The queue places its downloads in the first temporary folder of the settings, not the context's.
        CPreferenceStore::SetTempDirectories({folder.path()});
        CPreferenceStore::SetValue(EPref::FileBufferSize, 16 * 1024 * 1024);
        theApp.listensocket = std::make_unique<CListenSocket>();
        theApp.clientlist = std::make_unique<CClientList>();
        DownloadServices().downloadQueue = queue.get();
        const QString link = QStringLiteral("ed2k://|file|bench.bin|%1|%2|/")
                                 .arg(source.data.size())
                                 .arg(HashToHexString(source.fileHash.data()));
        std::unique_ptr<CPartFile> created = CPartFile::CreateFromLinkText(link, 0, context);
        file = created.get();
        queue->AddDownload(std::move(created), false);
        CSafeMemFile hashSet;
        hashSet.WriteHash16(source.fileHash.data());
        hashSet.WriteUInt16(uint16_t(source.partHashes.size()));
        for (const auto& hash : source.partHashes)
            hashSet.WriteHash16(hash.data());
        hashSet.Seek(0, CFileDataIO::begin);
        hashSetTaken = file->ReadHashset(hashSet, true);
        file->SetPartHashesNeeded(false);
    }
    ~CBenchDownload()
    {
        file->GetSourceList().clear();
        theApp.clientlist.reset();
        DownloadServices().downloadQueue = nullptr;
        queue.reset();
        theApp.listensocket.reset();
    }
    CBenchDownload(const CBenchDownload&) = delete;
    CBenchDownload& operator=(const CBenchDownload&) = delete;

    CPartFile& File() const { return *file; }
    // Without the hash set no part would be checked, and the figures would leave the checks out.
    bool HasHashSet() const { return hashSetTaken; }
    void AddSource(CUpDownClient* client) const
    {
        theApp.clientlist->AddClient(client);
        file->GetSourceList().push_back(client);
    }

private:
    QTemporaryDir folder;
    std::unique_ptr<CDownloadQueue> queue = std::make_unique<CDownloadQueue>();
    CPartFile* file = nullptr;
    bool hashSetTaken = false;
};

// The figures of one run: the delivery rate and the receiving thread's CPU time per MiB; false, with the gaps left
// on the error stream, when the download did not complete.
inline bool ReportDownloadRun(benchmark::State& state, const CBenchDownload& download, double seconds,
                              const CCpuSpent& cpu)
{
    CPartFile& file = download.File();
    const double size = double(file.GetFileSize());
    const double mebibytes = size / (1024.0 * 1024.0);
    state.SetIterationTime(seconds);
    state.counters["MB_per_s"] = size / 1e6 / seconds;
    state.counters["cpu_ms_per_MiB"] = cpu.Thread() * 1000.0 / mebibytes;
    state.counters["process_cpu_ms_per_MiB"] = cpu.Process() * 1000.0 / mebibytes;
    if (!file.GetRanges().HasGaps())
        return true;
    std::fprintf(stderr, "gaps %" PRIu64 " left\n", file.GetRanges().GetTotalGapSize());
    return false;
}
