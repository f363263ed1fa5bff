#pragma once

#include "core/io/FileException.h"
#include "platform/UniqueFd.h"

#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

class CPartFileRanges;

// The settings the writing of received data follows.
struct SDataFileSettings
{
    uint64_t fileBufferSize = 0;            // flush when more than this is buffered
    uint32_t fileBufferTimeLimitMs = 60000; // or when this long has passed since the last flush
    bool allocateFullFile = false;
    bool checkDiskspace = false;
    uint64_t minFreeDiskSpace = 0;
    // Each batch is forced to the disk, not only handed to the page cache; for a download whose part.met is
    // committed to disk on every save, so that a power loss cannot leave part.met ahead of the data.
    bool commitToDisk = false;
    // Received data waits in memory for at most about this much. Beyond it the main thread waits for the batch on
    // its way, as it would if it wrote itself, so that a disk slower than the network holds the transfer back
    // instead of filling the memory.
    uint64_t maxBufferedBytes = 64ull * 1024 * 1024;

    static SDataFileSettings FromPreferences();
};

// The data file of a download: batched positioned writes of the buffered ranges, growth inline or on a worker
// thread, and the free-space checks before either. Main thread, except the allocation thread, which touches
// nothing but the file and its own fields, and the disk worker's writes and part checks.
class CPartFileWriter final
{
public:
    // Growth of a file that is not sparse by this much or more is done off the main thread.
    static constexpr uint64_t ALLOCATION_THREAD_MIN = 2097152;

    enum class EWriteResult
    {
        Nothing,    // no buffered data, or the allocation thread is still running
        Allocating, // the allocation thread was started; the data stays buffered
        Ready,      // the file is long enough: the buffered ranges may be written
    };

    struct SWriteOutcome
    {
        EWriteResult result = EWriteResult::Nothing;
        bool grew = false;
        bool diskChecked = false;
    };

    // Bytes to be written at an offset of the file; they stay where they are until written.
    struct SPiece
    {
        uint64_t offset = 0;
        const uint8_t* data = nullptr;
        uint64_t length = 0;
    };

    // Called on the main thread when the allocation thread ends, with its file error if it had one.
    using AllocationDone = std::function<void(const std::optional<CFileException>& error)>;

    CPartFileWriter();
    ~CPartFileWriter();
    CPartFileWriter(const CPartFileWriter&) = delete;
    CPartFileWriter& operator=(const CPartFileWriter&) = delete;

    // Opens the data file, creating it when it is missing; false with errno set when that failed.
    bool Open(const QString& path);
    // Opens only a data file that exists already, or only a new one.
    bool OpenExisting(const QString& path);
    bool CreateNew(const QString& path);
    // The result of close(): a late write error shows here.
    int Close();
    bool IsOpen() const { return fd.IsValid(); }
    const QString& GetFilePath() const { return path; }
    // Whether the open file is still the one its path names: false once it was deleted or replaced under us.
    bool IsStillAtItsPath() const;
    uint64_t GetLength() const;
    // A sparse data file grows only as it is written and is never allocated in advance.
    void SetSparse(bool value) { sparse = value; }
    bool IsSparse() const { return sparse; }

    bool IsAllocating() const { return allocating.load(); }
    uint64_t GetAllocationTarget() const { return allocationTarget; }
    void SetAllocationDone(AllocationDone callback) { allocationDone = std::move(callback); }
    // Stops a running allocation at its next step and waits for the thread.
    void CancelAllocation();

    // Before the buffered ranges are written: the free-space checks and the growth of the file, inline or (not
    // forced) on the allocation thread. Main thread; throws CFileException.
    SWriteOutcome PrepareWrite(const CPartFileRanges& ranges, bool force, const SDataFileSettings& settings,
                               const QString& tempFolder);
    // The pieces from index written on, in order; written counts those on the file, also when this throws
    // CFileException. Any thread, while the main thread leaves the file alone.
    void WritePieces(std::span<const SPiece> pieces, size_t& written) const;
    // After the pieces of a batch: the file is cut to fileSize when longer, and committed when asked.
    void FinishWrites(uint64_t fileSize, bool commitToDisk) const;
    // Whether the MD4 of the part from partStart, as far as the file and fileSize reach, is expected. Any thread,
    // as WritePieces, and several at once.
    bool PartHashEquals(uint64_t partStart, uint64_t fileSize, const std::array<uint8_t, 16>& expected) const;

    void Read(uint64_t offset, uint8_t* data, uint64_t length) const;
    // Cuts or extends the file to length bytes. Throws CFileException.
    void Truncate(uint64_t length) const;

private:
    void Grow(uint64_t target, const std::atomic<bool>* cancel) const;
    void WriteAt(uint64_t offset, const uint8_t* data, uint64_t length) const;
    bool OpenWith(const QString& filePath, int flags);
    void Sync() const;
    void StartAllocation(uint64_t target);
    void JoinFinishedAllocation();
    [[noreturn]] void Fail(CFileException::Cause cause, int osError) const;

    QString path;
    CUniqueFd fd;
    bool sparse = true;
    uint64_t allocationTarget = 0;
    std::atomic<bool> allocating{false};
    std::atomic<bool> cancelAllocation{false};
    std::thread allocationThread;
    AllocationDone allocationDone;
    // Queued calls from the allocation thread are delivered through this object; it dies with the writer.
    std::unique_ptr<QObject> mainThreadContext;
};
