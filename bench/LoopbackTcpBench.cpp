#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
constexpr uint64_t TRANSFER_BYTES = 2ull << 30;
// 2 GiB is exactly 8,192 chunks of 256 KiB. Keep this a divisor of TRANSFER_BYTES: the writer
// offers a whole chunk each time and the reader's total must match exactly.
constexpr size_t CHUNK = 256 * 1024;

// The loopback's own TCP speed on this machine now: one connection, a plain writer thread and a plain reader, the
// yardstick the transfer benchmarks of the same run are set against.
void BM_LoopbackTcp(benchmark::State& state)
{
    for (auto _ : state)
    {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // Port 0 from the zeroed address lets the kernel pick a free port; getsockname writes it
        // back into address, which the writer copies.
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        {
            ::close(listener);
            state.SkipWithError("no loopback listener");
            break;
        }
        std::thread writer(
            [address]
            {
                const int out = ::socket(AF_INET, SOCK_STREAM, 0);
                if (::connect(out, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
                {
                    const std::vector<char> chunk(CHUNK, 'x');
                    for (uint64_t sent = 0; sent < TRANSFER_BYTES;)
                    {
                        const ssize_t written = ::send(out, chunk.data(), chunk.size(), 0);
                        if (written <= 0)
                            break;
                        sent += uint64_t(written);
                    }
                }
                ::close(out);
            });
        const int in = ::accept(listener, nullptr, nullptr);
        std::vector<char> buffer(CHUNK);
        uint64_t received = 0;
        const auto start = std::chrono::steady_clock::now();
        // got starts at 1 only to enter the loop, and a failed accept skips it. recv returns 0
        // once the writer has closed its socket, which ends the loop.
        for (ssize_t got = 1; got > 0 && in >= 0;)
        {
            got = ::recv(in, buffer.data(), buffer.size(), 0);
            received += got > 0 ? uint64_t(got) : 0;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        writer.join();
        ::close(in);
        ::close(listener);
        if (received != TRANSFER_BYTES)
            state.SkipWithError("the transfer broke off");
        state.SetIterationTime(seconds);
        state.counters["MB_per_s"] = double(received) / 1e6 / seconds;
    }
}
BENCHMARK(BM_LoopbackTcp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
} // namespace
