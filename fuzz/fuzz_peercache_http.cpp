// Reads what a provider's cache sends, as header lines split at line feeds: the first byte chooses the reader. A
// request of the cache over an uploader's connection must give a status, and a range inside the shared file only
// with 200; an answer to a downloader's block request must be refused with a text or start its body inside the
// block asked for.
#include "FuzzCheck.h"
#include "peers/peercache/PeerCacheRequest.h"
#include "peers/peercache/PeerCacheResponse.h"

#include <cstddef>
#include <cstdint>

namespace
{
constexpr uint64_t FILE_SIZE = 204800;
constexpr uint64_t FIRST = 1000;
constexpr uint64_t LAST = 1999;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    QList<QByteArray> lines = QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1)).split('\n');
    if (data[0] & 1)
    {
        const SPeerCacheRequest request = SPeerCacheRequest::Parse(
            lines, [](const SPeerCacheRequest::Hash& hash) -> std::optional<uint64_t> {
                return hash[0] & 1 ? std::optional<uint64_t>(FILE_SIZE) : std::nullopt;
            });
        const uint32_t status = request.status;
        Check(status == 200 || status == 400 || status == 404 || status == 411 || status == 416);
        if (status == 200)
            Check(request.start < request.end && request.end <= FILE_SIZE);
        return 0;
    }
    try
    {
        const SPeerCacheResponse response = SPeerCacheResponse::Check(lines, FILE_SIZE, FIRST, LAST);
        Check(response.dataStart >= FIRST && response.dataStart <= LAST);
    }
    catch (const QString& text)
    {
        Check(!text.isEmpty());
    }
    return 0;
}
