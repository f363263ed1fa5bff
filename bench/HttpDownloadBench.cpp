/*
 * Compares the program's HTTP download with curl on a 100 MB body over loopback. Each download
 * gets its own CBlockingPeerServer, since such a server takes just one connection, and ServeBody
 * answers it on the server's thread. Curl goes first in a process of its own, then
 * CHttpDownloadDlg runs in this one, with the peak memory read before and after. The results are
 * in the counters, because the benchmark's own time covers both downloads.
 */
#include "BlockingPeer.h"
#include "core/net/HttpDownloadDlg.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace
{
constexpr size_t BODY_BYTES = 100 * 1000 * 1000;

// Answers one GET with a body of BODY_BYTES in 1 MiB writes, then closes.
void ServeBody(int connection)
{
    // One read is enough to wait for the request; its content is ignored, so whatever path is
    // asked for gets the same body.
    char request[4096];
    if (read(connection, request, sizeof(request)) <= 0)
        return;
    char header[128];
    const int length = std::snprintf(header, sizeof(header),
                                     "HTTP/1.1 200 OK\r\nContent-Length: %zu\r\nConnection: close\r\n\r\n", BODY_BYTES);
    if (!WriteAll(connection, reinterpret_cast<const uint8_t*>(header), size_t(length)))
        return;
    static const std::vector<uint8_t> chunk(1 << 20, 0x5A);
    for (size_t sent = 0; sent < BODY_BYTES;)
    {
        // The last piece is shorter: after 95 full chunks, 99614720 bytes, 385280 remain to reach
        // Content-Length exactly.
        const size_t piece = std::min(chunk.size(), BODY_BYTES - sent);
        if (!WriteAll(connection, chunk.data(), piece))
            return;
        sent += piece;
    }
}

// The highest resident memory of this process so far, in KiB, from Linux's status file; 0 when it
// cannot be read.
long PeakRssKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// 100 MB from a loopback server into a file, against curl on the same kind of server; the memory the download
// adds at its peak shows that the body is streamed, not held.
void BM_HttpDownloadAgainstCurl(benchmark::State& state)
{
    int argc = 1;
    char name[] = "ovrix_bench";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    QTemporaryDir folder;
    for (auto _ : state)
    {
        double curlSeconds = 0;
        {
            // The inner scope ends this server and joins its thread before the second download
            // starts.
            CBlockingPeerServer server(ServeBody);
            QElapsedTimer timer;
            timer.start();
            // Waits for curl to exit, so the time taken includes starting its process.
            const int exit = QProcess::execute(QStringLiteral("curl"),
                                               {QStringLiteral("-s"), QStringLiteral("-o"),
                                                folder.filePath(QStringLiteral("curl.bin")),
                                                QStringLiteral("http://127.0.0.1:%1/body").arg(server.Port())});
            curlSeconds = double(timer.nsecsElapsed()) / 1e9;
            if (exit != 0)
            {
                state.SkipWithError("curl failed");
                return;
            }
        }
        // The peak never falls, so the later difference is what the download added above all
        // earlier use. The server's static chunk was already allocated during curl's run and does
        // not count.
        const long rssBefore = PeakRssKiB();
        CBlockingPeerServer server(ServeBody);
        CHttpDownloadDlg download;
        download.SetURL(QStringLiteral("http://127.0.0.1:%1/body").arg(server.Port()));
        download.SetFileToDownloadInto(folder.filePath(QStringLiteral("ours.bin")));
        download.SetLimits(int64_t(BODY_BYTES) * 2, 600000);
        QElapsedTimer timer;
        timer.start();
        const bool done = download.DoModal();
        const double oursSeconds = double(timer.nsecsElapsed()) / 1e9;
        // The file's size is checked too, so a truncated body cannot pass as a fast download.
        if (!done || QFile(folder.filePath(QStringLiteral("ours.bin"))).size() != qint64(BODY_BYTES))
        {
            state.SkipWithError(download.GetError().toStdString().c_str());
            return;
        }
        state.counters["ours_MB_s"] = double(BODY_BYTES) / 1e6 / oursSeconds;
        state.counters["curl_MB_s"] = double(BODY_BYTES) / 1e6 / curlSeconds;
        // Above 1 means this download was faster than curl: 0.2 s for curl against 0.25 s here
        // gives 0.8.
        state.counters["ratio"] = curlSeconds / oursSeconds;
        state.counters["peak_growth_MiB"] = double(PeakRssKiB() - rssBefore) / 1024.0;
    }
}
} // namespace

// Real time is used because much of the work runs on the server thread and in curl's process,
// outside this thread's CPU time.
BENCHMARK(BM_HttpDownloadAgainstCurl)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
