/*
 * Shows the media values of the selected files as texts, merging several files into one set.
 * SetFiles only notes the selection; the next OnSetActive starts a worker that reads the files and
 * hands its result to OnMediaInfoReady, which fills the texts and signals the page. Job numbers
 * tie a result to its run and selection, so late results are dropped or blanked. MergeRecords then
 * adds up sizes and lengths and leaves a value blank where the files disagree.
 */
#include "services/media/MediaInfoPageContent.h"

#include "core/text/Formatting.h"
#include "core/text/Localisation.h"
#include "core/text/Printf.h"
#include "files/known/KnownFile.h"
#include "services/media/MediaFormatNames.h"

#include <algorithm>
#include <cstdlib>

namespace
{
// The flags of the values that differ between the merged files.
struct SDiffers
{
    bool videoCount = false, videoCodec = false, width = false, height = false, frameRate = false, videoBitRate = false,
         aspectRatio = false;
    bool audioCount = false, audioCodec = false, channels = false, sampleRate = false, audioBitRate = false,
         language = false;

    // For a mix of files with and without such streams, where no single value can stand for all of
    // them.
    void AllVideo() { videoCount = videoCodec = width = height = frameRate = videoBitRate = aspectRatio = true; }
    void AllAudio() { audioCount = audioCodec = channels = sampleRate = audioBitRate = language = true; }
};

// merged starts as a copy of the first record, and its stream values stay that record's;
// differences are only flagged, and flags are never taken back. Format and MIME type have no flag:
// they are cleared at the first difference and stay empty, since any later text differs from the
// empty one.
void MergeInto(SMediaInfo& merged, const SMediaInfo& m, SDiffers& differs)
{
    if (merged.fileFormat != m.fileFormat)
        merged.fileFormat.clear();
    if (merged.mimeType != m.mimeType)
        merged.mimeType.clear();
    merged.lengthSec += m.lengthSec;
    merged.lengthEstimated = merged.lengthEstimated || m.lengthEstimated;

    const SBitmapInfoHeader& mv = m.videoHeader.bmiHeader;
    const SBitmapInfoHeader& v = merged.videoHeader.bmiHeader;
    // Taking over the count makes the group appear although the first files had no video. With an
    // audio file followed by a video file, the page shows the video heading with blank values
    // instead of "-".
    if (merged.videoStreams == 0 && m.videoStreams > 0)
    {
        merged.videoStreams = m.videoStreams;
        differs.AllVideo();
    }
    else if (merged.videoStreams > 0 && m.videoStreams == 0)
        differs.AllVideo();
    else
    {
        differs.videoCount |= merged.videoStreams != m.videoStreams;
        differs.videoCodec |= merged.videoFormat != m.videoFormat;
        differs.width |= v.width != mv.width;
        differs.height |= v.height != mv.height;
        differs.frameRate |= merged.videoFrameRate != m.videoFrameRate;
        differs.videoBitRate |= merged.videoHeader.bitRate != m.videoHeader.bitRate;
        differs.aspectRatio |= merged.videoAspectRatio != m.videoAspectRatio;
    }

    const SWaveFormat& ma = m.audioWaveFormat;
    const SWaveFormat& a = merged.audioWaveFormat;
    if (merged.audioStreams == 0 && m.audioStreams > 0)
    {
        merged.audioStreams = m.audioStreams;
        differs.AllAudio();
    }
    else if (merged.audioStreams > 0 && m.audioStreams == 0)
        differs.AllAudio();
    else
    {
        differs.audioCount |= merged.audioStreams != m.audioStreams;
        differs.audioCodec |= merged.audioFormat != m.audioFormat;
        differs.channels |= a.channels != ma.channels;
        differs.sampleRate |= a.samplesPerSec != ma.samplesPerSec;
        differs.audioBitRate |= a.avgBytesPerSec != ma.avgBytesPerSec;
        differs.language |= merged.audioLanguage.compare(m.audioLanguage, Qt::CaseInsensitive) != 0;
    }
}

// The fields describe the first stream only, so " #1" is added when there are more. If the counts
// differ between files, the number would not fit them all and is left out.
QString GroupTitle(uint32_t id, uint32_t streams, bool countDiffers)
{
    return streams > 1 && !countDiffers ? LoadResourceString(id) + QStringLiteral(" #1") : LoadResourceString(id);
}
} // namespace

