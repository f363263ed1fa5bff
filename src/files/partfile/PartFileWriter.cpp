/*
 * Owns the descriptor of a download's data file and does the reading, writing, growing and
 * checking on it. A flush runs in order: PrepareWrite checks the disk space and grows the file,
 * WritePieces stores the data, and FinishWrites trims the length and syncs on request. Large
 * growth moves to a thread of its own, and until it ends PrepareWrite gives no go-ahead. Failures
 * of the file operations are thrown as CFileException with the path, while the open methods return
 * false.
 */
#include "files/partfile/PartFileWriter.h"

#include "core/crypto/MD4.h"
#include "core/text/Formatting.h"
#include "core/log/Log.h"
#include "core/log/LogService.h"
#include "files/hashing/AICHHashTree.h"
#include "files/partfile/PartFileRanges.h"
#include "platform/Volume.h"
#include "core/settings/PreferenceStore.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Space is taken in steps, so that a cancelled allocation stops soon.
constexpr uint64_t ALLOCATION_STEP = 64ull * 1024 * 1024;
// How much of a part is read and hashed at a time when it is checked.
constexpr uint64_t PART_CHECK_PIECE = 1024 * 1024;

// Takes errno or the direct result of posix_fallocate. An exhausted quota and a file too large for
// the file system count as a full disk, and unlisted errors become hardIO.
CFileException::Cause CauseOf(int error)
{
    switch (error)
    {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return CFileException::diskFull;
    case EACCES:
    case EPERM:
    case EROFS:
        return CFileException::accessDenied;
    case ENOENT:
        return CFileException::fileNotFound;
    default:
        return CFileException::hardIO;
    }
}

} // namespace

SDataFileSettings SDataFileSettings::FromPreferences()
{
    SDataFileSettings settings;
    settings.fileBufferSize = static_cast<uint64_t>(CPreferenceStore::GetInt(EPref::FileBufferSize));
    settings.fileBufferTimeLimitMs = CPreferenceStore::GetFileBufferTimeLimit();
    settings.allocateFullFile = CPreferenceStore::GetInt(EPref::AllocateFullFile) != 0;
    settings.checkDiskspace = CPreferenceStore::GetInt(EPref::CheckDiskspace) != 0;
    settings.minFreeDiskSpace = static_cast<uint64_t>(CPreferenceStore::GetInt(EPref::MinFreeDiskSpace));
    return settings;
}

// This object receives the call that the allocation thread queues. It belongs to the thread that
// builds the writer, so the call runs there, and destroying it drops calls still waiting.
CPartFileWriter::CPartFileWriter() : mainThreadContext(std::make_unique<QObject>()) {}

CPartFileWriter::~CPartFileWriter()
{
    // The thread uses the descriptor and this object, so it has to end first; destroying a
    // std::thread that is still joinable would also end the program.
    CancelAllocation();
    Close();
}

bool CPartFileWriter::OpenWith(const QString& filePath, int flags)
{
    // The path is replaced even if opening fails, so it names the file last tried. O_CLOEXEC keeps
    // the descriptor out of programs started from here.
    Close();
    path = filePath;
    fd.Reset(::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC | flags, 0644));
    return fd.IsValid();
}

bool CPartFileWriter::Open(const QString& filePath)
{
    return OpenWith(filePath, O_CREAT);
}

bool CPartFileWriter::OpenExisting(const QString& filePath)
{
    // Without O_CREAT a missing file is a failure and no empty one appears in its place.
    return OpenWith(filePath, 0);
}

bool CPartFileWriter::CreateNew(const QString& filePath)
{
    // O_EXCL makes the call fail if the name exists, with no gap between test and creation.
    return OpenWith(filePath, O_CREAT | O_EXCL);
}

int CPartFileWriter::Close()
{
    return fd.Close();
}

bool CPartFileWriter::IsStillAtItsPath() const
{
    struct stat open
    {
    };
    struct stat named
    {
    };
    if (!fd.IsValid() || ::fstat(fd.Get(), &open) != 0 || ::stat(QFile::encodeName(path).constData(), &named) != 0)
        return false;
    // Device and inode together identify a file, so a file that was moved away and replaced under
    // the same name is noticed.
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

uint64_t CPartFileWriter::GetLength() const
{
    struct stat info
    {
    };
    // A closed file also reads as length 0, so callers can't tell it from an empty one here.
    if (!fd.IsValid() || ::fstat(fd.Get(), &info) != 0)
        return 0;
    return static_cast<uint64_t>(info.st_size);
}

void CPartFileWriter::Fail(CFileException::Cause cause, int osError) const
{
    throw CFileException(cause, osError, path);
}

// Writes the whole range or throws. The system may take less than asked: if 4096 of 10000 bytes go
// out, the loop continues 4096 further on with 5904 left. An interrupted call is simply repeated.
void CPartFileWriter::WriteAt(uint64_t offset, const uint8_t* data, uint64_t length) const
{
    while (length > 0)
    {
        const ssize_t written = ::pwrite(fd.Get(), data, length, static_cast<off_t>(offset));
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            Fail(CauseOf(errno), errno);
        }
        data += written;
        offset += static_cast<uint64_t>(written);
        length -= static_cast<uint64_t>(written);
    }
}

