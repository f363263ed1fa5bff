#include "files/partfile/PartFileDiskWork.h"

#include "files/hashing/AICHHashTree.h"

#include <QMetaObject>

#include <algorithm>
#include <deque>
#include <exception>
#include <future>
#include <span>

namespace
{
// Each check reads back and hashes a whole part. They run beside the writes, each from the moment its part is on
// disk, so that a batch of a fast transfer, which completes dozens of parts, takes little longer than its writes.
constexpr size_t PART_CHECKS_AT_ONCE = 4;

class CPartChecks
{
public:
    CPartChecks(const CPartFileWriter& fileWriter, uint64_t size) : writer(fileWriter), fileSize(size) {}

    void Start(const SDiskBatch::SPartCheck& check)
    {
        if (running.size() >= PART_CHECKS_AT_ONCE)
            CollectOldest();
        running.push_back({check.part, std::async(std::launch::async, [this, check]
                                                  { return writer.PartHashEquals(check.partStart, fileSize,
                                                                                 check.expected); })});
    }

    // Waits for every check; rethrows what a check's reading threw.
    std::vector<std::pair<uint16_t, bool>> TakeVerdicts()
    {
        while (!running.empty())
            CollectOldest();
        return std::move(verdicts);
    }

private:
    void CollectOldest()
    {
        SRunning oldest = std::move(running.front());
        running.pop_front();
        verdicts.emplace_back(oldest.part, oldest.verdict.get());
    }

    struct SRunning
    {
        uint16_t part = 0;
        std::future<bool> verdict;
    };

    const CPartFileWriter& writer;
    const uint64_t fileSize;
    // Futures of std::async wait for their thread when they go, also when a write or a check throws.
    std::deque<SRunning> running;
    std::vector<std::pair<uint16_t, bool>> verdicts;
};

struct SCheckAfter
{
    size_t pieces = 0; // how many of the batch's pieces have to be on disk before the part is whole there
    const SDiskBatch::SPartCheck* check = nullptr;
};

// The batch's checks in the order their parts become whole as the pieces are written.
std::vector<SCheckAfter> ChecksInWritingOrder(const SDiskBatch& batch)
{
    std::vector<SCheckAfter> order;
    for (const SDiskBatch::SPartCheck& check : batch.checks)
    {
        const uint64_t partEnd = check.partStart + ED2K_PART_SIZE - 1;
        SCheckAfter after{0, &check};
        for (size_t piece = 0; piece < batch.pieces.size(); ++piece)
        {
            const CPartFileWriter::SPiece& written = batch.pieces[piece];
            if (written.offset <= partEnd && written.offset + written.length > check.partStart)
                after.pieces = piece + 1;
        }
        order.push_back(after);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const SCheckAfter& a, const SCheckAfter& b) { return a.pieces < b.pieces; });
    return order;
}
} // namespace

SDiskBatchResult SDiskBatchResult::Run(const CPartFileWriter& writer, const SDiskBatch& batch)
{
    SDiskBatchResult result;
    try
    {
        CPartChecks checks(writer, batch.fileSize);
        const std::span<const CPartFileWriter::SPiece> pieces(batch.pieces);
        for (const SCheckAfter& after : ChecksInWritingOrder(batch))
        {
            writer.WritePieces(pieces.first(after.pieces), result.piecesWritten);
            checks.Start(*after.check);
        }
        writer.WritePieces(pieces, result.piecesWritten);
        writer.FinishWrites(batch.fileSize, batch.commitToDisk);
        result.verdicts = checks.TakeVerdicts();
    }
    catch (const CFileException& error)
    {
        result.fileError = error;
    }
    catch (const std::exception&)
    {
        result.otherError = true;
    }
    return result;
}

std::optional<bool> SDiskBatchResult::VerdictOf(uint16_t part) const
{
    for (const auto& [checked, good] : verdicts)
        if (checked == part)
            return good;
    return std::nullopt;
}

CPartFileDiskWork::CPartFileDiskWork() : mainThreadContext(std::make_unique<QObject>()) {}

CPartFileDiskWork::~CPartFileDiskWork()
{
    Discard();
}

void CPartFileDiskWork::Start(const CPartFileWriter& writer, SDiskBatch batch, Done onDone)
{
    Finish();
    done = std::move(onDone);
    const uint64_t batchNumber = ++startedBatches;
    worker = std::thread(
        [this, &writer, batch = std::move(batch), batchNumber]
        {
            result = SDiskBatchResult::Run(writer, batch);
            QMetaObject::invokeMethod(
                mainThreadContext.get(), [this, batchNumber] { Deliver(batchNumber, false); }, Qt::QueuedConnection);
        });
}

void CPartFileDiskWork::Deliver(uint64_t batchNumber, bool waitedFor)
{
    // The main thread may have waited for this batch already, and started the next one since.
    if (batchNumber != startedBatches || !worker.joinable())
        return;
    worker.join();
    // Both move out first: what the result is handed to may start the next batch.
    const Done handOver = std::move(done);
    done = nullptr;
    const SDiskBatchResult finished = std::move(result);
    handOver(finished, waitedFor);
}

void CPartFileDiskWork::Finish()
{
    Deliver(startedBatches, true);
}

void CPartFileDiskWork::Discard()
{
    if (worker.joinable())
        worker.join();
    done = nullptr;
}
