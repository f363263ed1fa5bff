#include "BenchDownload.h"
#include "BlockingPeer.h"
#include "core/io/Opcodes.h"
#include "peers/sockets/ClientReqSocket.h"
#include "platform/HeapRetention.h"

#include <QDeadlineTimer>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <utility>

namespace
{
constexpr uint32_t PIECE = 10240;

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
        std::set<std::pair<uint32_t, uint32_t>> served;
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
                // Each request names the blocks still pending, the earlier ones again: as a sharer does, a block
                // is served once.
                if (!served.insert({start, end}).second)
                    continue;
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
// figures are the delivery rate and the CPU time per MiB of this (the receiving) thread and of the whole process.
void BM_DownloadFromOneSourceOnLoopback(benchmark::State& state)
{
    EnsureBenchApplication();
    // As the program does at start-up.
    RetainHeapForTransfers();
    CPreferenceStore::SetDefaults();
    const SBenchFile source(20);

    for (auto _ : state)
    {
        CBenchDownload download(source);
        if (!download.HasHashSet())
        {
            state.SkipWithError("the hash set was refused");
            break;
        }
        CPartFile& file = download.File();
        CBenchUploader uploader(source.data, source.fileHash.data());
        auto* client = new CUpDownClient(&file, uploader.Port(), 0x0100007F, 0, 0, true);
        download.AddSource(client);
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

        const CCpuSpent cpu;
        const auto wallStart = std::chrono::steady_clock::now();
        pump([&] { return !file.GetRanges().HasGaps(); });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        if (!ReportDownloadRun(state, download, seconds, cpu))
        {
            std::fprintf(stderr, "state %d received %llu pending %zu\n", int(client->GetDownloadState()),
                         (unsigned long long)client->GetTransferredDown(), client->GetPendingBlockCount());
            state.SkipWithError("the download did not complete");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.data.size()));
}
BENCHMARK(BM_DownloadFromOneSourceOnLoopback)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
} // namespace
