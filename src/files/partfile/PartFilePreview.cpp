/*
 * Decides whether an unfinished download can be previewed, starts the preview or a frame grab, and
 * gathers the ratings and comments of its sources. CanPreview and StartPreview both turn to the
 * configured preview applications first and fall back to built-in rules for archives and videos. A
 * job that copies or grabs from the data file sets dataFileInUse, which bars a second one until
 * PreviewCopyFinished or ReopenAfterFrameGrab clears it. A frame grab also closes the data file
 * and keeps its lock until the file is open again.
 */
#include "files/partfile/PartFile.h"

#include "core/fs/FileTypes.h"
#include "core/log/Log.h"
#include "core/settings/CommentFilter.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "core/text/ErrorText.h"
#include "files/partfile/DownloadServices.h"
#include "peers/client/UpDownClient.h"
#include "platform/Volume.h"
#include "platform/shell/ShellOpen.h"
#include "services/FrameGrabThread.h"
#include "services/PreviewApps.h"
#include "services/PreviewThread.h"
#include "services/archive/ArchiveRepair.h"

#include <QFileInfo>

#include <chrono>
#include <cerrno>

namespace
{
constexpr uint32_t STRING_REOPEN_FAILED = 1105;
constexpr uint64_t MIN_ARCHIVE_SIZE = 1024;
// Used when the disk space check is off or its minimum is 0.
constexpr uint64_t DEFAULT_FREE_SPACE_RESERVE = 20971520;
constexpr uint64_t ARCHIVE_PREVIEW_EXTRA = 16384;
// How far free space may fall short of the file size when a video is copied for preview.
constexpr uint64_t VIDEO_COPY_SPACE_ALLOWANCE = 100000000;
constexpr uint64_t SMALL_BLOCK_MPEG_BYTES = 16384;
constexpr uint64_t SMALL_BLOCK_HEAD_BYTES = 262144;
constexpr auto FILE_LOCK_WAIT = std::chrono::milliseconds(100);

// Content detection reads the bytes that are on disk already.
class CPartFileContent final : public CContentTypeSource
{
public:
    explicit CPartFileContent(const CPartFile& download) : file(download) {}
    QString GetFilePath() const override { return file.GetFilePath(); }
    QString GetFileName() const override { return file.GetFileName(); }
    uint64_t GetFileSize() const override { return file.GetFileSize(); }
    bool IsPartFile() const override { return file.IsPartFile(); }
    bool IsComplete(uint64_t start, uint64_t end) const override
    {
        // A finished file has no gaps to look up, so any range of it counts as present.
        return !file.IsPartFile() || file.IsRangeComplete(start, end);
    }

private:
    // Only borrowed: the adapter must not outlive the download, which holds for the local one in
    // GetContentType.
    const CPartFile& file;
};

bool IsReadyOrPaused(PartFileStatus status)
{
    return status == StatusReady || status == StatusPaused;
}
} // namespace

bool CPartFile::IsRangeComplete(uint64_t start, uint64_t end) const
{
    return ranges.IsRangeComplete(start, end);
}

int CPartFile::GetContentType(bool allowExtension) const
{
    CPartFileContent content(*this);
    return GetFileTypeByContent(content, allowExtension);
}

bool CPartFile::IsArchiveFile(bool byContent) const
{
    // By name the extension decides; by content only ZIP, RAR and ACE count, so another archive
    // type can pass the first test and fail the second.
    if (!byContent)
        return GetFileTypeIdFromName(GetFileName()) == ED2KFT_ARCHIVE;
    const int type = GetContentType();
    return type == CONTENT_ZIP || type == CONTENT_RAR || type == CONTENT_ACE;
}

bool CPartFile::IsPreviewableKind() const
{
    return IsArchiveFile(true) || IsMovie();
}

