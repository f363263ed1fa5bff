/*
 * Turns the stored state of a download into what the user sees: status text, sort rank, time left,
 * progress bars, category membership and the info text. The raw status and the pause and space
 * flags meet in GetStatus, whose result goes into GetStatusFigures and from there to the text, the
 * sort rank and the category filter. Bars and the progress string are built afresh from the gap
 * list and the requested blocks on each call. Changes of state or name go the other way: they are
 * stored first and then pushed to the download list.
 */
#include "files/partfile/PartFile.h"

#include "core/fs/FileTypes.h"
#include "core/text/Formatting.h"
#include "core/crypto/HashCoding.h"
#include "core/text/Localisation.h"
#include "core/registry/ServiceRegistry.h"
#include "core/text/Printf.h"
#include "core/text/TextHelpers.h"
#include "files/partfile/DownloadServices.h"
#include "files/partfile/PartFileDisplay.h"
#include "files/partfile/SpanBarCanvas.h"
#include "core/text/ErrorText.h"
#include "platform/Clock.h"
#include "platform/shell/ShellOpen.h"
#include "platform/Volume.h"
#include "core/settings/PreferenceStore.h"

#include <ctime>

namespace
{
constexpr uint32_t STRING_FAILED_TO_OPEN = 158;
// Ticks of CClock that must pass between two unforced redraws of a row; refreshJitter is added on
// top for each file.
constexpr uint32_t LIST_REFRESH_INTERVAL = 1000;

bool ShuttingDown()
{
    return !theApp.IsRunning();
}

// A local time formatted with the strftime pattern of the settings.
QString FormatDate(uint32_t seconds)
{
    // Zero means that no date is known, so it gets a fixed text instead of the start of 1970.
    if (seconds == 0)
        return LoadResourceString(1041);
    const time_t when = time_t(seconds);
    struct tm local
    {
    };
    // The reentrant form fills our own struct, so a date formatted on another thread can't
    // overwrite it.
    localtime_r(&when, &local);
    char text[256];
    // strftime works on bytes in the local encoding, so the pattern is converted on the way in and
    // the result on the way out.
    const QByteArray pattern = CPreferenceStore::GetText(EPref::DateTimeFormat).toLocal8Bit();
    // A result that doesn't fit into the buffer gives length 0 and thus an empty string; the
    // buffer's content is undefined then and isn't read.
    const size_t length = std::strftime(text, sizeof text, pattern.constData(), &local);
    return QString::fromLocal8Bit(text, qsizetype(length));
}
} // namespace

// Lays the pause and space flags over the stored status without changing it, so the earlier state
// shows again once they are cleared. Error, completing and complete are never hidden by them. If
// both flags are set, paused wins: a hashing file that is paused and out of space reports
// StatusPaused, or StatusHashing with ignorePause.
PartFileStatus CPartFile::GetStatus(bool ignorePause) const
{
    const bool held = paused || insufficientSpace;
    if (held && !ignorePause && status != StatusError && status != StatusCompleting && status != StatusComplete)
        return paused ? StatusPaused : StatusInsufficientSpace;
    return status;
}

void CPartFile::SetStatus(PartFileStatus newStatus)
{
    // Stored before the shutdown test, so that the state stays right even when the list may no
    // longer be touched.
    status = newStatus;
    if (ShuttingDown())
        return;
    // Visibility comes first because a category filter can depend on the status; the redraw is
    // forced so that a change shows at once.
    UpdateListItem();
    RefreshListRow(true);
    if (CPreferenceStore::GetBool(EPref::ShowInfoOnCatTabs))
        DownloadListView().UpdateCategoryTabs();
}

void CPartFile::UpdateListItem()
{
    if (!ShuttingDown())
        DownloadListView().UpdateFileVisibility(*this);
}

// Redraws the row of this file, at a limited rate unless forced. A skipped call leaves
// lastListRefresh alone, so frequent calls can't put off the next redraw forever.
void CPartFile::RefreshListRow(bool force)
{
    if (ShuttingDown())
        return;
    const uint32_t now = CClock::GetTickCount();
    // The unsigned difference stays right when the tick count wraps: with a last refresh at
    // 4294967196 and now at 500 it is 600, which is still within the interval.
    if (!force && now - lastListRefresh <= LIST_REFRESH_INTERVAL + refreshJitter)
        return;
    DownloadListView().RefreshRow(*this);
    lastListRefresh = now;
}

