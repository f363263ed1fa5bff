#include "BlockingPeer.h"
#include "core/app/OvrixApp.h"
#include "core/crypto/HashCoding.h"
#include "core/crypto/MD4.h"
#include "core/io/LittleEndian.h"
#include "core/io/Opcodes.h"
#include "core/io/SafeMemFile.h"
#include "core/settings/PreferenceStore.h"
#include "files/partfile/DownloadServices.h"
#include "files/partfile/PartFile.h"
#include "files/queue/DownloadQueue.h"
#include "peers/client/UpDownClient.h"
#include "peers/list/ClientList.h"
#include "peers/sockets/ClientReqSocket.h"
#include "peers/sockets/ListenSocket.h"
#include "platform/HeapRetention.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

namespace
{
constexpr uint64_t PART_SIZE = 9728000;
constexpr uint32_t PIECE = 10240;

double ThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// A source on its own thread with blocking sockets: it answers the hello and serves every block request from
// memory in plain 10 KB pieces, as fast as loopback takes them.
class CBenchUploader final
{
public:
    explicit CBenchUploader(const std::vector<uint8_t>& fileData, const uint8_t* fileHash) : data(fileData)
    {
        std::memcpy(hash, fileHash, 16);
        server.emplace([this](int connection) { Serve(connection); });
    }
    uint16_t Port() const { return server->Port(); }

private:
    static void Send(int connection, uint8_t protocol, uint8_t opcode, const std::vector<uint8_t>& payload)
    {
        std::vector<uint8_t> frame(6 + payload.size());
        frame[0] = protocol;
        StoreLittleEndian<uint32_t>(uint32_t(payload.size() + 1), frame.data() + 1);
        frame[5] = opcode;
        std::memcpy(frame.data() + 6, payload.data(), payload.size());
        WriteAll(connection, frame.data(), frame.size());
    }

    void Serve(int connection)
    {
        std::vector<uint8_t> frame;
        std::vector<uint8_t> piece(6 + 24 + PIECE);
        for (;;)
        {
            uint8_t header[6];
            if (!ReadFrame(connection, header, frame))
                return;
            if (header[5] == OP_HELLO)
            {
                Send(connection, PROT_EDONKEY, OP_HELLOANSWER, MinimalHelloAnswer());
                continue;
            }
            if (header[5] != OP_REQUESTPARTS)
                continue;
            for (int i = 0; i < 3; ++i)
            {
                const uint32_t start = LoadLittleEndian<uint32_t>(frame.data() + 16 + 4 * i);
                const uint32_t end = LoadLittleEndian<uint32_t>(frame.data() + 28 + 4 * i);
                for (uint32_t at = start; at < end; at += PIECE)
                {
                    const uint32_t size = std::min(PIECE, end - at);
                    piece.resize(6 + 24 + size);
                    piece[0] = PROT_EDONKEY;
                    StoreLittleEndian<uint32_t>(24 + size + 1, piece.data() + 1);
                    piece[5] = OP_SENDINGPART;
                    std::memcpy(piece.data() + 6, hash, 16);
                    StoreLittleEndian<uint32_t>(at, piece.data() + 22);
                    StoreLittleEndian<uint32_t>(at + size, piece.data() + 26);
                    std::memcpy(piece.data() + 30, data.data() + at, size);
                    if (!WriteAll(connection, piece.data(), piece.size()))
                        return;
                }
            }
        }
    }

    const std::vector<uint8_t>& data;
    uint8_t hash[16] = {};
    // Last, so that it goes first: its session reads the members above.
    std::optional<CBlockingPeerServer> server;
};

// One source delivers a download of 20 parts (about 195 MB) over loopback without any limit: the received data
// goes through the packet dispatch and the download side into the part file's buffers and onto the disk. The
// figures are the delivery rate and the CPU time of this (the receiving) thread per MiB.
void BM_DownloadFromOneSourceOnLoopback(benchmark::State& state)
{
    int argc = 1;
    char name[] = "ovrix_bench";
    char* argv[] = {name, nullptr};
    static QCoreApplication* application = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)application;
    // As the program does at start-up.
    RetainHeapForTransfers();
    CPreferenceStore::SetDefaults();

    constexpr uint32_t parts = 20;
    const uint64_t size = parts * PART_SIZE;
    std::vector<uint8_t> data(size);
    for (uint64_t i = 0; i < size; i += 8)
        StoreLittleEndian<uint64_t>(i * 0x9E3779B97F4A7C15ull, data.data() + i);
    // A size of whole parts has one more part hash, of the empty part after them.
    std::vector<std::array<uint8_t, 16>> partHashes(parts + 1);
    for (uint32_t part = 0; part <= parts; ++part)
        CMD4::Hash(data.data() + part * PART_SIZE, part < parts ? PART_SIZE : 0, partHashes[part].data());
    std::array<uint8_t, 16> fileHash{};
    CMD4::Hash(partHashes.data(), partHashes.size() * 16, fileHash.data());

    for (auto _ : state)
    {
        QTemporaryDir dir;
        PartFileContext context;
        context.tempFolder = dir.path();
        // The queue places its downloads in the first temporary folder of the settings, not the context's.
        CPreferenceStore::SetTempDirectories({dir.path()});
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
        hashSet.WriteUInt16(uint16_t(partHashes.size()));
        for (const auto& hash : partHashes)
            hashSet.WriteHash16(hash.data());
        hashSet.Seek(0, CFileDataIO::begin);
        // Without the hash set no part would be checked, and the figures would leave the checks out.
        if (!file.ReadHashset(hashSet, true))
        {
            state.SkipWithError("the hash set was refused");
            break;
        }
        file.SetPartHashesNeeded(false);

        CBenchUploader uploader(data, fileHash.data());
        auto* client = new CUpDownClient(&file, uploader.Port(), 0x0100007F, 0, 0, true);
        theApp.clientlist->AddClient(client);
        file.GetSourceList().push_back(client);
        client->AskForDownload();
        auto pump = [&](const std::function<bool()>& done)
        {
            const QDeadlineTimer deadline(30000);
            while (!done() && !deadline.hasExpired())
            {
                if (CClientReqSocket* socket = client->GetSocket())
                    socket->SendControlData(1u << 30, 0);
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                file.Process(0, 1);
            }
        };
        pump([&] { return client->GetDownloadState() == DS_CONNECTED || client->GetFileRequestCount() > 0; });
        QByteArray all(2, '\0');
        CSafeMemFile status(reinterpret_cast<const uint8_t*>(all.constData()), 2);
        client->ProcessFileStatus(false, status, &file);
        client->OnUploadAccepted();

        const double cpuStart = ThreadCpuSeconds();
        const auto wallStart = std::chrono::steady_clock::now();
        pump([&] { return !file.GetRanges().HasGaps(); });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        const double cpu = ThreadCpuSeconds() - cpuStart;
        const double mib = double(size) / (1024.0 * 1024.0);
        state.SetIterationTime(seconds);
        state.counters["MB_per_s"] = double(size) / 1e6 / seconds;
        state.counters["cpu_ms_per_MiB"] = cpu * 1000.0 / mib;
        const bool complete = !file.GetRanges().HasGaps();
        if (!complete)
            fprintf(stderr, "state %d received %llu pending %zu gaps %llu\n", int(client->GetDownloadState()),
                    (unsigned long long)client->GetTransferredDown(), client->GetPendingBlockCount(),
                    (unsigned long long)file.GetRanges().GetTotalGapSize());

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
BENCHMARK(BM_DownloadFromOneSourceOnLoopback)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
} // namespace