SMediaInfoPageTexts SMediaInfoPageTexts::Filled(const QString& value)
{
    SMediaInfoPageTexts filled;
    for (QString* field : {&filled.format, &filled.size, &filled.length, &filled.videoCodec, &filled.videoBitRate,
                           &filled.pictureSize, &filled.aspectRatio, &filled.frameRate, &filled.audioCodec,
                           &filled.audioBitRate, &filled.channels, &filled.sampleRate, &filled.language})
        *field = value;
    filled.videoGroup = LoadResourceString(657);
    filled.audioGroup = LoadResourceString(658);
    // The report repeats real messages, such as the one shown while reading, but not the
    // placeholder for absent values.
    if (!value.isEmpty() && value != QLatin1String("-"))
        filled.report.push_back({CRichEditStream::EFormat::Normal, value});
    return filled;
}

CMediaInfoPageContent::CMediaInfoPageContent() = default;

// Each worker is stopped and waited for before this object goes, so that no result reaches a page that is gone.
CMediaInfoPageContent::~CMediaInfoPageContent()
{
    // All workers are told to stop before the first one is destroyed, so they wind down side by
    // side and not one after another.
    for (const auto& worker : workers)
        worker->Stop();
    workers.clear();
}

// Starts no reading itself. selectionJob becomes the number that the next run will get, so any
// lower number belongs to an earlier selection. The files are held by plain pointer and not owned.
void CMediaInfoPageContent::SetFiles(std::vector<const CKnownFile*> selection)
{
    files = std::move(selection);
    stale = true;
    selectionJob = lastJob + 1;
}

bool CMediaInfoPageContent::IsReading() const
{
    return std::any_of(workers.begin(), workers.end(), [](const auto& worker) { return worker->IsRunning(); });
}

bool CMediaInfoPageContent::OnSetActive()
{
    if (!stale)
        return true;
    texts = SMediaInfoPageTexts::Filled(LoadResourceString(300));
    Q_EMIT TextsChanged();
    // A run that a newer one replaces is no longer worth finishing.
    for (const auto& worker : workers)
        worker->Stop();
    // Workers still winding down stay in the list, as they may yet call back into this object;
    // they are removed at a later activation or by the destructor.
    std::erase_if(workers, [](const auto& worker) { return !worker->IsRunning(); });
    auto worker = std::make_unique<CGetMediaInfoThread>();
    // The job number is raised before the worker starts, so from here on the results of earlier
    // runs no longer match lastJob.
    worker->Prepare(mainThread, ++lastJob, files,
                    [this](const std::shared_ptr<SMediaInfoReport>& result) { OnMediaInfoReady(result); });
    worker->Start();
    workers.push_back(std::move(worker));
    stale = false;
    return true;
}

void CMediaInfoPageContent::OnMediaInfoReady(const std::shared_ptr<SMediaInfoReport>& result)
{
    // Drops the result of a replaced run without touching the texts, which by now belong to the
    // newer one.
    if (!result || result->job != lastJob)
        return;
    texts = SMediaInfoPageTexts::Filled(QStringLiteral("-"));
    if (!result->aborted)
    {
        // A selection changed since the run started, or files the run could not finish: the values are not theirs.
        if (result->job < selectionJob || result->records.size() != files.size())
            texts = SMediaInfoPageTexts::Filled(QString());
        else
        {
            texts = MergeRecords(result->records);
            texts.report = result->report.Runs();
        }
    }
    Q_EMIT TextsChanged();
}

