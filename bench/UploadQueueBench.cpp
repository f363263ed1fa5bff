/*
 * Measures the upload queue's tick while fifty loopback peers take data as fast as they can. The
 * main thread shares one generated file, puts the index, throttler, listen socket, client list and
 * upload queue into theApp, and opens a session to each peer. Once all the sessions transfer,
 * every iteration runs the event loop until the next 100 ms mark, tops up the block requests and
 * calls Process; only the last two are timed. The peers live on threads of their own and share
 * just an atomic byte count with the main thread while it measures.
 */
#include "BenchDownload.h"
#include "BlockingPeer.h"
#include "core/registry/ServiceRegistry.h"
#include "core/io/LittleEndian.h"
#include "core/io/Opcodes.h"
#include "core/settings/PreferenceStore.h"
#include "files/known/Known2File.h"
#include "files/known/KnownFile.h"
#include "files/known/KnownFilesStore.h"
#include "files/partfile/PartFileRanges.h"
#include "files/shared/SharedFileIndex.h"
#include "peers/client/UpDownClient.h"
#include "peers/list/ClientList.h"
#include "peers/sockets/ListenSocket.h"
#include "peers/upload/UploadBandwidthThrottler.h"
#include "peers/upload/UploadQueue.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace
{
constexpr int DOWNLOADERS = 50;
constexpr uint64_t FILE_SIZE = 4 * 9728000;
// A pass over the file from its start is 211 full blocks, then a last one of 20,480 bytes.
constexpr uint64_t BLOCK = 184320;

// The downloaders' end of the connections, one thread each with blocking sockets: each answers the hello and
// reads whatever comes, counting the bytes, as fast as loopback brings them.
class CDrainingPeers final
{
public:
    CDrainingPeers()
    {
        listener = ListenOnLoopback(DOWNLOADERS, port);
        // Started in the body, when every member is initialised, because the thread fills
        // connections and workers at once.
        acceptor = std::thread(
            [this]
            {
                for (int i = 0; i < DOWNLOADERS; ++i)
                {
                    const int connection = accept(listener, nullptr, nullptr);
                    // Accept fails once the destructor shuts the listener down, which ends this
                    // thread even if fewer than fifty peers came.
                    if (connection < 0)
                        return;
                    connections[size_t(i)] = connection;
                    workers.emplace_back([this, connection] { Drain(connection); });
                }
            });
    }
    ~CDrainingPeers()
    {
        // The order matters. Shutting the listener down wakes a blocked accept, and after the join
        // nobody adds to connections or workers any more. Shutting the connections down then wakes
        // workers blocked in a read. Descriptors are closed only after all the joins, since a
        // closed number could be given to a new socket while a worker still used it.
        shutdown(listener, SHUT_RDWR);
        acceptor.join();
        for (const int connection : connections)
            if (connection >= 0)
                shutdown(connection, SHUT_RDWR);
        for (std::thread& worker : workers)
            worker.join();
        close(listener);
        for (const int connection : connections)
            if (connection >= 0)
                close(connection);
    }
    // The threads hold this object's address, so it must not be copied.
    CDrainingPeers(const CDrainingPeers&) = delete;
    CDrainingPeers& operator=(const CDrainingPeers&) = delete;

    uint16_t port = 0;
    std::atomic<uint64_t> received = 0;

private:
    // Runs on a worker thread until a read or write fails, which is also how the destructor's
    // shutdown ends it.
    void Drain(int connection)
    {
        std::vector<uint8_t> frame;
        for (;;)
        {
            // One protocol byte, four bytes of length and one opcode.
            uint8_t header[6];
            if (!ReadFrame(connection, header, frame))
                return;
            // Counts whole frames with their headers, so the reported rate is that of the protocol
            // stream and not of file data alone.
            received += 6 + frame.size();
            if (header[5] != OP_HELLO)
                continue;
            const std::vector<uint8_t> payload = MinimalHelloAnswer();
            std::vector<uint8_t> answer(6 + payload.size());
            answer[0] = PROT_EDONKEY;
            // The length covers the opcode and the payload but not the five bytes before them: a
            // payload of 20 bytes gives a length of 21 and a frame of 26.
            StoreLittleEndian<uint32_t>(uint32_t(payload.size() + 1), answer.data() + 1);
            answer[5] = OP_HELLOANSWER;
            std::copy(payload.begin(), payload.end(), answer.begin() + 6);
            if (!WriteAll(connection, answer.data(), answer.size()))
                return;
        }
    }

    int listener = -1;
    // Filled with -1 because 0 is a valid descriptor, which the destructor would otherwise shut
    // down and close for every peer that never came.
    std::array<int, DOWNLOADERS> connections = []
    {
        std::array<int, DOWNLOADERS> none{};
        none.fill(-1);
        return none;
    }();
    std::thread acceptor;
    std::vector<std::thread> workers;
};

// Runs the event loop until done() holds or the bound in milliseconds has passed. It does not tell
// which of the two happened, so callers check the condition again themselves.
void Pump(const std::function<bool()>& done, int bound)
{
    const QDeadlineTimer deadline(bound);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Fifty downloaders hold an upload slot each and always have three blocks asked of a shared file, without any
// upload limit; the main thread runs the upload queue's tick every 100 ms and the event loop in between, as the
// program does. The figures are the tick's own duration (mean and worst), the worst lateness of a tick against
// its 100 ms schedule, and what the downloaders received.
void BM_UploadQueueTickWithFiftyDownloaders(benchmark::State& state)
{
    EnsureBenchApplication();
    CPreferenceStore::SetDefaults();
    // Set before the listen socket and the clients are created; the bind address keeps the traffic
    // on loopback.
    thePrefs.SetValue(EPref::Port, CPreferenceStore::GetRandomTCPPort());
    thePrefs.SetValue(EPref::BindAddr, QStringLiteral("127.0.0.1"));

    QTemporaryDir dir;
    const QString base = QDir(dir.path()).canonicalPath() + "/";
    QDir().mkpath(base + "shared");
    QDir().mkpath(base + "config");
    {
        // The block's end closes the file, so its full contents are on disk before the index looks
        // at the folder.
        QFile file(base + "shared/served.bin");
        file.open(QIODevice::WriteOnly);
        std::vector<uint8_t> chunk(1 << 20);
        // 37 whole chunks of 1 MiB, then a last write cut to the remaining 114,688 bytes.
        for (uint64_t at = 0; at < FILE_SIZE; at += chunk.size())
        {
            // Each word is its own offset times an odd constant, so no two words in the file are
            // equal.
            for (size_t i = 0; i < chunk.size(); i += 8)
                StoreLittleEndian<uint64_t>((at + i) * 0x9E3779B97F4A7C15ull, chunk.data() + i);
            file.write(reinterpret_cast<const char*>(chunk.data()),
                       qint64(std::min<uint64_t>(chunk.size(), FILE_SIZE - at)));
        }
    }
    CKnown2File::SetFolder(base + "config");
    auto store = std::make_unique<CKnownFilesStore>(base + "config");
    SharedFolderSettings settings;
    settings.configFolder = base + "config";
    settings.incomingFolder = base + "incoming";
    settings.sharedFolders = {base + "shared"};
    theApp.sharedfiles = std::make_unique<CSharedFileIndex>(*store, settings);
    store->SetSharedFileIndex(theApp.sharedfiles.get());
    // The file is new to the store and has to be hashed before the index counts it, which takes
    // turns of the event loop.
    Pump([] { return theApp.sharedfiles->GetCount() == 1; }, 60000);
    // Stays null if the wait ran out. No clients are then made, the next wait ends at once because
    // all_of holds for an empty list, and the check after it skips the benchmark.
    CKnownFile* shared = theApp.sharedfiles->GetCount() == 1 ? theApp.sharedfiles->GetFileByIndex(0) : nullptr;

    theApp.uploadBandwidthThrottler = std::make_unique<UploadBandwidthThrottler>();
    theApp.listensocket = std::make_unique<CListenSocket>();
    theApp.clientlist = std::make_unique<CClientList>();
    theApp.uploadqueue = std::make_unique<CUploadQueue>();

    auto peers = std::make_unique<CDrainingPeers>();
    std::vector<CUpDownClient*> clients;
    std::vector<uint64_t> nextBlock;
    std::vector<uint64_t> passes(DOWNLOADERS, 0);
    if (shared)
        for (int i = 0; i < DOWNLOADERS; ++i)
        {
            auto* client = new CUpDownClient(nullptr, peers->port, 0x0100007F, 0, 0, true);
            client->SetCommunityMember();
            client->SetUploadFile(shared);
            theApp.clientlist->AddClient(client);
            const QString reason = QStringLiteral("bench");
            theApp.uploadqueue->StartUploadSession(&reason, client);
            clients.push_back(client);
            // Spreads the starting points seven blocks apart, wrapping at the file's end:
            // downloader 1 starts at 1,290,240, downloader 30 at 38,707,200 and downloader 31 at
            // 1,085,440.
            nextBlock.push_back(uint64_t(i) * 7 * BLOCK % FILE_SIZE);
        }
    Pump(
        [&]
        {
            return std::all_of(clients.begin(), clients.end(),
                               [](const CUpDownClient* client) { return client->GetUploadState() == US_TRANSFERRING; });
        },
        30000);
    const auto transferring =
        std::count_if(clients.begin(), clients.end(),
                      [](const CUpDownClient* client) { return client->GetUploadState() == US_TRANSFERRING; });
    if (!shared || transferring != DOWNLOADERS)
    {
        state.SkipWithError("the downloaders did not all get their slot");
        return;
    }

    using Clock = std::chrono::steady_clock;
    double tickSum = 0;
    double tickWorst = 0;
    double lateWorst = 0;
    int ticks = 0;
    // The baseline leaves out the handshakes and whatever was sent before the measurement.
    const uint64_t receivedStart = peers->received;
    const auto start = Clock::now();
    for (auto _ : state)
    {
        // Reckoned from the common start and not from the previous tick, so one late tick does not
        // push back the ones after it: the first is due at 100 ms, the tenth at 1,000 ms.
        const auto due = start + std::chrono::milliseconds(100) * (ticks + 1);
        // The wait is at least 1 ms, since a remainder such as 0.4 ms would be cut to 0.
        while (Clock::now() < due)
            QCoreApplication::processEvents(
                QEventLoop::AllEvents,
                int(std::max<int64_t>(
                    1, std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count())));
        const auto begun = Clock::now();
        // Never negative, because the loop above ends only once the due time is reached.
        lateWorst = std::max(lateWorst, std::chrono::duration<double, std::milli>(begun - due).count());
        // Each downloader keeps three blocks asked, as a downloader does.
        // A block asked again is dropped, so each pass over the file starts a byte further on.
        for (size_t i = 0; i < clients.size(); ++i)
            for (size_t asked = clients[i]->GetNumberOfRequestedBlocks(); asked < 3; ++asked)
            {
                auto block = std::make_unique<Requested_Block_Struct>();
                block->start = nextBlock[i];
                // The end is exclusive and is clipped to the file's size.
                block->end = std::min(nextBlock[i] + BLOCK, FILE_SIZE);
                std::copy_n(shared->GetFileHash().data(), 16, block->fileHash.begin());
                // After the block that reaches the end, the next start is the number of finished
                // passes: 1 after the first pass, 2 after the second. The remainder keeps that
                // start within the first block's length.
                nextBlock[i] = block->end == FILE_SIZE ? ++passes[i] % BLOCK : block->end;
                clients[i]->AddRequestedBlock(std::move(block));
            }
        theApp.uploadqueue->Process();
        const double took = std::chrono::duration<double, std::milli>(Clock::now() - begun).count();
        state.SetIterationTime(took / 1000.0);
        tickSum += took;
        tickWorst = std::max(tickWorst, took);
        ++ticks;
    }
    // Wall time over the whole loop with the event processing between ticks, as the peers receive
    // during all of it; it is not the sum of the tick times.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["tick_mean_ms"] = tickSum / ticks;
    state.counters["tick_worst_ms"] = tickWorst;
    state.counters["tick_late_worst_ms"] = lateWorst;
    state.counters["sent_MB_per_s"] = double(peers->received - receivedStart) / 1e6 / seconds;
    state.counters["slots"] = double(theApp.uploadqueue->GetUploadQueueLength());

    theApp.clientlist.reset();
    theApp.uploadqueue.reset();
    theApp.listensocket.reset();
    theApp.uploadBandwidthThrottler.reset();
    // Goes after the program's side of the connections; its destructor ends what is still open and
    // joins the threads.
    peers.reset();
    // The store holds a plain pointer to the index, so it is cleared before the index is
    // destroyed.
    store->SetSharedFileIndex(nullptr);
    theApp.sharedfiles.reset();
}
// Manual time reports the tick alone; the 100 iterations themselves take at least ten seconds
// because of the schedule.
BENCHMARK(BM_UploadQueueTickWithFiftyDownloaders)->Unit(benchmark::kMillisecond)->Iterations(100)->UseManualTime();
} // namespace
