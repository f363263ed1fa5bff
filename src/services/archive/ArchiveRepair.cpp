/*
 * Rebuilds a partly downloaded archive on a detached thread and holds the helpers that the
 * format-specific scans share. Recover takes a snapshot of the download on the calling thread, and
 * RunRecovery works from that snapshot alone. PerformRecovery copies the filled ranges to a
 * temporary file at their original offsets, lets the scan for the archive type write the members
 * it can save, and deletes the output if that fails. The result travels back through a queued call
 * on the application object, where a weak token tells whether the download still exists.
 */
#include "services/archive/ArchiveRepair.h"

#include "core/fs/FileTypes.h"
#include "core/io/FileException.h"
#include "core/io/LittleEndian.h"
#include "core/log/Log.h"
#include "core/log/LogQueue.h"
#include "core/log/LogService.h"
#include "core/text/Formatting.h"
#include "core/text/Localisation.h"
#include "files/partfile/PartFile.h"
#include "platform/UniqueFd.h"
#include "services/archive/ArchiveInput.h"
#include "services/archive/ArchiveOutput.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace
{
constexpr uint32_t STRING_ONE_RECOVERED = 737;
constexpr uint32_t STRING_N_RECOVERED = 738;
constexpr uint32_t STRING_STARTED = 739;
constexpr uint32_t STRING_SUCCESSFUL = 740;
constexpr uint32_t STRING_FAILED = 741;
constexpr uint64_t BEYOND_32_BITS = 0x100000000ULL;
// Must hold at least the 4 bytes of a marker: ScanForMarker gives up on a candidate that is cut
// off at the very start of a block.
constexpr size_t MARKER_BLOCK = 51200;
constexpr size_t COPY_CHUNK = 1024 * 1024;
constexpr uint32_t PROGRESS_SCALE = 1000;
constexpr size_t MEMBER_COPY_CHUNK = 64 * 1024;

QString WithFileName(uint32_t textId, const QString& fileName)
{
    return LoadResourceString(textId) + QStringLiteral(" \"") + fileName + QLatin1Char('"');
}

// The empty result for other types makes PerformRecovery stop before it writes anything to disk.
QString ExtensionOf(int archiveType)
{
    switch (archiveType)
    {
    case CONTENT_ZIP:
        return QStringLiteral(".zip");
    case CONTENT_RAR:
        return QStringLiteral(".rar");
    case CONTENT_ACE:
        return QStringLiteral(".ace");
    default:
        return {};
    }
}

// Both ends are inclusive, hence the + 1: range 100 to 299 asks for 200 bytes. Reading and writing
// use the same offset, so positions stored inside the archive stay valid in the copy.
bool CopyRange(int from, int to, uint64_t start, uint64_t end, std::vector<char>& buffer)
{
    for (uint64_t offset = start; offset <= end;)
    {
        const size_t chunk = size_t(std::min<uint64_t>(buffer.size(), end - offset + 1));
        const ssize_t got = ::pread(from, buffer.data(), chunk, off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the file ends inside a range listed as filled; the copy fails then, too.
        if (got <= 0)
            return false;
        for (ssize_t done = 0; done < got;)
        {
            const ssize_t written = ::pwrite(to, buffer.data() + done, size_t(got - done), off_t(offset) + done);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            done += written;
        }
        offset += uint64_t(got);
    }
    return true;
}
} // namespace

const QByteArray CArchiveRepair::RECOVERY_COMMENT = QByteArrayLiteral("Recovered by Ovrix");

bool CArchiveRepair::Recover(CPartFile& file, bool openAfterwards)
{
    if (file.IsArchiveRecoveryRunning())
        return false;
    // Set before the thread exists, so that a second call returns early. A failed thread start
    // must clear it again, because no completion call will follow.
    file.SetArchiveRecoveryRunning(true);
    // The rebuilt archive opened last time goes now: the new one takes its name.
    file.RemoveArchivePreview();
    WriteLog(WithFileName(STRING_STARTED, file.GetFileName()));

    auto parameter = std::make_unique<SRecoveryParameter>();
    parameter->fileName = file.GetFileName();
    parameter->dataPath = file.GetFilePath();
    parameter->outputBase = file.GetTempFolder() + QLatin1Char('/') + file.GetFileNumberName();
    parameter->fileSize = file.GetFileSize();
    parameter->archiveType = file.GetContentType();
    parameter->openAfterwards = openAfterwards;
    file.GetFilledRanges(parameter->filledRanges);
    try
    {
        // The thread is detached and may outlive the download, so it gets the weak token and its
        // own parameter, never the CPartFile itself.
        std::thread(&CArchiveRepair::RunRecovery, std::move(parameter), file.GetCompletionToken()).detach();
    }
    catch (const std::system_error&)
    {
        file.SetArchiveRecoveryRunning(false);
        WriteLogErrorFlags(LogFlagStatusBar, WithFileName(STRING_FAILED, file.GetFileName()));
        return false;
    }
    return true;
}

void CArchiveRepair::RunRecovery(std::unique_ptr<SRecoveryParameter> parameter, std::weak_ptr<CPartFile*> token)
{
    QString output;
    const bool rebuilt = PerformRecovery(*parameter, output);
    if (!rebuilt)
        CLogService::Instance().Queue().QueueLogLineEx(LogFlagError | LogFlagStatusBar,
                                                       WithFileName(STRING_FAILED, parameter->fileName));
    // The download lives on the main thread, and may be gone by now.
    const bool open = rebuilt && parameter->openAfterwards;
    // Locking the token inside the queued call keeps the use of the download on the main thread.
    // An empty path reports a recovery with nothing to open. If the download has gone, nobody is
    // left to take over an archive meant for opening, so it is deleted here.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [token, output, open]
        {
            if (const auto held = token.lock())
                (*held)->OnArchiveRecoveryFinished(open ? output : QString());
            else if (open)
                QFile::remove(output);
        },
        Qt::QueuedConnection);
}

