/*
 * Passes one file through a fixed chain until a reader takes it: a MIME and DRM check, the
 * container readers of a table, MPEG audio, the media information library and last the media
 * detector. All steps write into the same record, so what an unsuccessful reader left there stays
 * for the next. SMediaFileFacts::Of copies the facts beforehand, after which CollectMediaInfo
 * works without the CKnownFile. The stop flag is polled only between readers; one already running
 * goes on to its end.
 */
#include "services/media/MediaReaderDispatch.h"

#include "core/fs/FileNames.h"
#include "core/fs/FileTypes.h"
#include "core/settings/Ini.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "files/known/KnownFile.h"
#include "files/partfile/PartFile.h"
#include "services/media/MediaDetectorReader.h"
#include "services/media/MediaInfoLibraryReader.h"
#include "services/media/MimeType.h"
#include "services/media/Mp3Reader.h"
#include "services/media/RealMediaReader.h"
#include "services/media/RichEditStream.h"
#include "services/media/RiffReader.h"
#include "services/media/WindowsMediaReader.h"

#include <exception>
#include <utility>

namespace
{
// The readers' switches, read anew for every file so that a change takes effect at the next reading.
struct SReaderSwitches
{
    SReaderSwitches()
    {
        // A missing key counts as 1, so a reader is on unless the configuration file turns it off
        // with 0.
        CIni profile(CPreferenceStore::GetConfigFile());
        riff = profile.GetInt(QStringLiteral("MediaInfo_RIFF"), 1) != 0;
        realMedia = profile.GetInt(QStringLiteral("MediaInfo_RM"), 1) != 0;
        windowsMedia = profile.GetInt(QStringLiteral("MediaInfo_WM"), 1) != 0;
        id3lib = profile.GetInt(QStringLiteral("MediaInfo_ID3LIB"), 1) != 0;
        detector = profile.GetInt(QStringLiteral("MediaInfo_MediaDet"), 1) != 0;
    }

    bool riff = true;
    bool realMedia = true;
    bool windowsMedia = true;
    bool id3lib = true;
    bool detector = true;
};

using ContainerReader = bool (*)(const QString&, SMediaInfo&, bool&, bool);

struct SContainerReader
{
    ContainerReader read;
    bool SReaderSwitches::*enabled;
    const char* const* extensions; // usual for the container, dot included, ending in null
    const char* warningList;
};

// Entries must be lower case, because the extension is lowered before an exact comparison, and the
// closing nullptr is what ends the loop in IsOneOf.
constexpr const char* AVI_EXTENSIONS[] = {".avi", nullptr};
constexpr const char* REAL_MEDIA_EXTENSIONS[] = {".rm", ".rmvb", ".ra", nullptr};
constexpr const char* WINDOWS_MEDIA_EXTENSIONS[] = {".asf", ".wm", ".wma", ".wmv", ".dvr-ms", nullptr};
// Tried from top to bottom; the first reader that succeeds ends the whole collection. The last
// column repeats the extensions as text for the mismatch warning, so the two must be changed
// together.
const SContainerReader CONTAINER_READERS[] = {
    {&GetRIFFHeaders, &SReaderSwitches::riff, AVI_EXTENSIONS, "avi"},
    {&GetRealMediaInfo, &SReaderSwitches::realMedia, REAL_MEDIA_EXTENSIONS, "rm rmvb ra"},
    {&GetWindowsMediaInfo, &SReaderSwitches::windowsMedia, WINDOWS_MEDIA_EXTENSIONS, "asf wm wma wmv dvr-ms"},
};

bool IsOneOf(const QString& extension, const char* const* list)
{
    for (; *list; ++list)
        if (extension == QLatin1String(*list))
            return true;
    return false;
}

// A reader that throws has found nothing; what it wrote stays in the report.
template <typename Read> bool Guarded(Read read)
{
    try
    {
        return read();
    }
    catch (const std::exception&)
    {
        return false;
    }
}
} // namespace

