#pragma once

#include <QObject>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// A failure to read a shared file; its text is the system's message.
struct SReadError
{
    QString message;
};

enum class EDiskWait
{
    Wait,
    DoNotWait,
};

// Reads amount bytes from start; a read that reaches the end of the file goes on from its beginning. Without
// waiting, false tells that some of the bytes are not in memory and would have to come from the disk first.
// Throws SReadError when the file cannot be read.
bool ReadBlock(const QString& path, uint64_t start, uint32_t amount, uint8_t* out, EDiskWait wait);

// Brings blocks of shared files from the disk into memory on a thread of its own, so that packing on the main
// thread never waits for the disk. After each block it calls back on the thread that made it; a block that
// could not be read is left to the caller's next read, which meets the same error.
class CBlockFetcher final
{
public:
    explicit CBlockFetcher(std::function<void()> onFetched);
    ~CBlockFetcher();
    CBlockFetcher(const CBlockFetcher&) = delete;
    CBlockFetcher& operator=(const CBlockFetcher&) = delete;

    // A block already waiting to be fetched is not queued twice.
    void Fetch(const QString& path, uint64_t start, uint32_t amount);

private:
    struct SBlock
    {
        QString path;
        uint64_t start = 0;
        uint32_t amount = 0;
        bool operator==(const SBlock&) const = default;
    };

    void Run();

    std::function<void()> onFetched;
    // Lives on the creating thread: the callbacks are queued to it, and die with it.
    std::unique_ptr<QObject> context;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<SBlock> pending;
    bool stopping = false;
    std::thread thread;
};
