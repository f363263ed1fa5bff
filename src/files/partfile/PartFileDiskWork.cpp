#include "files/partfile/PartFileDiskWork.h"

#include "files/hashing/AICHHashTree.h"

#include <QMetaObject>

#include <algorithm>
#include <deque>
#include <exception>
#include <future>
#include <numeric>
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

// For each check, how many pieces of the batch have to be on disk before its part is whole there.
std::vector<size_t> PiecesBeforeEachCheck(const SDiskBatch& batch)
{
    std::vector<size_t> needed(batch.checks.size(), 0);
    for (size_t check = 0; check < batch.checks.size(); ++check)
    {
        const uint64_t partStart = batch.checks[check].partStart;
        const uint64_t partEnd = partStart + ED2K_PART_SIZE - 1;
        for (size_t piece = 0; piece < batch.pieces.size(); ++piece)
        {
            const CPartFileWriter::SPiece& written = batch.pieces[piece];
            if (written.offset <= partEnd && written.offset + written.length > partStart)
                needed[check] = piece + 1;
        }
    }
    return needed;
}
} // namespace

SDiskBatchResult SDiskBatchResult::Run(const CPartFileWriter& writer, const SDiskBatch& batch)
{
    SDiskBatchResult result;
    try
    {
        CPartChecks checks(writer, batch.fileSize);
        const std::vector<size_t> needed = PiecesBeforeEachCheck(batch);
        std::vector<size_t> order(batch.checks.size());
        std::iota(order.begin(), order.end(), size_t(0));
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return needed[a] < needed[b]; });
        const std::span<const CPartFileWriter::SPiece> pieces(batch.pieces);
        for (const size_t check : order)
        {
            writer.WritePieces(pieces.first(needed[check]), result.piecesWritten);
            checks.Start(batch.checks[check]);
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