// The rules run from special to general: a configured application, an archive, a video copied
// first, a video played in place, and last the small-block rules. The first group that applies
// gives the final answer, so their order matters.
bool CPartFile::CanPreview() const
{
    // Only NO_APPLICATION falls through to the built-in rules; an application that is not ready
    // yet means no preview.
    if (CPreviewApps* apps = DownloadServices().previewApps)
        if (const CPreviewApps::EReadiness readiness = apps->CanPreview(*this);
            readiness != CPreviewApps::NO_APPLICATION)
            return readiness == CPreviewApps::READY;
    const PartFileStatus current = GetStatus();
    const uint64_t size = GetFileSize();
    const uint64_t freeSpace = GetFreeDiskSpace(GetTempFolder());
    if (IsArchiveFile(true))
    {
        if (current == StatusComplete || current == StatusCompleting)
            return false;
        if (size < MIN_ARCHIVE_SIZE || completedSize < MIN_ARCHIVE_SIZE || archiveRecoveryRunning)
            return false;
        const uint64_t minFree = thePrefs.GetInt(EPref::MinFreeDiskSpace);
        const uint64_t reserve =
            thePrefs.GetBool(EPref::CheckDiskspace) && minFree != 0 ? minFree : DEFAULT_FREE_SPACE_RESERVE;
        // Copying first takes room for twice the whole file, otherwise only the completed bytes
        // count. With a reserve of 20 MB, a 700 MB archive with 100 MB done needs 1420 MB when
        // copied, else 120 MB plus 16 KB.
        const uint64_t needed = thePrefs.GetBool(EPref::PreviewCopiedArchives)
                                    ? reserve + size * 2
                                    : reserve + completedSize + ARCHIVE_PREVIEW_EXTRA;
        return freeSpace >= needed;
    }
    // The copy needs both ends of the video, the first part and the last, and nearly its full size
    // in free space: a file of 700,000,000 bytes passes with 600,000,000 free.
    if (thePrefs.GetBool(EPref::VideoPreviewBackupped))
        return IsReadyOrPaused(current) && !dataFileInUse && GetPartCount() >= 5 && IsMovie() &&
               freeSpace + VIDEO_COPY_SPACE_ALLOWANCE >= size && IsRangeComplete(0, ED2K_PART_SIZE - 1) &&
               IsRangeComplete(ranges.PartStart(GetPartCount() - 1), size - 1);

    const int smallBlocks = thePrefs.GetInt(EPref::PreviewSmallBlocks);
    // Only the base name of the player's path is compared, so "VLC.exe" in any folder matches. It
    // opens the small-block rules even when that setting is 0.
    const bool vlc =
        QFileInfo(thePrefs.GetText(EPref::VideoPlayer)).baseName().compare(QLatin1String("vlc"), Qt::CaseInsensitive) ==
        0;
    if (!vlc && smallBlocks == 0)
        return IsReadyOrPaused(current) && !dataFileInUse && GetPartCount() > 1 && IsMovie() &&
               IsRangeComplete(0, ED2K_PART_SIZE - 1);

    if (dataFileInUse)
        return false;
    // Wider than IsReadyOrPaused: an empty download or one short of disk space may be previewed
    // here too.
    if (current != StatusReady && current != StatusEmpty && current != StatusInsufficientSpace &&
        current != StatusPaused)
        return false;
    // At 0 or 1 the name or the type tag must say audio, video or, by name alone, CD image; from 2
    // on any kind of file goes on to the size tests.
    if (smallBlocks <= 1)
    {
        const int type = GetFileTypeIdFromName(GetFileName());
        const bool mediaByName = type == ED2KFT_AUDIO || type == ED2KFT_VIDEO || type == ED2KFT_CDIMAGE;
        const QString typeTag = GetStringTag(FT_FILETYPE);
        if (!mediaByName && typeTag != QLatin1String("Audio") && typeTag != QLatin1String("Video"))
            return false;
    }
    const QString extension = QFileInfo(GetFileName()).suffix().toLower();
    static const QStringList mpegExtensions{"mpg", "mpeg", "mpe", "mp3", "mp2", "mpa"};
    // For these extensions the completed bytes may lie anywhere in the file.
    if (mpegExtensions.contains(extension))
        return completedSize >= SMALL_BLOCK_MPEG_BYTES;
    // Below 2 the head itself must be there. The end is inclusive, so this asks for 262,145 bytes,
    // or the whole file if it is shorter.
    if (smallBlocks < 2)
        return IsRangeComplete(0, SMALL_BLOCK_HEAD_BYTES);
    return completedSize >= SMALL_BLOCK_HEAD_BYTES;
}

