#include "BenchDownload.h"
#include "BlockingPeer.h"
#include "peers/client/UrlClient.h"
#include "peers/sockets/ClientReqSocket.h"

#include <QDeadlineTimer>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

namespace
{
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
// The figures are the delivery rate and the CPU time per MiB of this (the receiving) thread and of the process.
void BM_DownloadFromUrlSourceOnLoopback(benchmark::State& state)
{
    EnsureBenchApplication();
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
        CBenchWebServer web(source.data);
        auto* client = new CUrlClient();
        client->SetSourceUrl(QStringLiteral("http://127.0.0.1:%1/bench.bin").arg(web.Port()), 0);
        client->SetRequestedFile(&file);
        download.AddSource(client);

        const CCpuSpent cpu;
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
        if (!ReportDownloadRun(state, download, seconds, cpu))
        {
            state.SkipWithError("the download did not complete");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.data.size()));
}
BENCHMARK(BM_DownloadFromUrlSourceOnLoopback)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
} // namespace