// Repairs a stale index as it reads it, which is why it can't be const: with 3 categories, a
// stored 5 becomes 0 for good, and 2 stays.
uint32_t CPartFile::GetCategory()
{
    const size_t count = CPreferenceStore::GetCategoryCount();
    // Without a loaded category table there is nothing to tell a stale index by.
    if (count > 0 && category >= count)
        category = 0;
    return category;
}

// Gathers the inputs shared by text, sort rank and category filter, so all three judge the same
// state. The status in it has the pause already applied.
SStatusFigures CPartFile::GetStatusFigures() const
{
    return {GetStatus(), stopped, completionFailed, completion.GetOperation(), GetTransferringSrcCount()};
}

QString CPartFile::GetStatusText() const
{
    return StatusText(GetStatusFigures());
}

int CPartFile::GetStatusSortRank() const
{
    return StatusSortRank(GetStatusFigures());
}

int64_t CPartFile::SecondsLeftAtCurrentRate() const
{
    return SecondsLeftAtRate(GetFileSize(), completedSize, downloadRate);
}

int64_t CPartFile::EstimateSecondsLeft() const
{
    // The leading colons are needed: inside the class the plain name finds this method, which
    // takes no arguments, and not the free function.
    return ::EstimateSecondsLeft(GetFileSize(), completedSize, downloadRate, activeTime);
}

// Tells whether the second file should be taken before the first. Category priority decides, then
// the priority of the file, then the name where the category asks for it. A full tie gives false
// in both directions, as a sort order needs.
bool CPartFile::IsRightFilePreferred(CPartFile* first, CPartFile* second)
{
    // The missing second file is tested first, so two null pointers give false, while a null first
    // file loses to a real second one.
    if (second == nullptr)
        return false;
    if (first == nullptr)
        return true;
    const uint32_t firstCategory = first->GetCategory();
    const uint32_t secondCategory = second->GetCategory();
    const Category_Struct* firstRecord = CPreferenceStore::GetCategory(firstCategory);
    const Category_Struct* secondRecord = CPreferenceStore::GetCategory(secondCategory);
    // A category without a record counts as normal priority, so it neither gains nor loses against
    // an ordinary one.
    const int32_t firstCategoryPriority = firstRecord != nullptr ? firstRecord->prio : PR_NORMAL;
    const int32_t secondCategoryPriority = secondRecord != nullptr ? secondRecord->prio : PR_NORMAL;
    if (secondCategoryPriority != firstCategoryPriority)
        return secondCategoryPriority > firstCategoryPriority;
    if (second->downPriority != first->downPriority)
        return second->downPriority > first->downPriority;
    // Names count only inside one shared category other than 0, and only while the extended
    // controls are on.
    if (firstCategory == secondCategory && firstCategory != 0 && firstRecord != nullptr &&
        firstRecord->downloadInAlphabeticalOrder && CPreferenceStore::GetBool(EPref::ShowExtControls))
    {
        // With "b" first and "A" second the result is true, since case is ignored; equal names
        // give false.
        return second->GetFileName().compare(first->GetFileName(), Qt::CaseInsensitive) < 0;
    }
    return false;
}

void CPartFile::WritePartMap(CFileDataIO& writer) const
{
    WritePartMapBits(writer, GetED2KPartCount(), GetPartCount(),
                     [this](uint16_t part)
                     { return ranges.IsRangeComplete(ranges.PartStart(part), ranges.PartEnd(part), true); });
}

namespace
{
void AddRequestedBlocks(CProgressSpans& spans, const CPartFileRanges& ranges)
{
    for (const Requested_Block_Struct* block : ranges.GetRequestedBlocks())
        spans.AddRequested(block->start, block->end, block->transferred);
}

// Takes a fresh copy of the current gaps and requested blocks, so the spans don't follow later
// changes of the ranges.
CProgressSpans BuildSpans(const CPartFile& file, const CPartFileRanges& ranges)
{
    CProgressSpans spans(file.GetFileSize(), file.GetPartFrequency());
    for (const Gap_Struct& gap : ranges.GetGapList())
        spans.AddGap(gap.start, gap.end);
    AddRequestedBlocks(spans, ranges);
    return spans;
}
} // namespace