// "-" stands for something the files do not have, such as a video group without video streams; an
// empty text means that the value is unknown or differs between the files.
SMediaInfoPageTexts CMediaInfoPageContent::MergeRecords(const std::vector<SMediaInfo>& records)
{
    SMediaInfoPageTexts shown = SMediaInfoPageTexts::Filled(QStringLiteral("-"));
    if (records.empty())
        return shown;
    uint64_t totalSize = 0;
    SMediaInfo merged = records.front();
    SDiffers differs;
    totalSize += merged.fileSize;
    for (size_t i = 1; i < records.size(); ++i)
    {
        totalSize += records[i].fileSize;
        MergeInto(merged, records[i], differs);
    }

    shown.format = merged.fileFormat;
    if (!merged.mimeType.isEmpty())
    {
        if (!shown.format.isEmpty())
            shown.format += QStringLiteral("; MIME type=");
        shown.format += merged.mimeType;
    }
    if (totalSize != 0)
        shown.size = FormatByteSize64(totalSize);
    if (merged.lengthSec != 0)
    {
        // The clamp comes before the cast because converting a double outside the range of
        // uint32_t is undefined.
        shown.length = FormatTimeSpan(uint32_t(std::clamp(merged.lengthSec, 0.0, 4294967295.0)));
        if (merged.lengthEstimated)
            shown.length += QStringLiteral(" (") + LoadResourceString(1492) + QLatin1Char(')');
    }

    if (merged.videoStreams != 0)
    {
        const SVideoInfoHeader& video = merged.videoHeader;
        shown.videoGroup = GroupTitle(657, merged.videoStreams, differs.videoCount);
        shown.videoCodec = differs.videoCodec ? QString() : merged.videoFormat;
        // A rate of 0 is unknown and 0xFFFFFFFF variable, so both must be sorted out before the
        // rounding: 1234567 bit/s is shown as 1235.
        if (differs.videoBitRate || video.bitRate == 0)
            shown.videoBitRate.clear();
        else if (video.bitRate == 0xFFFFFFFF)
            shown.videoBitRate = QStringLiteral("Variable");
        else
            shown.videoBitRate =
                FormatPrintf("%u %s", unsigned((uint64_t(video.bitRate) + 500) / 1000), LoadResourceString(1077));
        // Bitmap headers may give a negative height for rows stored top-down; only the size
        // matters here, so -480 is shown as 480.
        const unsigned width = unsigned(std::abs(video.bmiHeader.width));
        const unsigned height = unsigned(std::abs(video.bmiHeader.height));
        shown.pictureSize = !differs.width && !differs.height && width != 0 && height != 0
                                ? FormatPrintf("%u x %u", width, height)
                                : QString();
        shown.aspectRatio.clear();
        if (!differs.aspectRatio && merged.videoAspectRatio != 0)
        {
            shown.aspectRatio = FormatPrintf("%.3f", merged.videoAspectRatio);
            const QString name = GetAspectRatioText(float(merged.videoAspectRatio));
            if (!name.isEmpty())
                shown.aspectRatio += QStringLiteral("  (") + name + QLatin1Char(')');
        }
        shown.frameRate =
            !differs.frameRate && merged.videoFrameRate != 0 ? FormatPrintf("%.2f", merged.videoFrameRate) : QString();
    }

    if (merged.audioStreams != 0)
    {
        const SWaveFormat& audio = merged.audioWaveFormat;
        shown.audioGroup = GroupTitle(658, merged.audioStreams, differs.audioCount);
        shown.audioCodec = differs.audioCodec ? QString() : merged.audioFormat;
        shown.channels = differs.channels || audio.channels == 0 ? QString() : GetChannelsText(audio.channels);
        shown.sampleRate = differs.sampleRate || audio.samplesPerSec == 0
                               ? QString()
                               : FormatPrintf("%.3f kHz", audio.samplesPerSec / 1000.0);
        // The same marks as for video, but the value is in bytes per second: 16000 times 8 over
        // 1000 is 128, and the added 0.5 makes the cast round to the nearest number.
        if (differs.audioBitRate || audio.avgBytesPerSec == 0)
            shown.audioBitRate.clear();
        else if (audio.avgBytesPerSec == 0xFFFFFFFF)
            shown.audioBitRate = QStringLiteral("Variable");
        else
            shown.audioBitRate =
                FormatPrintf("%u %s", unsigned(audio.avgBytesPerSec * 8 / 1000.0 + 0.5), LoadResourceString(1077));
        shown.language = differs.language ? QString() : merged.audioLanguage;
    }
    return shown;
}
