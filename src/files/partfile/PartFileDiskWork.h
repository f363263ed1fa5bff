#pragma once

#include "core/io/FileException.h"
#include "files/partfile/PartFileWriter.h"

#include <QObject>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

// A batch of received data on its way to the data file: the pieces to write, then the parts to check that the
// batch completes.
struct SDiskBatch
{
    struct SPartCheck
    {
        uint16_t part = 0;
        uint64_t partStart = 0;
        std::array<uint8_t, 16> expected{};
    };

    std::vector<CPartFileWriter::SPiece> pieces;
    std::vector<SPartCheck> checks;
    uint64_t fileSize = 0;
    bool commitToDisk = false;
};

// What became of a batch. Each part is checked once its own pieces are written; verdicts come back only when every
// piece was written.
struct SDiskBatchResult
{
    size_t piecesWritten = 0;
    std::optional<CFileException> fileError;
    bool otherError = false;
    // Part and whether its hash matched.
    std::vector<std::pair<uint16_t, bool>> verdicts;

    static SDiskBatchResult Run(const CPartFileWriter& writer, const SDiskBatch& batch);
    std::optional<bool> VerdictOf(uint16_t part) const;
};

// Writes one batch at a time on its own thread, so that the main thread neither writes nor hashes. The result
// reaches the main thread by a queued call, or at once when the main thread waits for the batch. The pieces'
// bytes and the file must stay as they are until then.
class CPartFileDiskWork final
{
public:
    // waitedFor: the main thread waited for the batch and relies on none being in flight once it is handed over;
    // otherwise the result came by itself, and the next batch may start from here.
    using Done = std::function<void(const SDiskBatchResult&, bool waitedFor)>;

    CPartFileDiskWork();
    ~CPartFileDiskWork();
    CPartFileDiskWork(const CPartFileDiskWork&) = delete;
    CPartFileDiskWork& operator=(const CPartFileDiskWork&) = delete;

    void Start(const CPartFileWriter& writer, SDiskBatch batch, Done done);
    bool IsBusy() const { return worker.joinable(); }
    // Waits for the batch in flight and hands its result over now.
    void Finish();
    // Waits for the batch in flight and drops its result.
    void Discard();

private:
    void Deliver(uint64_t batchNumber, bool waitedFor);

    std::thread worker;
    SDiskBatchResult result;
    Done done;
    uint64_t startedBatches = 0;
    // Queued calls from the worker are delivered through this object; it dies with the disk work.
    std::unique_ptr<QObject> mainThreadContext;
};