bool CArchiveRepair::PerformRecovery(const SRecoveryParameter& parameter, QString& outputPath)
{
    const std::vector<Gap_Struct>& filled = parameter.filledRanges;
    const QString extension = ExtensionOf(parameter.archiveType);
    if (filled.empty() || extension.isEmpty())
        return false;
    const QString tempPath = parameter.outputBase + QStringLiteral("-rec.tmp");
    if (!CopyFilledRanges(tempPath, parameter.dataPath, filled))
    {
        QFile::remove(tempPath);
        return false;
    }
    CArchiveInput input;
    const bool opened = input.Open(tempPath, &filled);
    // On POSIX systems an unlinked file stays readable through an open descriptor. Removing the
    // name now means that no later exit has to clean up the copy.
    QFile::remove(tempPath);
    if (!opened)
        return false;

    outputPath = parameter.outputBase + QStringLiteral("-rec") + extension;
    CArchiveOutput output;
    bool rebuilt = output.Create(outputPath);
    // The copy ends at the last filled byte, so equal lengths mean the end of the download has
    // arrived, where a ZIP keeps its central directory. With a file of 1000 bytes, a last range
    // ending at 999 gives a copy of 1000 and the directory is used.
    if (rebuilt && parameter.archiveType == CONTENT_ZIP)
        rebuilt = RecoverZip(input, &output, nullptr, filled, parameter.fileSize == input.GetLength());
    else if (rebuilt && parameter.archiveType == CONTENT_RAR)
        rebuilt = RecoverRar(input, &output, nullptr, filled);
    else if (rebuilt && parameter.archiveType == CONTENT_ACE)
        rebuilt = RecoverAce(input, &output, nullptr, filled);
    else
        rebuilt = false;
    const uint64_t outputLength = output.GetPosition();
    // Close comes first in the condition so that it also runs after a failed rebuild; a failing
    // close discards the archive as well.
    rebuilt = output.Close() && rebuilt;
    if (!rebuilt)
    {
        QFile::remove(outputPath);
        return false;
    }
    CLogQueue& log = CLogService::Instance().Queue();
    log.QueueLogLineEx(LogFlagSuccess, WithFileName(STRING_SUCCESSFUL, parameter.fileName));
    log.QueueDebugLogLine(false, "Archive recovery: Part file size: %s, temp. archive file size: %s (%.1f%%)",
                          FormatByteSize64(parameter.fileSize), FormatByteSize64(outputLength),
                          parameter.fileSize == 0 ? 0.0 : double(outputLength) * 100.0 / double(parameter.fileSize));
    return true;
}

bool CArchiveRepair::CopyFilledRanges(const QString& tempPath, const QString& dataPath,
                                      const std::vector<Gap_Struct>& filled)
{
    if (filled.empty())
        return false;
    CUniqueFd from(dataPath, O_RDONLY);
    // A copy left by an earlier run that was cut off is replaced, never written through.
    QFile::remove(tempPath);
    CUniqueFd to(tempPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW);
    // Gaps remain as holes that read as zeros: ranges 0 to 99 and 200 to 299 give a 300-byte file
    // with nothing written from 100 to 199.
    if (!from.IsValid() || !to.IsValid() || ::ftruncate(to.Get(), off_t(filled.back().end + 1)) != 0)
        return false;
    std::vector<char> buffer(COPY_CHUNK);
    for (const Gap_Struct& range : filled)
        if (!CopyRange(from.Get(), to.Get(), range.start, range.end, buffer))
            return false;
    // Closing can still report a write error, so its result decides whether the copy counts.
    return to.Close() == 0;
}

