/*
 * Binds the MediaInfo shared library at run time and turns what it reports about one audio or
 * video file into the fields and report lines of an SMediaInfo. GetMediaInfoLibraryInfo opens a
 * handle, lets a CLibraryRead run over it and closes it on return. Values are fetched by name
 * through MediaInfoLibrary_Get, which translates stream kind and parameter name for the installed
 * library; small helpers parse the texts. The first video and audio streams fill the record's
 * fields, later ones become report sections. A total bit rate gathered on the way serves at the
 * end to estimate the length of MPEG files, so the streams must be read first.
 */
#include "services/media/MediaInfoLibraryReader.h"

#include "core/fs/FileTypes.h"
#include "core/settings/Ini.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "core/text/Printf.h"
#include "services/media/MediaFormatNames.h"
#include "services/media/MediaReaderDispatch.h"
#include "services/media/RichEditStream.h"

#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <ctime>
#include <memory>
#include <utility>
#include <mutex>

namespace
{
// These two are the last arguments of MediaInfo_Get: the value's text is wanted, and the parameter
// is given by name rather than by index.
constexpr int INFO_TEXT = 1;
constexpr int SEARCH_BY_NAME = 0;
const QString NO_LOAD = QStringLiteral("<noload>");
const char* const INSTALLED_LIBRARY = "libmediainfo.so.0";

// The installed release (23.04 and later) names some values and the chapter kind apart from the names the
// readers ask for; every other name is the same. Checked against `mediainfo --Inform`.
struct SParameterName
{
    EMediaInfoStream kind;
    const char* asked;
    const char* installed;
};
// A row counts only for its own kind: "Codec" becomes "Format" for video, audio, text and chapters
// but is sent unchanged for General. A new parameter needs a row only where the library spells it
// differently.
constexpr SParameterName PARAMETER_NAMES[] = {
    {EMediaInfoStream::General, "Format_String", "Format/String"},
    {EMediaInfoStream::General, "Format_Extensions", "Format/Extensions"},
    {EMediaInfoStream::General, "Author", "Performer"},
    {EMediaInfoStream::General, "Comments", "Comment"},
    {EMediaInfoStream::General, "Date", "Recorded_Date"},
    {EMediaInfoStream::General, "PlayTime", "Duration"},
    {EMediaInfoStream::General, "ChaptersCount", "MenuCount"},
    {EMediaInfoStream::Video, "Codec", "Format"},
    {EMediaInfoStream::Video, "Codec_String", "Format/String"},
    {EMediaInfoStream::Video, "AspectRatio", "DisplayAspectRatio"},
    {EMediaInfoStream::Audio, "Codec", "Format"},
    {EMediaInfoStream::Audio, "Codec_String", "Format/String"},
    {EMediaInfoStream::Audio, "Codec_Info", "Format/Info"},
    {EMediaInfoStream::Audio, "Channels", "Channel(s)"},
    {EMediaInfoStream::Audio, "Language_String", "Language/String"},
    {EMediaInfoStream::Audio, "Language_Info", "Language/Info"},
    {EMediaInfoStream::Text, "Codec", "Format"},
    {EMediaInfoStream::Text, "Language_String", "Language/String"},
    {EMediaInfoStream::Text, "Language_Info", "Language/Info"},
    {EMediaInfoStream::Chapters, "Codec", "Format"},
    {EMediaInfoStream::Chapters, "Language_String", "Language/String"},
    {EMediaInfoStream::Chapters, "Language_Info", "Language/Info"},
};
// EMediaInfoStream numbers Chapters 4, but the library keeps chapters among its menu streams, kind
// 6.
constexpr int INSTALLED_MENU_KIND = 6;

// Either every pointer here is set or every one is null, as BindLibrary leaves them, so a test of
// library alone is enough before a call. The signatures must match the library's C functions
// exactly, because dlsym returns untyped addresses and the compiler cannot check them.
struct SMediaInfoApi
{
    using New = void* (*)();
    using Delete = void (*)(void*);
    using Open = size_t (*)(void*, const wchar_t*);
    using Close = void (*)(void*);
    using Get = const wchar_t* (*)(void*, int, size_t, const wchar_t*, int, int);