void CPartFileWriter::Read(uint64_t offset, uint8_t* data, uint64_t length) const
{
    while (length > 0)
    {
        const ssize_t got = ::pread(fd.Get(), data, length, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            Fail(CauseOf(errno), errno);
        // The range reaches past the end of the file. This throws, so a caller never gets a partly
        // filled buffer as a success.
        if (got == 0)
            Fail(CFileException::endOfFile, 0);
        data += got;
        offset += static_cast<uint64_t>(got);
        length -= static_cast<uint64_t>(got);
    }
}

void CPartFileWriter::Truncate(uint64_t length) const
{
    if (::ftruncate(fd.Get(), static_cast<off_t>(length)) != 0)
        Fail(CauseOf(errno), errno);
}

void CPartFileWriter::Sync() const
{
    if (::fdatasync(fd.Get()) != 0)
        Fail(CauseOf(errno), errno);
}

// Extends the file to the target and never shrinks it. From 100 MiB to 200 MiB it takes steps of
// 64 and 36 MiB. After a cancel the finished steps remain, and a later call goes on from the new
// length.
void CPartFileWriter::Grow(uint64_t target, const std::atomic<bool>* cancel) const
{
    // Real allocation, so that a full disk shows here and not in the middle of a later write.
    uint64_t position = GetLength();
    while (position < target)
    {
        if (cancel && cancel->load())
            return;
        const uint64_t step = std::min(ALLOCATION_STEP, target - position);
        // This function returns the error number and doesn't set errno, so the result itself is
        // passed on below.
        const int error = ::posix_fallocate(fd.Get(), static_cast<off_t>(position), static_cast<off_t>(step));
        // Where the file system can't allocate, only the length is set. No space is reserved then,
        // and a later write can still meet a full disk.
        if (error == EOPNOTSUPP || error == ENOSYS)
        {
            Truncate(target);
            return;
        }
        if (error != 0)
            Fail(CauseOf(error), error);
        position += step;
    }
}

void CPartFileWriter::StartAllocation(uint64_t target)
{
    allocationTarget = target;
    // Set before the thread starts, so that PrepareWrite holds back at once. An earlier thread
    // must be joined by now, as assigning over a joinable std::thread ends the program.
    allocating = true;
    cancelAllocation = false;
    // The thread gets its own copy of the name and doesn't read the member while another thread
    // may change it.
    const QString name = path;
    allocationThread = std::thread(
        [this, target, name]
        {
            CLogService::Instance().Write(LogFlagDebug, DefaultDebugLogLevel,
                                          FormatPrintf("ALLOC:Start (%s) (%s)", name, FormatByteSize64(target)));
            std::optional<CFileException> error;
            try
            {
                // The space is taken once fallocate returns. A sync here would write back every dirty page of
                // the file first, and received data waits in memory for as long as the allocation runs.
                Grow(target, &cancelAllocation);
                CLogService::Instance().Write(LogFlagDebug, DefaultDebugLogLevel, FormatPrintf("ALLOC:End (%s)", name));
            }
            catch (const CFileException& e)
            {
                // An exception that leaves a thread ends the program, so it is carried to the
                // callback as a value.
                error = e;
            }
            // Must be cleared before the call is queued, because JoinFinishedAllocation joins only
            // when it is false.
            allocating = false;
            QMetaObject::invokeMethod(
                mainThreadContext.get(),
                [this, error]
                {
                    JoinFinishedAllocation();
                    if (allocationDone)
                        allocationDone(error);
                },
                Qt::QueuedConnection);
        });
}

void CPartFileWriter::JoinFinishedAllocation()
{
    if (!allocating && allocationThread.joinable())
        allocationThread.join();
}

// Waits for the thread, which looks at the flag between steps, so at most the allocation step in
// progress is finished first.
void CPartFileWriter::CancelAllocation()
{
    cancelAllocation = true;
    if (allocationThread.joinable())
        allocationThread.join();
    allocating = false;
}

CPartFileWriter::SWriteOutcome CPartFileWriter::PrepareWrite(const CPartFileRanges& ranges, bool force,
                                                             const SDataFileSettings& settings,
                                                             const QString& tempFolder)
{
    SWriteOutcome outcome;
    const std::deque<PartFileBufferedData>& buffered = ranges.BufferedData();
    // Nothing is written during an allocation; the data stays buffered for a later call.
    if (buffered.empty() || allocating)
        return outcome;
    JoinFinishedAllocation();
    // A target left over from a finished background allocation means the file has grown since the
    // last call, which is reported once.
    if (allocationTarget != 0)
    {
        allocationTarget = 0;
        outcome.grew = true;
    }

    uint64_t freeSpace = 0;
    outcome.diskChecked = settings.checkDiskspace && settings.minFreeDiskSpace > 0;
    if (outcome.diskChecked)
    {
        freeSpace = GetFreeDiskSpace(tempFolder);
        // A sparse file takes space only for the data written, so the buffered bytes are what
        // counts. Reaching the limit exactly already fails.
        if (sparse && settings.minFreeDiskSpace + ranges.GetBufferedBytes() >= freeSpace)
            Fail(CFileException::diskFull, ENOSPC);
    }

    const uint64_t length = GetLength();
    // The end is inclusive and only the last entry is looked at, so the buffer must be in order of
    // offset. With a length of 1000, an end of 999 fits, while 1000 needs a target of 1001.
    const uint64_t lastEnd = buffered.back().end;
    if (lastEnd >= length)
    {
        const uint64_t target = settings.allocateFullFile ? ranges.GetFileSize() : lastEnd + 1;
        const uint64_t needed = target > length ? target - length : 0;
        if (!sparse && outcome.diskChecked && settings.minFreeDiskSpace + needed >= freeSpace)
            Fail(CFileException::diskFull, ENOSPC);
        // A forced write can't wait for a later call, so it grows the file on the calling thread
        // however much is needed.
        if (!force && !sparse && needed >= ALLOCATION_THREAD_MIN)
        {
            StartAllocation(target);
            outcome.result = EWriteResult::Allocating;
            return outcome;
        }
        outcome.grew = true;
        // A sparse file is left to grow through the writes themselves.
        if (!sparse)
            Grow(target, nullptr);
    }
    outcome.result = EWriteResult::Ready;
    return outcome;
}

// The caller keeps the count in written, which stays valid if a write throws: when the third of
// five pieces fails it is 2, and a repeated call starts with that piece.
void CPartFileWriter::WritePieces(std::span<const SPiece> pieces, size_t& written) const
{
    // One write per piece. Longer writes would have the page cache take large folios for them, and getting those
    // costs the writing thread more than the copy itself.
    for (; written < pieces.size(); ++written)
        WriteAt(pieces[written].offset, pieces[written].data, pieces[written].length);
}

void CPartFileWriter::FinishWrites(uint64_t fileSize, bool commitToDisk) const
{
    // Allocation or writes may have gone beyond the file size; the surplus is cut before the sync
    // so that the final length is covered too.
    if (GetLength() > fileSize)
        Truncate(fileSize);
    // Written bytes are in the page cache and survive a crash of this process; only a power loss needs the sync.
    if (commitToDisk)
        Sync();
}

// Compares the MD4 of what is present of a part with the expected hash. A part cut short by the
// end of the file is hashed at its shorter length. A read error throws, so false means a different
// hash.
bool CPartFileWriter::PartHashEquals(uint64_t partStart, uint64_t fileSize,
                                     const std::array<uint8_t, 16>& expected) const
{
    // A piece at a time through one small buffer: each piece is still in the cache when it is hashed, and no
    // part-sized buffer is cleared and filled for every check.
    const uint64_t fileLength = std::min(GetLength(), fileSize);
    // The first test keeps the unsigned subtraction from wrapping when the part starts at or
    // beyond the end; nothing is read then, and the hash is that of empty input.
    const uint64_t length = fileLength <= partStart ? 0 : std::min(ED2K_PART_SIZE, fileLength - partStart);
    const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(size_t(std::min(length, PART_CHECK_PIECE)));
    CMD4 md4;
    for (uint64_t done = 0; done < length;)
    {
        // A length of 2.5 MiB is read as pieces of 1, 1 and 0.5 MiB, so the last one never runs
        // past the part.
        const uint64_t piece = std::min(length - done, PART_CHECK_PIECE);
        Read(partStart + done, buffer.get(), piece);
        md4.Add(buffer.get(), size_t(piece));
        done += piece;
    }
    md4.Finish();
    return std::memcmp(md4.GetHash(), expected.data(), expected.size()) == 0;
}