QString CPartFile::GetProgressString(int width) const
{
    // The raw status is enough here, as GetStatus doesn't hide completing or complete behind a
    // pause.
    const bool complete = status == StatusComplete || status == StatusCompleting;
    return ProgressString(BuildSpans(*this, ranges), width, complete);
}

QByteArray CPartFile::GetPartDisplayStatus() const
{
    return PartDisplayStatus(GetFileSize(), GetPartCount(), partFrequency,
                             [this](uint64_t start, uint64_t end) { return ranges.IsRangeComplete(start, end); });
}

// Paints the bar and returns the percentage, but also updates completedSize and percentCompleted
// on the way, so it can't be const.
double CPartFile::DrawProgressBar(ISpanBarCanvas& canvas, bool flat)
{
    SProgressBarState state;
    state.flat = flat;
    const PartFileStatus reported = GetStatus();
    state.active = IsActiveStatus(reported);
    // The service is an optional callback: it is tested before the call, and without it high
    // contrast counts as off.
    state.highContrast = DownloadServices().isHighContrast && DownloadServices().isHighContrast();
    if (status == StatusComplete || status == StatusCompleting)
    {
        state.kind = SProgressBarState::EKind::Complete;
        // A finished file counts as full whatever the counters said, so the figure handed to the
        // painter below is the whole size.
        completedSize = GetFileSize();
    }
    else if (reported == StatusError || reported == StatusInsufficientSpace)
    {
        state.kind = SProgressBarState::EKind::Unusable;
        // Must run before completedSize is copied into the state below, or the bar would show the
        // old figure.
        UpdateCompletionCounters();
    }
    state.completed = completedSize;
    if (completion.GetOperation() != PFOP_NONE)
        state.fileOperationPercent = int(completion.GetProgress());
    const double percent = PaintProgressBar(canvas, BuildSpans(*this, ranges), state);
    // For a finished file the painter's own percentage is kept; in the other cases it comes from
    // the counters.
    if (state.kind == SProgressBarState::EKind::Complete)
        percentCompleted = float(percent);
    else
        UpdateCompletionCounters();
    return percentCompleted;
}

void CPartFile::DrawUploadAvailabilityBar(ISpanBarCanvas& canvas, bool onlyGrey, bool flat) const
{
    std::vector<SUploadBarPart> parts;
    // Paused, nothing tells how widely the parts are held: they show as merely present.
    const bool unknown = paused && GetTransferringSrcCount() == 0;
    if (!onlyGrey)
    {
        // A paused file falls back on the inherited availability even if it still has frequencies
        // of its own. When partFrequency is used, it must hold an entry for each part, as it is
        // read without a bounds test; the inherited list may be shorter, and its missing entries
        // count as 0.
        const bool ownFrequencies = !paused && !partFrequency.empty();
        const std::vector<uint16_t>& inherited = GetPartAvailability();
        for (uint16_t part = 0; part < GetPartCount(); ++part)
        {
            const uint64_t start = ranges.PartStart(part);
            const uint64_t end = ranges.PartEnd(part);
            // Only complete parts are listed, since this bar shows what can be uploaded.
            if (!ranges.IsRangeComplete(start, end, true))
                continue;
            const uint32_t frequency = ownFrequencies            ? partFrequency[part]
                                       : part < inherited.size() ? inherited[part]
                                                                 : 0;
            parts.push_back({start, end, frequency});
        }
    }
    PaintUploadAvailabilityBar(canvas, GetFileSize(), parts, !unknown, flat);
}

void CPartFile::SetFileNameAndKeywords(const QString& name, bool replaceInvalidChars, bool removeControlChars)
{
    CKnownFile::SetFileNameAndKeywords(name, replaceInvalidChars, removeControlChars);
    // The new name can change the file type and the match with a category's expression, so
    // visibility is worked out again after the base class has stored it.
    RefreshListRow(true);
    DownloadListView().UpdateFileVisibility(*this);
}

void CPartFile::OpenCompletedFile() const
{
    // Collections open in their viewer once the windows exist; every other file goes to the desktop with the
    // default verb, which asks first about a file that will likely send the user to a licence shop.
    const int result = OpenWithShell(GetFilePath(), {});
    // The result follows the ShellExecute convention, where values up to 32 are errors and greater
    // ones mean success.
    if (result <= 32)
        WriteLogError(
            FormatPrintf(LoadResourceString(STRING_FAILED_TO_OPEN), GetFilePath(), GetShellExecuteErrorText(result)));
}

