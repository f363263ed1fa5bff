#include "BlockingPeer.h"
#include "core/app/OvrixApp.h"
#include "core/crypto/HashCoding.h"
#include "core/crypto/MD4.h"
#include "core/io/SafeMemFile.h"
#include "core/settings/PreferenceStore.h"
#include "files/partfile/DownloadServices.h"
#include "files/partfile/PartFile.h"
#include "files/queue/DownloadQueue.h"
#include "peers/client/UrlClient.h"
#include "peers/list/ClientList.h"
#include "peers/sockets/ClientReqSocket.h"
#include "peers/sockets/ListenSocket.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <optional>
#include <vector>

namespace
{
constexpr uint64_t PART_SIZE = 9728000;

double ThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// A web server on its own thread with a blocking socket: it answers every Range request of the kept-alive
// connection from memory with the asked bytes in one write, as fast as loopback takes them.
class CBenchWebServer final
{
public:
    explicit CBenchWebServer(const std::vector<uint8_t>& fileData) : data(fileData)
    {
        server.emplace([this](int connection) { Serve(connection); });
    }
    uint16_t Port() const { return server->Port(); }

private:
    void Serve(int connection)
    {
        std::string request;
        char buffer[4096];
        for (;;)
        {
            const size_t end = request.find("\r\n\r\n");
            if (end == std::string::npos)
            {
                const ssize_t got = read(connection, buffer, sizeof(buffer));
                if (got <= 0)
                    return;
                request.append(buffer, size_t(got));
                continue;
            }
            unsigned long long first = 0;
            unsigned long long last = 0;
            const size_t range = request.find("Range: bytes=");
            if (range == std::string::npos ||
                std::sscanf(request.c_str() + range, "Range: bytes=%llu-%llu", &first, &last) != 2 ||
                last >= data.size() || first > last)
                return;
            request.erase(0, end + 4);
            char header[256];
            const int length = std::snprintf(header, sizeof(header),
                                             "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes %llu-%llu/%zu\r\n"
                                             "Content-Length: %llu\r\nConnection: Keep-Alive\r\n\r\n",
                                             first, last, data.size(), last - first + 1);
            if (!WriteAll(connection, reinterpret_cast<const uint8_t*>(header), size_t(length)) ||
                !WriteAll(connection, data.data() + first, size_t(last - first + 1)))
                return;
        }
    }

    const std::vector<uint8_t>& data;
    // Last, so that it goes first: its session reads the members above.
    std::optional<CBlockingPeerServer> server;
};

// One web server delivers a download of 20 parts (about 195 MB) over loopback without any limit: the answers go
// through the HTTP layer of the peer socket and the URL source into the part file's buffers and onto the disk.
// The figures are the delivery rate and the CPU time of this (the receiving) thread per MiB.
void BM_DownloadFromUrlSourceOnLoopback(benchmark::State& state)
{
    int argc = 1;
    char name[] = "ovrix_bench";
    char* argv[] = {name, nullptr};
    static QCoreApplication* application = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)application;
    CPreferenceStore::SetDefaults();

    constexpr uint32_t parts = 20;
    const uint64_t size = parts * PART_SIZE;
    std::vector<uint8_t> data(size);
    for (uint64_t i = 0; i < size; i += 8)
    {
        const uint64_t value = i * 0x9E3779B97F4A7C15ull;
        std::memcpy(data.data() + i, &value, 8);
    }
    std::vector<std::array<uint8_t, 16>> partHashes(parts);
    for (uint32_t part = 0; part < parts; ++part)
        CMD4::Hash(data.data() + part * PART_SIZE, PART_SIZE, partHashes[part].data());
    std::array<uint8_t, 16> fileHash{};
    CMD4::Hash(partHashes.data(), partHashes.size() * 16, fileHash.data());

    for (auto _ : state)
    {
        QTemporaryDir dir;
        PartFileContext context;
        context.tempFolder = dir.path();
        CPreferenceStore::SetValue(EPref::FileBufferSize, 16 * 1024 * 1024);
        theApp.listensocket = std::make_unique<CListenSocket>();
        theApp.clientlist = std::make_unique<CClientList>();
        auto queue = std::make_unique<CDownloadQueue>();
        DownloadServices().downloadQueue = queue.get();
        const QString link =
            QStringLiteral("ed2k://|file|bench.bin|%1|%2|/").arg(size).arg(HashToHexString(fileHash.data()));
        std::unique_ptr<CPartFile> created = CPartFile::CreateFromLinkText(link, 0, context);
        CPartFile& file = *created;
        queue->AddDownload(std::move(created), false);
        CSafeMemFile hashSet;
        hashSet.WriteHash16(fileHash.data());
        hashSet.WriteUInt16(uint16_t(parts));
        for (const auto& hash : partHashes)
            hashSet.WriteHash16(hash.data());
        hashSet.Seek(0, CFileDataIO::begin);
        file.ReadHashset(hashSet, true);
        file.SetPartHashesNeeded(false);

        CBenchWebServer web(data);
        auto* client = new CUrlClient();
        client->SetSourceUrl(QStringLiteral("http://127.0.0.1:%1/bench.bin").arg(web.Port()), 0);
        client->SetRequestedFile(&file);
        theApp.clientlist->AddClient(client);
        file.GetSourceList().push_back(client);

        const double cpuStart = ThreadCpuSeconds();
        const auto wallStart = std::chrono::steady_clock::now();
        client->AskForDownload();
        const QDeadlineTimer deadline(60000);
        while (file.GetRanges().HasGaps() && !deadline.hasExpired() && theApp.clientlist->ContainsClient(client))
        {
            if (CClientReqSocket* socket = client->GetSocket())
                socket->SendControlData(1u << 30, 0);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            file.Process(0, 1);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        const double cpu = ThreadCpuSeconds() - cpuStart;
        const double mib = double(size) / (1024.0 * 1024.0);
        state.SetIterationTime(seconds);
        state.counters["MB_per_s"] = double(size) / 1e6 / seconds;
        state.counters["cpu_ms_per_MiB"] = cpu * 1000.0 / mib;
        const bool complete = !file.GetRanges().HasGaps();
        if (!complete)
            std::fprintf(stderr, "gaps %" PRIu64 " left\n", file.GetRanges().GetTotalGapSize());

        file.GetSourceList().clear();
        theApp.clientlist.reset();
        DownloadServices().downloadQueue = nullptr;
        queue.reset();
        theApp.listensocket.reset();
        if (!complete)
        {
            state.SkipWithError("the download did not complete");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(BM_DownloadFromUrlSourceOnLoopback)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
} // namespace
