/*
 * Measures hashing throughput for the program's MD4 and SHA-1 classes, for the portable SHA-1
 * compression alone, and for OpenSSL's digests as a yardstick. The benchmarks read one shared 64
 * MiB buffer of pseudo-random bytes, so their byte rates can be compared. The class and OpenSSL
 * runs take it through FeedBuffer in 16 KiB chunks and finish a digest per pass, while the
 * portable run compresses it in a single call.
 */
#include "core/crypto/MD4.h"
#include "core/crypto/SHA.h"
#include "core/crypto/SHA1Compress.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace
{
// Must stay a multiple of CHUNK_SIZE, because FeedBuffer passes full chunks without checking for a
// shorter last one; now it makes 4096 of them.
constexpr size_t BUFFER_SIZE = 64 * 1024 * 1024;
// Hashing reads files in chunks of this size.
constexpr size_t CHUNK_SIZE = 16 * 1024;

// Filled on the first call and kept for the process; the fixed seed gives the same bytes in every
// run.
const std::vector<uint8_t>& Buffer()
{
    static const std::vector<uint8_t> buffer = []
    {
        std::vector<uint8_t> bytes(BUFFER_SIZE);
        std::mt19937 generator(1);
        for (uint8_t& byte : bytes)
            byte = static_cast<uint8_t>(generator());
        return bytes;
    }();
    return buffer;
}

// Feeds the buffer in chunks, as file hashing does.
template <typename AddFn> void FeedBuffer(AddFn&& add)
{
    const std::vector<uint8_t>& buffer = Buffer();
    for (size_t offset = 0; offset < buffer.size(); offset += CHUNK_SIZE)
        add(buffer.data() + offset, CHUNK_SIZE);
}

void BM_MD4(benchmark::State& state)
{
    // Called ahead of the loop so that filling the buffer is not timed.
    Buffer();
    for (auto _ : state)
    {
        CMD4 md4;
        FeedBuffer([&](const uint8_t* data, size_t size) { md4.Add(data, size); });
        md4.Finish();
        // Using a byte of the result keeps the compiler from discarding the hashing as unused
        // work.
        benchmark::DoNotOptimize(md4.GetHash()[0]);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BUFFER_SIZE));
}
BENCHMARK(BM_MD4)->Unit(benchmark::kMillisecond);

void BM_SHA1(benchmark::State& state)
{
    Buffer();
    // Records which implementation ran, as the figure depends on the processor.
    state.SetLabel(CSHA::UsesShaExtensions() ? "SHA instructions" : "portable");
    for (auto _ : state)
    {
        CSHA sha;
        FeedBuffer([&](const uint8_t* data, size_t size) { sha.Add(data, size); });
        CAICHHash hash;
        sha.Finish(hash);
        benchmark::DoNotOptimize(hash.GetRawHash()[0]);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BUFFER_SIZE));
}
BENCHMARK(BM_SHA1)->Unit(benchmark::kMillisecond);

// The fallback for processors without SHA instructions.
void BM_SHA1Portable(benchmark::State& state)
{
    Buffer();
    for (auto _ : state)
    {
        // SHA-1's standard initial state, set anew each pass. No padding or length block follows,
        // so the result is not the buffer's digest; only the compression is timed.
        uint32_t words[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
        // The last argument counts 64-byte blocks: 67108864 / 64 = 1048576.
        SHA1Compress::Portable(words, Buffer().data(), BUFFER_SIZE / 64);
        benchmark::DoNotOptimize(words[0]);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BUFFER_SIZE));
}
BENCHMARK(BM_SHA1Portable)->Unit(benchmark::kMillisecond);

void BenchOpenssl(benchmark::State& state, const char* name)
{
    // MD4 lives in the legacy provider; loading it needs the default one loaded explicitly too.
    static OSSL_PROVIDER* const legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    // Both providers are static, so they are loaded once and stay loaded for the MD4 and SHA1 runs
    // alike.
    static OSSL_PROVIDER* const standard = OSSL_PROVIDER_load(nullptr, "default");
    benchmark::DoNotOptimize(legacy);
    benchmark::DoNotOptimize(standard);
    // Fetched once outside the loop, so the lookup is not timed; null means that no loaded
    // provider offers the digest.
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    if (md == nullptr)
    {
        state.SkipWithError("digest not available");
        return;
    }
    Buffer();
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    for (auto _ : state)
    {
        // Starts a new digest in the same context, which spares an allocation per pass.
        EVP_DigestInit_ex(context, md, nullptr);
        FeedBuffer([&](const uint8_t* data, size_t size) { EVP_DigestUpdate(context, data, size); });
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context, digest, &length);
        benchmark::DoNotOptimize(digest[0]);
    }
    EVP_MD_CTX_free(context);
    EVP_MD_free(md);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BUFFER_SIZE));
}
BENCHMARK_CAPTURE(BenchOpenssl, MD4, "MD4")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BenchOpenssl, SHA1, "SHA1")->Unit(benchmark::kMillisecond);
} // namespace