SMediaFileFacts SMediaFileFacts::Of(const CKnownFile& file)
{
    SMediaFileFacts facts;
    facts.name = file.GetFileName();
    facts.path = file.GetFilePath();
    facts.size = file.GetFileSize();
    facts.isPartFile = file.IsPartFile();
    // Only a download can have gaps; for other files both range flags keep their default of true.
    if (const auto* download = dynamic_cast<const CPartFile*>(&file))
    {
        facts.headComplete = download->IsRangeComplete(0, 1024);
        facts.readableByReaders = download->IsRangeComplete(0, 16384);
    }
    return facts;
}

bool CollectMediaInfo(const SMediaFileFacts& file, SMediaInfo& info, const std::atomic<bool>& stop, bool singleFile)
{
    bool drmWarned = false;
    if (!file.isPartFile || file.headComplete)
    {
        GetMimeType(file.path, info.mimeType);
        if (IsDrmProtectedAsfFile(file.path))
        {
            info.OutputWarning(ResText(1495, file.name));
            drmWarned = true;
        }
    }
    // Set before any reader runs, so the size is known even when the collection ends early.
    info.fileSize = file.size;
    if (file.isPartFile && !file.readableByReaders)
        return !info.mimeType.isEmpty();

    // "Clip.AVI" gives ".avi". A name without a dot gives an empty extension, which matches no
    // list.
    const qsizetype dot = file.name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot >= 0 ? file.name.mid(dot).toLower() : QString();
    const SReaderSwitches switches;
    bool isAvi = false;
    bool first = true;
    for (const SContainerReader& reader : CONTAINER_READERS)
    {
        // The first pass skips the test; every later one gives up here once stop is set, even if a
        // MIME type was already found.
        if (!std::exchange(first, false) && stop)
            return false;
        if (!(switches.*reader.enabled))
            continue;
        bool recognised = false;
        if (!Guarded([&] { return reader.read(file.path, info, recognised, true); }))
        {
            // The RIFF reader can recognise its container and still fail. That is remembered,
            // because it keeps the media information library from being asked further down.
            isAvi = isAvi || (reader.read == &GetRIFFHeaders && recognised);
            continue;
        }
        // The content decides, not the name: a Real Media file called "a.avi" is still taken, but
        // the report gets a warning listing "rm rmvb ra".
        if (recognised && !IsOneOf(extension, reader.extensions))
            info.ReportExtensionMismatch(QString::fromLatin1(reader.warningList));
        return true;
    }

    if (stop)
        return false;
    static const char* const MPEG_AUDIO_EXTENSIONS[] = {".mp3", ".mp2", ".mp1", ".mpa", nullptr};
    if (switches.id3lib && IsOneOf(extension, MPEG_AUDIO_EXTENSIONS))
    {
        // Captured by reference and tested instead of the result of Guarded: if the reader throws
        // after setting it, the header data already read still counts.
        bool found = false;
        Guarded(
            [&]
            {
                GetMp3Info(file.path, file.isPartFile, singleFile, info, found);
                return found;
            });
        if (found)
        {
            info.FillLengthFromStreams();
            return true;
        }
    }

    if (stop)
        return false;
    // This preference lifts the limits by file type and extension for the two readers below, but
    // not the exclusion of recognised RIFF files from the first of them.
    const bool inspectAll = thePrefs.GetBool(EPref::InspectAllFileTypes);
    bool missingLibrary = false;
    const int type = GetFileTypeIdFromName(file.name);
    if ((inspectAll || type == ED2KFT_AUDIO || type == ED2KFT_VIDEO) && !isAvi &&
        Guarded([&] { return GetMediaInfoLibraryInfo(file, info, missingLibrary); }))
        return true;

    if (stop)
        return false;
    static const char* const DETECTOR_EXTENSIONS[] = {".ogm", ".ogg", ".mkv", nullptr};
    if (switches.detector && (inspectAll || IsOneOf(extension, DETECTOR_EXTENSIONS)) &&
        Guarded([&] { return GetMediaDetectorInfo(file, info); }))
        return true;

    // Reached only when no reader took the file, so the hint about the missing library does not
    // appear beside a successful result.
    if (missingLibrary && info.report)
    {
        if (!info.report->IsEmpty())
            *info.report << QStringLiteral("\r\n");
        *info.report << LoadResourceString(1493);
    }
    // A MIME type or a DRM warning alone is still a result worth showing.
    return !info.mimeType.isEmpty() || drmWarned;
}
