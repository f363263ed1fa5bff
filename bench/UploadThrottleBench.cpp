// The upload limit as a receiver sees it: one packet socket uploads file data through the throttler's thread at a
// set limit over loopback, and the other end counts what arrives in a measured window after a warm-up. Without a
// limit, the rate one slot reaches when it is fed block by block from the main thread, as the upload side feeds it.
#include "BenchHome.h"
#include "core/registry/ServiceRegistry.h"
#include "core/io/Packet.h"
#include "peers/net/OVSocket.h"
#include "peers/upload/ThrottlerSources.h"
#include "peers/upload/UploadBandwidthThrottler.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace
{
class CFixedLimit final : public IThrottlerSources
{
public:
    explicit CFixedLimit(uint32_t bytesPerSecond) : limit(bytesPerSecond) {}
    uint32_t GetUploadLimit() const override { return limit; }
    uint32_t GetUploadDatarate() const override { return 0; }
    bool IsUploadCapacityUnknown() const override { return false; }

private:
    uint32_t limit;
};

class CUploader : public COVSocket
{
public:
    ~CUploader() override { LeaveThrottler(); }

protected:
    bool PacketReceived(Packet*) override { return true; }
    void OnError(int) override {}
};

// Queues the next block of file data whenever the queue runs low, until it has queued `total` bytes: a block of
// eighteen 10240-byte packets, with the upload side's low-water mark.
class CFedUploader final : public CUploader
{
public:
    static constexpr uint32_t PIECE = 10240;
    static constexpr uint32_t PIECES_PER_BLOCK = 18;
    static constexpr uint32_t LOW_WATER = 51200;

    explicit CFedUploader(uint64_t bytes) : total(bytes) { SetFileDataLowWater(LOW_WATER); }

    void QueueBlock()
    {
        std::vector<SFileDataPacket> packets;
        for (uint32_t i = 0; i < PIECES_PER_BLOCK && queued < total; ++i, queued += PIECE)
        {
            auto packet = std::make_unique<Packet>(0x46, PIECE, PROT_EDONKEY, true);
            std::memset(packet->GetPayload(), int((queued / PIECE) & 0xFF), PIECE);
            packets.push_back({std::move(packet), PIECE});
        }
        SendFileData(std::move(packets));
    }

protected:
    void OnFileDataLow() override { QueueBlock(); }

private:
    const uint64_t total;
    uint64_t queued = 0;
};

// Reads whatever arrives and counts it.
class CCounter final : public CAsyncSocketEx
{
public:
    uint64_t received = 0;
    std::unique_ptr<CCounter> accepted;

protected:
    void OnAccept(int) override
    {
        accepted = std::make_unique<CCounter>();
        if (Accept(*accepted))
            accepted->AsyncSelect(FD_READ | FD_CLOSE);
    }
    void OnReceive(int) override
    {
        static char buffer[1 << 20];
        const int count = Receive(buffer, sizeof buffer);
        if (count > 0)
            received += uint64_t(count);
    }
};

// A listening counter and an uploader connected to it over loopback.
bool ConnectOverLoopback(CCounter& listener, CUploader& uploader)
{
    listener.Create(0, SOCK_STREAM, FD_ACCEPT, "127.0.0.1");
    listener.Listen();
    sockaddr_in local{};
    listener.GetSockName(local);
    uploader.Create();
    uploader.Connect("127.0.0.1", ntohs(local.sin_port));
    QElapsedTimer waited;
    waited.start();
    while ((uploader.GetSocketState() != COVSocket::SS_Connected || !listener.accepted) && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    return listener.accepted != nullptr;
}

void RunEventsFor(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
}

// Arguments: the limit in bytes per second and the measured window in seconds.
void BM_ThrottledUploadRate(benchmark::State& state)
{
    PrepareBenchHome();
    const auto limit = uint32_t(state.range(0));
    const auto seconds = int(state.range(1));
    constexpr int BLOCK = 10240;
    for (auto _ : state)
    {
        CFixedLimit sources(limit);
        theApp.uploadBandwidthThrottler = std::make_unique<UploadBandwidthThrottler>(sources);
        {
            CCounter listener;
            CUploader uploader;
            if (!ConnectOverLoopback(listener, uploader))
            {
                state.SkipWithError("no loopback connection");
                break;
            }

            // More file data than the run can send, in the upload side's block size.
            const uint64_t blocks = uint64_t(limit) * uint64_t(seconds + 3) / BLOCK + 10;
            for (uint64_t i = 0; i < blocks; ++i)
            {
                auto* packet = new Packet(0x46, BLOCK, PROT_EDONKEY, true);
                std::memset(packet->GetPayload(), int(i & 0xFF), BLOCK);
                uploader.SendPacket(packet, true, false, BLOCK);
            }
            theApp.uploadBandwidthThrottler->InsertFileSocket(0, &uploader);

            RunEventsFor(2000); // the first passes and the socket buffers settle
            const uint64_t before = listener.accepted->received;
            QElapsedTimer window;
            window.start();
            RunEventsFor(seconds * 1000);
            const double elapsed = double(window.nsecsElapsed()) / 1e9;
            const double rate = double(listener.accepted->received - before) / elapsed;
            state.SetIterationTime(elapsed);
            state.counters["limit_Bps"] = limit;
            state.counters["measured_Bps"] = rate;
            state.counters["deviation_pct"] = (rate - limit) * 100.0 / limit;
        }
        theApp.uploadBandwidthThrottler.reset();
    }
    theApp.uploadBandwidthThrottler.reset();
}

// One slot without a limit carries 1000 MiB, fed a block at a time from the main thread each time its queue runs
// low. Every block passes from the main thread to the throttler's thread and onto the link: the rate shows how
// quickly each of them takes up what the other handed over.
void BM_UnlimitedUploadFedAtLowWater(benchmark::State& state)
{
    PrepareBenchHome();
    constexpr uint64_t TOTAL = 1000ull << 20;
    for (auto _ : state)
    {
        CFixedLimit sources(UploadBandwidthThrottler::NO_LIMIT);
        theApp.uploadBandwidthThrottler = std::make_unique<UploadBandwidthThrottler>(sources);
        {
            CCounter listener;
            CFedUploader uploader(TOTAL);
            if (!ConnectOverLoopback(listener, uploader))
            {
                state.SkipWithError("no loopback connection");
                break;
            }
            const uint64_t expected = TOTAL / CFedUploader::PIECE * (CFedUploader::PIECE + Packet::TCP_HEADER_SIZE);
            QElapsedTimer window;
            window.start();
            uploader.QueueBlock();
            theApp.uploadBandwidthThrottler->InsertFileSocket(0, &uploader);
            while (listener.accepted->received < expected && window.elapsed() < 120000)
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
            const double elapsed = double(window.nsecsElapsed()) / 1e9;
            if (listener.accepted->received < expected)
            {
                state.SkipWithError("the upload did not finish within 120 s");
                break;
            }
            state.SetIterationTime(elapsed);
            state.counters["MB_per_s"] = double(TOTAL) / elapsed / 1e6;
        }
        theApp.uploadBandwidthThrottler.reset();
    }
    theApp.uploadBandwidthThrottler.reset();
}
} // namespace

// 100 KB/s as the upload setting gives it (100 × 1024 bytes) over 30 s, 1 MB/s over 10 s and 10 MB/s over 5 s.
BENCHMARK(BM_ThrottledUploadRate)
    ->Args({100 * 1024, 30})
    ->Args({1024 * 1024, 10})
    ->Args({10 * 1024 * 1024, 5})
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK(BM_UnlimitedUploadFedAtLowWater)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