    void* library = nullptr;
    New newHandle = nullptr;
    Delete deleteHandle = nullptr;
    Open open = nullptr;
    Close close = nullptr;
    Get get = nullptr;
};

// A library named by the user must not be one that someone else could have put there.
bool IsTrustedLibraryFile(const QString& path)
{
    struct stat status
    {
    };
    // A relative path is refused before stat is tried, since its meaning would depend on the
    // working directory. stat follows symbolic links, so the owner and mode tested below are those
    // of the target.
    if (!QFileInfo(path).isAbsolute() || ::stat(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    // With the right owner, mode 0644 passes, while 0664 is refused for its group write bit.
    // Directories and devices fail the first test.
    return S_ISREG(status.st_mode) && (status.st_uid == ::getuid() || status.st_uid == 0) &&
           (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Returns a fully bound table or an empty one; no error is reported, so callers see only that the
// library is off.
SMediaInfoApi BindLibrary()
{
    SMediaInfoApi api;
    const QString setting =
        CIni(CPreferenceStore::GetConfigFile())
            .GetString(QStringLiteral("MediaInfo_MediaInfoDllPath"), QStringLiteral("MEDIAINFO.DLL"));
    if (setting == NO_LOAD)
        return api;
    // The default setting is a bare name and not an absolute path, so it leads to the installed
    // library, which the dynamic loader looks up by its own search rules.
    QByteArray file = INSTALLED_LIBRARY;
    if (QFileInfo(setting).isAbsolute())
    {
        // A refused file turns the library off; the installed one does not silently take the place
        // of a file named by absolute path.
        if (!IsTrustedLibraryFile(setting))
            return api;
        file = QFile::encodeName(setting);
    }
    // RTLD_NOW makes a library with unresolved symbols fail here rather than in the middle of a
    // later call, and RTLD_LOCAL keeps its symbols out of the lookups of libraries loaded
    // afterwards.
    api.library = dlopen(file.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!api.library)
        return api;
    api.newHandle = reinterpret_cast<SMediaInfoApi::New>(dlsym(api.library, "MediaInfo_New"));
    api.deleteHandle = reinterpret_cast<SMediaInfoApi::Delete>(dlsym(api.library, "MediaInfo_Delete"));
    api.open = reinterpret_cast<SMediaInfoApi::Open>(dlsym(api.library, "MediaInfo_Open"));
    api.close = reinterpret_cast<SMediaInfoApi::Close>(dlsym(api.library, "MediaInfo_Close"));
    api.get = reinterpret_cast<SMediaInfoApi::Get>(dlsym(api.library, "MediaInfo_Get"));
    if (!api.newHandle || !api.deleteHandle || !api.open || !api.close || !api.get)
    {
        // One absent function is enough to give up. The table must be emptied along with the
        // dlclose, or MediaInfoLibrary_Load would still answer true and calls would jump into
        // unmapped code.
        dlclose(api.library);
        api = {};
    }
    return api;
}

// Bound by the first caller of the process, whichever worker that is; never retried, never unloaded.
const SMediaInfoApi& Api()
{
    // Workers that arrive together wait in call_once until the binding is done, so none sees a
    // half-filled table. A changed library setting is therefore read only by the next process.
    static std::once_flag once;
    static SMediaInfoApi api;
    std::call_once(once, [] { api = BindLibrary(); });
    return api;
}

int InstalledKind(EMediaInfoStream kind)
{
    return kind == EMediaInfoStream::Chapters ? INSTALLED_MENU_KIND : int(kind);
}

QString InstalledName(EMediaInfoStream kind, const QString& parameter)
{
    for (const SParameterName& name : PARAMETER_NAMES)
        if (name.kind == kind && parameter == QLatin1String(name.asked))
            return QString::fromLatin1(name.installed);
    return parameter;
}

// strtol stops at the first character that is no digit, so "48000 / 44100" gives 48000, and an
// empty text gives 0. Callers rely on that 0 to mean that no value was reported.
long LeadingInteger(const QString& text)
{
    return std::strtol(text.toLatin1().constData(), nullptr, 10);
}

double LeadingNumber(const QString& text)
{
    return std::strtod(text.toLatin1().constData(), nullptr);
}

// An audio codec id of up to four hex digits is a RIFF format tag ("55", "2000").
bool ParseFormatTag(const QString& text, uint16_t& tag)
{
    // Four hex digits are the most that fit a uint16_t, so the cast below cannot cut anything off.
    // "55" gives 0x55, while "mp4a" has the right length but fails as a number; tag is then 0, so
    // callers must look at the result first.
    if (text.isEmpty() || text.size() > 4)
        return false;
    bool ok = false;
    tag = uint16_t(text.toUInt(&ok, 16));
    return ok;
}

// Adds the second text in parentheses unless it is empty or merely repeats the first: "AVC" with
// "AVC" stays "AVC".
QString WithAddition(const QString& text, const QString& addition)
{
    return !addition.isEmpty() && addition != text ? text + QStringLiteral(" (") + addition + QLatin1Char(')') : text;
}

// "UTC 2008-05-01 00:00:00" (and the installed release's "2008-05-01 00:00:00 UTC") in local time; other texts as
// they are.
QString LocalDateText(const QString& date)
{
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    const QByteArray text = date.toLatin1();
    // All six numbers must be read for a text to count as a date. The second form also needs its "
    // UTC" ending: without it the zone is unknown and the text is shown unconverted.
    if (std::sscanf(text.constData(), "UTC %u-%u-%u %u:%u:%u", &year, &month, &day, &hour, &minute, &second) != 6 &&
        !(text.endsWith(" UTC") &&
          std::sscanf(text.constData(), "%u-%u-%u %u:%u:%u", &year, &month, &day, &hour, &minute, &second) == 6))
        return date;
    // tm counts years from 1900 and months from 0, so 2008-05-01 is stored as 108, 4, 1. timegm,
    // unlike mktime, takes these fields as UTC, and localtime_r writes to the caller's own buffer,
    // so workers do not share one.
    std::tm utc{};
    utc.tm_year = int(year) - 1900;
    utc.tm_mon = int(month) - 1;
    utc.tm_mday = int(day);
    utc.tm_hour = int(hour);
    utc.tm_min = int(minute);
    utc.tm_sec = int(second);
    const std::time_t time = timegm(&utc);
    std::tm local{};
    if (time == std::time_t(-1) || !localtime_r(&time, &local))
        return date;
    char buffer[128];
    // A local time of exactly midnight is taken as a date without a time. The test comes after the
    // conversion: midnight UTC is 02:00 in a zone two hours ahead and is shown with its time.
    const bool midnight = local.tm_hour == 0 && local.tm_min == 0 && local.tm_sec == 0;
    const size_t length = std::strftime(buffer, sizeof buffer, midnight ? "%x" : "%c", &local);
    return length ? QString::fromLocal8Bit(buffer, qsizetype(length)) : date;
}

// Serves one file: the handle is borrowed and closed by the caller, and the record must outlive
// the object. Run is meant to be called once, as totalBitRate and found are not reset.
class CLibraryRead final
{
public:
    CLibraryRead(void* opened, SMediaInfo& record) : handle(opened), info(record) {}

    bool Run(const SMediaFileFacts& file);

private:
    QString Get(EMediaInfoStream kind, size_t number, const char* parameter) const
    {
        return MediaInfoLibrary_Get(handle, kind, number, QString::fromLatin1(parameter));
    }
    void ReadGeneral(const SMediaFileFacts& file);
    void ReadVideo(unsigned count);
    void ReadAudio(unsigned count);
    void ReadTextStreams(EMediaInfoStream kind, const QString& heading, unsigned count);
    // The first stream's rate in bit/s, 0xFFFFFFFF when variable; the running total follows it.
    uint32_t FirstBitRate(EMediaInfoStream kind);
    // The bit-rate line's text for a later stream; the running total follows it.
    QString BitRateText(EMediaInfoStream kind, size_t number);
    QString AudioCodecText(size_t number, uint16_t* tag);
    void EstimateMpegLength();

    void* handle;
    SMediaInfo& info;
    // The sum in bit/s over the video and audio streams read so far. UINT32_MAX means that one of
    // them is variable; once set it stays, because no total can be known any more.
    uint32_t totalBitRate = 0;
    // Set by ReadVideo and ReadAudio only, so a file with nothing but general values or subtitles
    // counts as not found, although its record may already hold some texts.
    bool found = false;
};

// The order matters: EstimateMpegLength needs the format from ReadGeneral and the complete
// bit-rate total, and FillLengthFromStreams comes last so that it works on the corrected stream
// lengths.
bool CLibraryRead::Run(const SMediaFileFacts& file)
{
    ReadGeneral(file);
    const long videoCount = LeadingInteger(Get(EMediaInfoStream::General, 0, "VideoCount"));
    const long audioCount = LeadingInteger(Get(EMediaInfoStream::General, 0, "AudioCount"));
    // The sign is tested before the cast, since a negative count would turn into a huge unsigned
    // one.
    if (videoCount > 0)
        ReadVideo(unsigned(videoCount));
    if (audioCount > 0)
        ReadAudio(unsigned(audioCount));
    const long texts = LeadingInteger(Get(EMediaInfoStream::General, 0, "TextCount"));
    ReadTextStreams(EMediaInfoStream::Text, QStringLiteral("Subtitle"), texts > 0 ? unsigned(texts) : 0);
    const long chapters = LeadingInteger(Get(EMediaInfoStream::General, 0, "ChaptersCount"));
    ReadTextStreams(EMediaInfoStream::Chapters, QStringLiteral("Chapter"), chapters > 0 ? unsigned(chapters) : 0);
    EstimateMpegLength();
    if (found)
        info.FillLengthFromStreams();
    return found;
}

void CLibraryRead::ReadGeneral(const SMediaFileFacts& file)
{
    constexpr EMediaInfoStream G = EMediaInfoStream::General;
    info.fileFormat = WithAddition(Get(G, 0, "Format"), Get(G, 0, "Format_String"));

    const qsizetype dot = file.name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot >= 0 ? file.name.mid(dot + 1).toLower() : QString();
    if (!extension.isEmpty())
    {
        // The list is compared word by word in lower case and without parentheses, so "clip.AVI"
        // matches a list such as "avi (divx)". A name without an extension, or a format without a
        // list, raises no mismatch.
        QString extensions = Get(G, 0, "Format_Extensions");
        extensions.remove(QLatin1Char('(')).remove(QLatin1Char(')'));
        extensions = extensions.toLower();
        if (!extensions.trimmed().isEmpty() &&
            !extensions.split(QLatin1Char(' '), Qt::SkipEmptyParts).contains(extension))
            info.ReportExtensionMismatch(extensions);
    }

    QString title = Get(G, 0, "Title");
    const QString titleMore = Get(G, 0, "Title_More");
    // "A" and "B" give "A; B"; equal texts are shown once, and Title_More is ignored when there is
    // no title.
    if (!title.isEmpty() && !titleMore.isEmpty() && title != titleMore)
        title += QStringLiteral("; ") + titleMore;
    const QString author = Get(G, 0, "Author");
    const QString copyright = Get(G, 0, "Copyright");
    QString comments = Get(G, 0, "Comments");
    if (comments.isEmpty())
        comments = Get(G, 0, "Comment");
    QString date = Get(G, 0, "Date");
    if (date.isEmpty())
        date = Get(G, 0, "Encoded_Date");
    if (!date.isEmpty())
        date = LocalDateText(date);
    // The section is opened only when at least one line will follow, so the report gets no empty
    // heading.
    if (!title.isEmpty() || !author.isEmpty() || !copyright.isEmpty() || !comments.isEmpty() || !date.isEmpty())
    {
        info.OutputSection(LoadResourceString(436));
        // The second member of each pair is a reference to a local above, so these must keep their
        // final values from here on.
        const std::pair<QString, const QString&> lines[] = {{LoadResourceString(803), title},
                                                            {LoadResourceString(1436), author},
                                                            {QStringLiteral("Copyright"), copyright},
                                                            {LoadResourceString(786), comments},
                                                            {LoadResourceString(490), date}};
        for (const auto& [label, value] : lines)
            if (!value.isEmpty())
                info.OutputLine(label, value);
    }
}

// Call it once per kind, since each call adds to the total. A rate that is not reported is 0 and
// leaves the total as it was; an absent BitRate_Mode counts as constant.
uint32_t CLibraryRead::FirstBitRate(EMediaInfoStream kind)
{
    uint32_t rate = UINT32_MAX;
    if (Get(kind, 0, "BitRate_Mode").compare(QLatin1String("VBR"), Qt::CaseInsensitive) != 0)
        rate = uint32_t(LeadingInteger(Get(kind, 0, "BitRate")));
    totalBitRate = rate == UINT32_MAX || totalBitRate == UINT32_MAX ? UINT32_MAX : totalBitRate + rate;
    return rate;
}

// Like FirstBitRate it changes the total, so call it once per stream. An empty result means that
// no rate is known and the caller leaves the line out.
QString CLibraryRead::BitRateText(EMediaInfoStream kind, size_t number)
{
    if (Get(kind, number, "BitRate_Mode").compare(QLatin1String("VBR"), Qt::CaseInsensitive) == 0)
    {
        totalBitRate = UINT32_MAX;
        return QStringLiteral("Variable");
    }
    const uint32_t rate = uint32_t(LeadingInteger(Get(kind, number, "BitRate")));
    if (rate == UINT32_MAX)
    {
        totalBitRate = UINT32_MAX;
        return QStringLiteral("Variable");
    }
    if (rate == 0)
        return {};
    if (totalBitRate != UINT32_MAX)
        totalBitRate += rate;
    // Rounds to the nearest thousand: 127600 gives 128. The 64-bit sum keeps the added 500 from
    // wrapping at rates near the top of the range.
    return FormatPrintf("%u %s", unsigned((uint64_t(rate) + 500) / 1000), LoadResourceString(1077));
}

void CLibraryRead::ReadVideo(unsigned count)
{
    constexpr EMediaInfoStream V = EMediaInfoStream::Video;
    // PlayTime is in milliseconds, and the integer division drops the fraction: 5999 becomes 5
    // seconds. EstimateMpegLength may replace the value later.
    info.videoLengthSec = double(float(LeadingInteger(Get(EMediaInfoStream::General, 0, "PlayTime")) / 1000));
    info.videoStreams = count;
    const QString codec = Get(V, 0, "Codec");
    if (!codec.isEmpty())
    {
        // Shorter names are padded with zero bytes so that all four indexes exist: "AVC" gives
        // 0x00435641, with 'A' in the lowest byte.
        const QByteArray bytes = codec.left(4).toLatin1().leftJustified(4, '\0');
        info.videoHeader.bmiHeader.compression = MakeFourCC(bytes[0], bytes[1], bytes[2], bytes[3]);
    }
    info.videoFormat = WithAddition(codec, Get(V, 0, "Codec_String"));
    info.videoHeader.bmiHeader.width = int32_t(LeadingInteger(Get(V, 0, "Width")));
    info.videoHeader.bmiHeader.height = int32_t(LeadingInteger(Get(V, 0, "Height")));
    info.videoFrameRate = LeadingNumber(Get(V, 0, "FrameRate"));
    info.videoHeader.bitRate = FirstBitRate(V);
    info.videoAspectRatio = LeadingNumber(Get(V, 0, "AspectRatio"));

    // The record has room for one video stream, so those after the first go to the report as text.
    // The library counts from 0 and the headings from 1: stream 1 is headed "#2".
    for (size_t stream = 1; stream < count; ++stream)
    {
        info.OutputSection(LoadResourceString(657) + QStringLiteral(" #") + QString::number(stream + 1));
        const QString streamCodec = WithAddition(Get(V, stream, "Codec"), Get(V, stream, "Codec_String"));
        if (!streamCodec.isEmpty())
            info.OutputLine(LoadResourceString(660), streamCodec);
        const QString bitRate = BitRateText(V, stream);
        if (!bitRate.isEmpty())
            info.OutputLine(LoadResourceString(661), bitRate);
        const QString width = Get(V, stream, "Width");
        const QString height = Get(V, stream, "Height");
        if (!width.isEmpty() && !height.isEmpty())
            info.OutputLine(LoadResourceString(662) + QStringLiteral(" x ") + LoadResourceString(666),
                            width + QStringLiteral(" x ") + height);
        const QString ratio = Get(V, stream, "AspectRatio");
        if (!ratio.isEmpty())
            info.OutputLine(LoadResourceString(1355), ratio + QStringLiteral("  (") +
                                                          GetAspectRatioText(float(LeadingNumber(ratio))) +
                                                          QLatin1Char(')'));
        const QString rate = Get(V, stream, "FrameRate");
        if (!rate.isEmpty())
            info.OutputLine(LoadResourceString(663), rate);
    }
    found = true;
}

// With a RIFF tag the text is the codec's long name plus its info, otherwise the short name plus
// the long one. The tag is written through the pointer only when one was parsed; later streams
// have nowhere to keep it and pass null.
QString CLibraryRead::AudioCodecText(size_t number, uint16_t* tag)
{
    constexpr EMediaInfoStream A = EMediaInfoStream::Audio;
    uint16_t parsed = 0;
    // The installed release names the codec by its format; the RIFF tag, where there is one, is its codec id.
    if (ParseFormatTag(Get(A, number, "CodecID"), parsed))
    {
        if (tag)
            *tag = parsed;
        return WithAddition(Get(A, number, "Codec_String"), Get(A, number, "Codec_Info"));
    }
    return WithAddition(Get(A, number, "Codec"), Get(A, number, "Codec_String"));
}

void CLibraryRead::ReadAudio(unsigned count)
{
    constexpr EMediaInfoStream A = EMediaInfoStream::Audio;
    info.audioLengthSec = double(float(LeadingInteger(Get(EMediaInfoStream::General, 0, "PlayTime")) / 1000));
    info.audioStreams = count;
    SWaveFormat& wave = info.audioWaveFormat;
    info.audioFormat = AudioCodecText(0, &wave.formatTag);
    wave.channels = uint16_t(LeadingInteger(Get(A, 0, "Channels")));
    wave.samplesPerSec = uint32_t(LeadingInteger(Get(A, 0, "SamplingRate")));
    const uint32_t rate = FirstBitRate(A);
    // The mark for a variable rate is passed on undivided, because an eighth of it would look like
    // a real rate; the page tests for the same value. A rate of 128000 bit/s becomes 16000 bytes.
    wave.avgBytesPerSec = rate == UINT32_MAX ? UINT32_MAX : rate / 8;
    info.audioLanguage = Get(A, 0, "Language_String");
    if (info.audioLanguage.isEmpty())
        info.audioLanguage = Get(A, 0, "Language");

    for (size_t stream = 1; stream < count; ++stream)
    {
        info.OutputSection(LoadResourceString(658) + QStringLiteral(" #") + QString::number(stream + 1));
        const QString codec = AudioCodecText(stream, nullptr);
        if (!codec.isEmpty())
            info.OutputLine(LoadResourceString(660), codec);
        const QString bitRate = BitRateText(A, stream);
        if (!bitRate.isEmpty())
            info.OutputLine(LoadResourceString(661), bitRate);
        const QString channels = Get(A, stream, "Channels");
        if (!channels.isEmpty())
            info.OutputLine(LoadResourceString(664), GetChannelsText(unsigned(LeadingInteger(channels))));
        const QString samplingRate = Get(A, stream, "SamplingRate");
        if (!samplingRate.isEmpty())
            info.OutputLine(LoadResourceString(665),
                            FormatPrintf("%.3f", LeadingInteger(samplingRate) / 1000.0) + QStringLiteral(" kHz"));
        QString language = Get(A, stream, "Language_String");
        if (language.isEmpty())
            language = Get(A, stream, "Language");
        if (!language.isEmpty())
            info.OutputLine(LoadResourceString(420), language);
        const QString languageInfo = Get(A, stream, "Language_Info");
        if (!languageInfo.isEmpty())
            info.OutputLine(LoadResourceString(420), languageInfo);
    }
    found = true;
}

// Writes report sections only: it neither sets found nor touches the bit-rate total. A count of 0
// writes nothing.
void CLibraryRead::ReadTextStreams(EMediaInfoStream kind, const QString& heading, unsigned count)
{
    for (size_t stream = 0; stream < count; ++stream)
    {
        info.OutputSection(heading + QStringLiteral(" #") + QString::number(stream + 1));
        const QString codec = Get(kind, stream, "Codec");
        if (!codec.isEmpty())
            info.OutputLine(LoadResourceString(660), codec);
        QString language = Get(kind, stream, "Language_String");
        // Only subtitles fall back to the plain Language value; a chapter without Language_String
        // gets no such line.
        if (language.isEmpty() && kind == EMediaInfoStream::Text)
            language = Get(kind, stream, "Language");
        if (!language.isEmpty())
            info.OutputLine(LoadResourceString(420), language);
        const QString languageInfo = Get(kind, stream, "Language_Info");
        if (!languageInfo.isEmpty())
            info.OutputLine(LoadResourceString(420), languageInfo);
    }
}

// MPEG streams carry no length of their own: size and total rate give one.
void CLibraryRead::EstimateMpegLength()
{
    if (!info.fileFormat.startsWith(QLatin1String("MPEG")))
        return;
    const bool hasVideo = info.videoStreams > 0;
    const bool hasAudio = info.audioStreams > 0;
    // Without a usable total the lengths taken from PlayTime stay, but are still marked as
    // estimated.
    if (totalBitRate == 0 || totalBitRate == UINT32_MAX)
    {
        info.videoLengthEstimated = hasVideo;
        info.audioLengthEstimated = hasAudio;
        return;
    }
    // Bytes times 8 over bits per second: 30,000,000 bytes at 4,000,000 bit/s give 60 seconds.
    float length = float(double(info.fileSize) * 8.0 / totalBitRate);
    if (hasVideo && info.videoFrameRate > 0)
    {
        // Takes 24 bytes per frame off the size. The frame count needs the earlier PlayTime
        // length, so it must be worked out before videoLengthSec is overwritten: 60 seconds at 25
        // frames are 1500 frames or 36,000 bytes, which turns the 60 seconds above into 59.928.
        const double frames = std::trunc(info.videoLengthSec * info.videoFrameRate);
        length = float((double(info.fileSize) - 24.0 * frames) * 8.0 / totalBitRate);
    }
    if (hasVideo)
    {
        info.videoLengthSec = length;
        info.videoLengthEstimated = true;
    }
    if (hasAudio)
    {
        info.audioLengthSec = length;
        info.audioLengthEstimated = true;
    }
}
} // namespace

bool MediaInfoLibrary_Load()
{
    return Api().library != nullptr;
}

// The caller owns the returned handle and must give it to MediaInfoLibrary_Close.
void* MediaInfoLibrary_Open(const QString& path)
{
    if (!MediaInfoLibrary_Load())
        return nullptr;
    void* handle = Api().newHandle();
    if (handle)
        Api().open(handle, path.toStdWString().c_str());
    return handle;
}

void MediaInfoLibrary_Close(void* handle)
{
    if (!handle)
        return;
    // The file is closed before the object that holds it is deleted; after this the handle must
    // not be used again.
    Api().close(handle);
    Api().deleteHandle(handle);
}

QString MediaInfoLibrary_Get(void* handle, EMediaInfoStream kind, size_t number, const QString& parameter)
{
    if (!handle || !MediaInfoLibrary_Load())
        return {};
    // The library takes and returns wide strings. Its result is copied into a QString at once, so
    // callers never hold a pointer into the library's memory.
    const wchar_t* value = Api().get(handle, InstalledKind(kind), number,
                                     InstalledName(kind, parameter).toStdWString().c_str(), INFO_TEXT, SEARCH_BY_NAME);
    return value ? QString::fromWCharArray(value) : QString();
}

bool GetMediaInfoLibraryInfo(const SMediaFileFacts& file, SMediaInfo& info, bool& missingLibrary)
{
    if (!MediaInfoLibrary_Load())
    {
        const int type = GetFileTypeIdFromName(file.path);
        // The flag is only ever raised, never cleared, so one variable can be passed along for a
        // whole list of files and tells at the end whether any of them lacked the library.
        missingLibrary = missingLibrary || type == ED2KFT_AUDIO || type == ED2KFT_VIDEO;
        return false;
    }
    void* handle = MediaInfoLibrary_Open(file.path);
    if (!handle)
        return false;
    // Closes the handle on each way out, and only after Run has finished with it.
    const std::unique_ptr<void, void (*)(void*)> closer(handle, MediaInfoLibrary_Close);
    return CLibraryRead(handle, info).Run(file);
}
