/*
 * Reads blocks of files, either directly through ReadBlock or ahead of time on a worker thread.
 * Fetch queues a block, and Run reads it with waiting allowed and throws the bytes away, since the
 * aim is only to have the system keep them in memory for a later ReadBlock. The queue and the stop
 * flag are shared between the threads under one mutex, which is not held during the disk read.
 */
#include "peers/upload/BlockFetcher.h"

#include "core/text/ErrorText.h"
#include "platform/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace
{
// The bytes read, 0 at the end of the file, -1 when not waiting would have meant waiting for the disk.
ssize_t ReadAt(const CUniqueFd& file, uint8_t* out, size_t amount, uint64_t offset, EDiskWait wait)
{
    for (;;)
    {
        iovec span{out, amount};
        const ssize_t got =
            ::preadv2(file.Get(), &span, 1, off_t(offset), wait == EDiskWait::DoNotWait ? RWF_NOWAIT : 0);
        if (got >= 0)
            return got;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN && wait == EDiskWait::DoNotWait)
            return -1;
        // A file system that cannot tell whether the bytes are in memory is read the ordinary way.
        if (errno == EOPNOTSUPP && wait == EDiskWait::DoNotWait)
            return ReadAt(file, out, amount, offset, EDiskWait::Wait);
        throw SReadError{GetSystemErrorText(errno)};
    }
}
} // namespace

// On false or an exception, out may already be partly filled.
bool ReadBlock(const QString& path, uint64_t start, uint32_t amount, uint8_t* out, EDiskWait wait)
{
    const CUniqueFd file(path, O_RDONLY);
    if (!file.IsValid())
        throw SReadError{GetSystemErrorText(errno)};
    uint32_t done = 0;
    uint64_t offset = start;
    bool wrapped = false;
    while (done < amount)
    {
        const ssize_t got = ReadAt(file, out + done, amount - done, offset, wait);
        if (got < 0)
            return false;
        if (got == 0)
        {
            // Only one wrap is allowed, so an empty file ends here instead of looping. With 100
            // bytes, start 90 and amount 30, 10 bytes come from the end and 20 from the beginning;
            // amount 120 would throw.
            if (wrapped)
                throw SReadError{QStringLiteral("Unexpected end of file")};
            wrapped = true;
            offset = 0;
            continue;
        }
        done += uint32_t(got);
        offset += uint64_t(got);
    }
    return true;
}

CBlockFetcher::CBlockFetcher(std::function<void()> callback)
    : onFetched(std::move(callback)), context(std::make_unique<QObject>()), thread([this] { Run(); })
{
}

CBlockFetcher::~CBlockFetcher()
{
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.notify_one();
    // A read in progress is finished first, while blocks still queued are dropped.
    thread.join();
}

void CBlockFetcher::Fetch(const QString& path, uint64_t start, uint32_t amount)
{
    SBlock block{path, start, amount};
    {
        std::lock_guard lock(mutex);
        if (std::find(pending.begin(), pending.end(), block) != pending.end())
            return;
        pending.push_back(std::move(block));
    }
    wake.notify_one();
}

void CBlockFetcher::Run()
{
    std::vector<uint8_t> buffer;
    for (;;)
    {
        SBlock block;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [this] { return stopping || !pending.empty(); });
            if (stopping)
                return;
            // Copied, not moved out: the block stays at the front during the read so that Fetch
            // still finds it as a duplicate.
            block = pending.front();
        }
        buffer.resize(block.amount);
        try
        {
            ReadBlock(block.path, block.start, block.amount, buffer.data(), EDiskWait::Wait);
        }
        catch (const SReadError&)
        {
        }
        {
            std::lock_guard lock(mutex);
            pending.pop_front();
        }
        // Sent after a failed read too, and only once the block has left the queue, so the
        // callback can fetch the same block again.
        QMetaObject::invokeMethod(context.get(), [this] { onFetched(); }, Qt::QueuedConnection);
    }
}
