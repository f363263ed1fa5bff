#include "files/partfile/PartFileDiskWork.h"

#include <QMetaObject>

#include <exception>

SDiskBatchResult SDiskBatchResult::Run(const CPartFileWriter& writer, const SDiskBatch& batch)
{
    SDiskBatchResult result;
    try
    {
        writer.WritePieces(batch.pieces, result.piecesWritten, batch.fileSize, batch.commitToDisk);
        for (const SDiskBatch::SPartCheck& check : batch.checks)
            result.verdicts.emplace_back(check.part, writer.PartHashEquals(check.partStart, check.expected));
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
                mainThreadContext.get(), [this, batchNumber] { Deliver(batchNumber); }, Qt::QueuedConnection);
        });
}

void CPartFileDiskWork::Deliver(uint64_t batchNumber)
{
    // The main thread may have waited for this batch already, and started the next one since.
    if (batchNumber != startedBatches || !worker.joinable())
        return;
    worker.join();
    // Both move out first: what the result is handed to may start the next batch.
    const Done handOver = std::move(done);
    done = nullptr;
    const SDiskBatchResult finished = std::move(result);
    handOver(finished);
}

void CPartFileDiskWork::Finish()
{
    Deliver(startedBatches);
}

void CPartFileDiskWork::Discard()
{
    if (worker.joinable())
        worker.join();
    done = nullptr;
}