// A single range has to cover the whole span; neighbours are not joined. With 0 to 99 and 100 to
// 199 as separate ranges, 50 to 150 is not filled.
bool CArchiveRepair::IsFilled(const std::vector<Gap_Struct>& filled, uint64_t start, uint64_t end)
{
    // Offsets of the archive formats are 32-bit: a range reaching past them covers any end.
    return std::any_of(filled.begin(), filled.end(),
                       [&](const Gap_Struct& range)
                       {
                           return range.start < BEYOND_32_BITS && range.start <= start &&
                                  (range.end >= end || range.end >= BEYOND_32_BITS);
                       });
}

// Progress is in thousandths and is passed on only after a rise of at least 2: after 10, a value
// of 11 is dropped and 12 is reported. Without a context, as in a rebuild, nothing happens.
void CArchiveRepair::ReportProgress(ArchiveScanContext* context, uint64_t position)
{
    if (!context || !context->running)
        return;
    const uint32_t value = context->fileSize == 0 ? 0 : uint32_t(position * PROGRESS_SCALE / context->fileSize);
    if (value > context->lastProgress + 1)
    {
        context->lastProgress = value;
        if (context->progress)
            context->progress(value);
    }
}

// Leaves the input at the first byte of the marker on success. The whole marker must lie within
// limit bytes of the current position. False covers not found, end of data and a cancelled scan
// alike.
bool CArchiveRepair::ScanForMarker(CArchiveInput& input, ArchiveScanContext* context, uint32_t marker,
                                   uint64_t limit)
{
    // Markers are stored little-endian, so the low byte comes first: 0x04030201 is searched as 01
    // 02 03 04.
    const uint8_t first = uint8_t(marker);
    const uint64_t end = input.GetPosition() + limit;
    std::vector<unsigned char> block(MARKER_BLOCK);
    uint64_t position = input.GetPosition();
    while (position < end)
    {
        input.Seek(position);
        const size_t got = input.Read(block.data(), size_t(std::min<uint64_t>(block.size(), end - position)));
        if (got == 0)
            return false;
        size_t next = got;
        for (size_t i = 0; i < got; ++i)
        {
            if (block[i] != first)
                continue;
            // Cancelling is noticed only at bytes that could start a marker.
            if (context && !context->running)
                return false;
            ReportProgress(context, position + i);
            if (i + 4 > got)
            {
                // Cut by the block: the next block starts at the candidate, unless it already did.
                if (i == 0)
                    return false;
                // A candidate at index 51198 of a full block has 2 bytes left, so the next read
                // starts at that candidate and sees all 4.
                next = i;
                break;
            }
            if (LoadLittleEndian<uint32_t>(&block[i]) == marker)
            {
                input.Seek(position + i);
                return true;
            }
        }
        position += next;
    }
    return false;
}

void CArchiveRepair::CopyData(CArchiveInput& input, CArchiveOutput& output, uint64_t size)
{
    // A size of zero gives an empty buffer, which is fine as the loop is then skipped.
    std::vector<unsigned char> buffer(size_t(std::min<uint64_t>(MEMBER_COPY_CHUNK, size)));
    while (size > 0)
    {
        const size_t chunk = size_t(std::min<uint64_t>(buffer.size(), size));
        if (input.Read(buffer.data(), chunk) != chunk)
            throw CFileException(CFileException::endOfFile, 0, QString());
        output.Write(buffer.data(), chunk);
        size -= chunk;
    }
}

void CArchiveRepair::WriteMember(CArchiveOutput& output, const QByteArray& header, CArchiveInput& input,
                                 uint64_t dataOffset, uint64_t dataSize)
{
    // Taken before the header is written, so that cutting back removes the header along with any
    // partial data.
    const uint64_t start = output.GetPosition();
    try
    {
        output.Write(header.constData(), size_t(header.size()));
        input.Seek(dataOffset);
        CopyData(input, output, dataSize);
        // Flushing inside the try lets a late write error still undo this member.
        output.Flush();
    }
    catch (const std::exception&)
    {
        output.CutBack(start);
        // Passed on after the cut, leaving the caller to decide whether to go on with further
        // members.
        throw;
    }
}

// Zero uses the plural text, as does every count other than 1.
void CArchiveRepair::QueueRecoveredCount(uint32_t count)
{
    CLogService::Instance().Queue().QueueLogLine(
        false, count == 1 ? LoadResourceString(STRING_ONE_RECOVERED)
                          : FormatPrintf(LoadResourceString(STRING_N_RECOVERED), count));
}