bool CPartFile::StartPreview()
{
    // An application found here is started without asking CanPreview.
    if (CPreviewApps* apps = DownloadServices().previewApps; apps && apps->GetPreviewApp(*this) >= 0)
        return apps->Preview(*this);
    if (!CanPreview())
        return false;
    // An archive is previewed as the archive rebuilt from its complete members.
    if (IsArchiveFile(true))
        return CArchiveRepair::Recover(*this, thePrefs.GetBool(EPref::PreviewCopiedArchives));
    const QString player = thePrefs.GetText(EPref::VideoPlayer);
    const QString arguments = thePrefs.GetText(EPref::VideoPlayerArgs);
    if (!thePrefs.GetBool(EPref::VideoPreviewBackupped))
    {
        // The player reads the data file itself; what is still buffered has to reach it first.
        WriteBufferedData(true);
        // Results up to 32 count as failure.
        return CPreviewThread::RunPlayer(player, arguments, GetFilePath(), false) > 32;
    }
    if (!ConfirmOpenDrmFile(GetFileName(), GetFilePath()))
        return false;
    // The copy reads the data file: the disk worker is done with it first.
    receiving.FinishDiskWork();
    // Set before the thread starts, so no second copy or frame grab can begin; PreviewCopyFinished
    // takes it back.
    dataFileInUse = true;
    CPreviewThread::Start(*this, player, arguments);
    return true;
}

void CPartFile::PreviewCopyFinished()
{
    dataFileInUse = false;
}

// True means the grab is running with the data file closed, its lock held and dataFileInUse set;
// OnImageGrabbed undoes all three. Each false return of the part file's own path leaves them as
// they were.
bool CPartFile::StartFrameGrab(uint8_t frameCount, double startSeconds, bool reduceColors, uint16_t maxWidth,
                               IUploadClient* requester)
{
    if (!IsPartFile())
        return CKnownFile::StartFrameGrab(frameCount, startSeconds, reduceColors, maxWidth, requester);
    // The frames come from the start of the video: the whole first part has to be on disk, not just buffered.
    if (!IsReadyOrPaused(GetStatus()) || dataFileInUse || GetPartCount() < 2 || !IsRangeComplete(0, ED2K_PART_SIZE - 1))
        return false;
    if (!IsMovie())
        return false;
    // Gives up after 100 ms instead of blocking the caller for as long as another holder keeps the
    // lock.
    if (!completion.GetFileLock().try_lock_for(FILE_LOCK_WAIT))
        return false;
    // Outstanding disk work needs the open file, so it has to end before the close below.
    receiving.FinishDiskWork();
    dataFileInUse = true;
    if (receiving.Writer().Close() != 0)
    {
        dataFileInUse = false;
        completion.GetFileLock().unlock();
        return false;
    }
    CFrameGrabThread::Start(*this, GetFilePath(), frameCount, startSeconds, reduceColors, maxWidth, requester);
    return true;
}

// Second half of StartFrameGrab. The flag and the lock are released even when the file can't be
// opened again; the download is then put in error and stopped.
void CPartFile::ReopenAfterFrameGrab()
{
    if (!receiving.Writer().OpenExisting(GetFilePath()))
    {
        WriteLogError(FormatPrintf(LoadResourceString(STRING_REOPEN_FAILED), GetFilePath(), GetFileName()) +
                      QStringLiteral(" ") + GetSystemErrorMessage(errno));
        status = StatusError;
        StopFile(false, true);
    }
    dataFileInUse = false;
    completion.GetFileLock().unlock();
}

void CPartFile::OnImageGrabbed(const std::vector<QImage>& frames, IUploadClient* requester)
{
    // A finished file had nothing closed or locked for the grab, so only a part file in use is
    // reopened.
    if (IsPartFile() && dataFileInUse)
        ReopenAfterFrameGrab();
    CKnownFile::OnImageGrabbed(frames, requester);
}

void CPartFile::UpdateRatingCommentAvailability(bool forceRedraw)
{
    bool sourceComment = false;
    uint32_t ratingSum = 0;
    uint32_t ratingCount = 0;
    for (const CUpDownClient* source : srcList)
    {
        if (!source->GetFileComment().isEmpty())
            sourceComment = true;
        // A rating of 0 means not rated and stays out of the average: ratings 0, 4 and 5 give sum
        // 9 and count 2.
        if (source->GetFileRating() > 0)
        {
            ratingSum += source->GetFileRating();
            ++ratingCount;
        }
    }
    // The store call comes first so that it runs even when a redraw is forced.
    if (StoreRatingAndComment(sourceComment, ratingSum, ratingCount) || forceRedraw)
        RefreshListRow(true);
}

void CPartFile::ApplyCommentFilter()
{
    const QStringList words = CommentFilterWords();
    // The rating goes together with the filtered comment, so it no longer counts in the totals
    // worked out below.
    for (CUpDownClient* source : srcList)
        if (HitsCommentFilter(source->GetFileComment(), words))
            source->SetFileCommentAndRating(QString(), 0);
    RefilterKadNotes();
    UpdateRatingCommentAvailability(false);
}