// Decides in steps: a file in its own unfiltered category shows at once, a file of another
// category is turned away unless that category takes all files, and the rest is left to the
// filter.
bool CPartFile::IsVisibleInCategory(uint32_t categoryIndex)
{
    const Category_Struct* record = CPreferenceStore::GetCategory(categoryIndex);
    const int32_t filter = record != nullptr ? record->filter : 0;
    const uint32_t own = GetCategory();
    if (categoryIndex == own && filter == 0)
        return true;
    // Category 0 is exempt and goes on to the filter for files of all categories. For category 2,
    // a file of category 1 passes only if record 2 exists and has care4All set.
    if (categoryIndex > 0 && categoryIndex != own && (record == nullptr || !record->care4All))
        return false;

    SCategoryFilterFigures figures;
    figures.downloading = IsPartFile();
    figures.inDefaultCategory = own == 0;
    figures.status = GetStatusFigures();
    figures.pausedOrStopped = paused || stopped;
    figures.seenComplete = lastSeenComplete != 0;
    figures.fileType = GetFileTypeIdFromName(GetFileName());
    // Passed as a function so that the expression runs only if the filter calls it. It holds this
    // and the record pointer, so it must not outlive the call.
    figures.matchesExpression = [this, record]
    { return record != nullptr && RegularExpressionMatch(record->regularExpression, GetFileName()); };
    return PassesCategoryFilter(filter, record != nullptr && record->filterNeg, figures);
}

QString CPartFile::BuildInfoText() const
{
    // Once the file is no longer a part file, the base class supplies the text.
    if (!IsPartFile())
        return CKnownFile::BuildInfoText();
    const QString completedText =
        FormatPrintf("%s: %s (%.1f%%)\n", LoadResourceString(788),
                     FormatPrintf("%s/%s", FormatByteSize64(completedSize), FormatByteSize64(GetFileSize())),
                     double(percentCompleted));
    const uint32_t transferring = GetTransferringSrcCount();
    const QString transferText =
        transferring > 0 ? FormatPrintf(LoadResourceString(492), transferring) : GetStatusText();
    uint32_t availableParts = 0;
    // Counts parts that at least one source holds: frequencies 0, 3 and 1 give 2.
    for (uint16_t frequency : partFrequency)
        availableParts += frequency > 0 ? 1 : 0;
    const uint64_t onDisk = GetFileSizeOnDisk(GetFilePath());

    QString text = GetFileName() + QLatin1Char('\n');
    text += LoadResourceString(438) + QLatin1Char(' ') + HashToHexString(GetFileHash().data()) + QLatin1Char('\n');
    text += LoadResourceString(439) + QLatin1Char(' ') + FormatByteSize64(GetFileSize()) + QStringLiteral("  ") +
            completedText + QStringLiteral("<br_head>\n");
    text += LoadResourceString(437) + QLatin1Char(' ') + partMetName + QLatin1Char('\n');
    text += LoadResourceString(261) + QStringLiteral(": ") + GetStatusText() + QLatin1Char('\n');
    text += LoadResourceString(259) + QStringLiteral(": ") + FormatPrintf(LoadResourceString(1093), 0u, 0u, 0u, 0u) +
            QLatin1Char('\n');
    text += transferText + QLatin1Char('\n');
    // An empty file would divide by zero here, so its share is given as 0.0; the part count below
    // is guarded in the same way.
    text += LoadResourceString(1049) + FormatByteSize64(onDisk) +
            FormatPrintf("  (%.1f%%)\n", GetFileSize() != 0 ? double(onDisk) * 100.0 / double(GetFileSize()) : 0.0);
    text += FormatPrintf(LoadResourceString(195), uint32_t(GetPartCount()), availableParts,
                         GetPartCount() != 0 ? availableParts * 100.0 / GetPartCount() : 0.0);
    // A date of zero or less is passed as 0, which keeps a negative value from turning into a huge
    // unsigned one.
    text += LoadResourceString(796) + QLatin1Char(' ') + FormatDate(dataFileDate > 0 ? uint32_t(dataFileDate) : 0) +
            QLatin1Char('\n');
    text += LoadResourceString(516) + QLatin1Char(' ') + FormatDate(lastSeenComplete);
    return text;
}
