/*
 * Turns the media file at a path into tags for its length, bit rate, codec, title, artist and
 * album. ExtractMediaTags picks one of two routes by the extension: ID3 reading for MPEG audio, or
 * the container route, which looks at the first bytes, lets the one matching reader fill an
 * SMediaInfo and converts that. Both routes build a fresh list and leave out empty texts and zero
 * numbers, so a missing tag means the value is not known. No state is kept between calls, and an
 * exception in either route ends as an empty list.
 */
#include "files/known/MediaMetaData.h"

#include "core/log/Log.h"
#include "core/io/Tag.h"
#include "files/known/KnownFile.h"
#include "platform/UniqueFd.h"
#include "services/MediaInfo.h"
#include "services/media/Id3Reading.h"
#include "services/media/MediaFormatNames.h"
#include "services/media/RealMediaReader.h"
#include "services/media/RiffReader.h"
#include "services/media/WindowsMediaReader.h"

#include <QFile>
#include <QFileInfo>

#include <id3/globals.h>

#include <initializer_list>

#include <fcntl.h>
#include <unistd.h>

namespace
{
constexpr int MAX_METADATA_TEXT = 80;

void AddText(std::vector<std::unique_ptr<CTag>>& tags, uint8_t id, const QString& text)
{
    const QString trimmed = TrimMetaDataText(text);
    if (!trimmed.isEmpty())
        tags.push_back(std::make_unique<CTag>(CTag::CTagString(id, trimmed)));
}

// Zero stands for "not known" in the readings, so it makes no tag. This also drops values that
// were rounded down to zero before the call.
void AddNumber(std::vector<std::unique_ptr<CTag>>& tags, uint8_t id, uint32_t value)
{
    if (value != 0)
        tags.push_back(std::make_unique<CTag>(CTag::CTagIntById(id, value)));
}

// The first non-empty text of the frames of these kinds, in the order given.
QString FrameText(const SId3Reading& reading, std::initializer_list<ID3_FrameID> kinds)
{
    // The kinds form the outer loop, so an earlier kind wins wherever its frame sits in the file:
    // a composer is returned only when no lead artist, band or conductor frame has text.
    for (const ID3_FrameID kind : kinds)
        for (const SId3Frame& frame : reading.frames)
            if (frame.id == kind && !frame.text.isEmpty())
                return frame.text;
    return {};
}

std::vector<std::unique_ptr<CTag>> ExtractMpegAudioTags(const QString& path)
{
    std::vector<std::unique_ptr<CTag>> tags;
    const SId3Reading reading = ReadId3(path);
    // Length and bit rate need the MPEG header; the texts below are added even without one.
    if (reading.hasHeader)
    {
        AddNumber(tags, FT_MEDIA_LENGTH, reading.seconds);
        // A variable bit rate, when there is one, takes the place of the plain one. The division
        // below cuts off the rest: 128000 gives 128, and 127999 gives 127.
        const uint32_t bitRate = reading.vbrBitRate != 0 ? reading.vbrBitRate : reading.bitRate;
        AddNumber(tags, FT_MEDIA_BITRATE, bitRate / 1000);
    }
    AddText(tags, FT_MEDIA_ALBUM, FrameText(reading, {ID3FID_ALBUM}));
    AddText(tags, FT_MEDIA_TITLE, FrameText(reading, {ID3FID_TITLE}));
    AddText(tags, FT_MEDIA_ARTIST,
            FrameText(reading, {ID3FID_LEADARTIST, ID3FID_BAND, ID3FID_CONDUCTOR, ID3FID_COMPOSER}));
    return tags;
}

enum class Container
{
    None,
    Riff,
    RealMedia,
    WindowsMedia,
};

// The container the file's first bytes name. Each reader below parses a file through before it says no, which a
// share of many small files would pay for three times each: only the one of the file's own kind is asked.
Container ContainerOf(const QString& path)
{
    static const QByteArray ASF_HEADER_OBJECT = QByteArray::fromHex("3026b2758e66cf11a6d900aa0062ce6c");
    // A plain read: a buffered device costs more than the file's first bytes are worth in a share of many files.
    const CUniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    // A file that cannot be opened counts as no known container, so the caller gets no tags rather
    // than an error.
    if (!fd.IsValid())
        return Container::None;
    char bytes[16]; // the longest of the signatures, the ASF header object's id
    // A short file gives fewer than 16 bytes and a failed read gives -1; the length chosen below
    // then leaves a short or empty head. That head does not copy the bytes, so it must not outlive
    // this array.
    const ssize_t got = ::pread(fd.Get(), bytes, sizeof bytes, 0);
    const QByteArray head = QByteArray::fromRawData(bytes, got > 0 ? qsizetype(got) : 0);
    if (head.startsWith("RIFF") || head.startsWith("RF64"))
        return Container::Riff;
    if (head.startsWith(".RMF"))
        return Container::RealMedia;
    // Equality needs all 16 bytes, so a shorter file cannot match here, while the tests above need
    // only the first four.
    return head == ASF_HEADER_OBJECT ? Container::WindowsMedia : Container::None;
}

bool ReadMediaInfoOfContainer(const QString& path, SMediaInfo& info)
{
    // The readers demand this output, but only their return value decides here.
    bool isOfKind = false;
    switch (ContainerOf(path))
    {
    case Container::Riff:
        return GetRIFFHeaders(path, info, isOfKind, false);
    case Container::RealMedia:
        return GetRealMediaInfo(path, info, isOfKind, false);
    case Container::WindowsMedia:
        return GetWindowsMediaInfo(path, info, isOfKind, false);
    case Container::None:
        break;
    }
    return false;
}

std::vector<std::unique_ptr<CTag>> ExtractReaderTags(const QString& path)
{
    std::vector<std::unique_ptr<CTag>> tags;
    SMediaInfo info;
    if (!ReadMediaInfoOfContainer(path, info))
        return tags;

    // The length of the whole file comes first. When it is zero, the length of the video stream is
    // used, or that of the audio stream if there is no video.
    double length = info.lengthSec;
    if (length == 0)
        length = info.videoStreams ? info.videoLengthSec : info.audioLengthSec;
    QString codec;
    uint32_t bitRate = 0;
    // With both kinds of stream present, codec and bit rate describe the video alone.
    if (info.videoStreams)
    {
        codec = GetVideoCodecName(info.videoHeader.bmiHeader.compression);
        // Adding 500 rounds to the nearest kilobit: 1499500 gives 1500, and 1499499 gives 1499.
        bitRate = (info.videoHeader.bitRate + 500) / 1000;
    }
    else if (info.audioStreams)
    {
        codec = GetWaveFormatName(info.audioWaveFormat.formatTag).trimmed().toLower();
        // Bytes per second become kilobits: 16000 * 8 is 128000, which gives 128.
        bitRate = (info.audioWaveFormat.avgBytesPerSec * 8 + 500) / 1000;
    }
    // The fraction is cut off, so 59.9 seconds becomes 59, and a clip shorter than one second gets
    // no length tag.
    AddNumber(tags, FT_MEDIA_LENGTH, static_cast<uint32_t>(length));
    if (!codec.isEmpty())
        tags.push_back(std::make_unique<CTag>(CTag::CTagString(FT_MEDIA_CODEC, codec)));
    AddNumber(tags, FT_MEDIA_BITRATE, bitRate);
    AddText(tags, FT_MEDIA_TITLE, info.title);
    AddText(tags, FT_MEDIA_ARTIST, info.author);
    AddText(tags, FT_MEDIA_ALBUM, info.album);
    return tags;
}
} // namespace

QString TrimMetaDataText(const QString& text)
{
    QString trimmed = text.trimmed();
    // The cut can fall right behind a blank, hence the second trim: 79 letters, a blank and more
    // text end as the 79 letters.
    if (trimmed.size() > MAX_METADATA_TEXT)
        trimmed = trimmed.left(MAX_METADATA_TEXT).trimmed();
    return trimmed;
}

// Values below six index the table, so 1 gives "rle8". Any other value is read as four characters,
// lowest byte first: 0x44495658 holds X, V, I, D and gives "xvid". The result is empty when the
// value has no usable name.
QString GetVideoCodecName(uint32_t compression)
{
    static const char* const named[] = {"rgb", "rle8", "rle4", "bitfields", "jpeg", "png"};
    if (compression < std::size(named))
        return QString::fromLatin1(named[compression]);
    QString code;
    for (int i = 0; i < 4; ++i)
    {
        const char c = static_cast<char>((compression >> (8 * i)) & 0xFF);
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                             c == '.' || c == '_';
        // One character outside the allowed set rejects the whole code, so binary values do not
        // end up as text in a tag.
        if (!allowed)
            return {};
        code += QLatin1Char(c);
    }
    // Short codes are padded with blanks at the end: "XY  " becomes "xy", while a single remaining
    // character is too little and gives an empty name.
    while (!code.isEmpty() && code.back().isSpace())
        code.chop(1);
    return code.size() >= 2 ? code.toLower() : QString();
}

std::vector<std::unique_ptr<CTag>> ExtractMediaTags(const QString& path, const QString& name)
{
    // The extension comes from the name and not from the path, which is used only to open the
    // file. Lower case makes "MP3" and "mp3" equal.
    const QString extension = QFileInfo(name).suffix().toLower();
    const bool mpegAudio = extension == QLatin1String("mp3") || extension == QLatin1String("mp2") ||
                           extension == QLatin1String("mp1") || extension == QLatin1String("mpa");
    try
    {
        return mpegAudio ? ExtractMpegAudioTags(path) : ExtractReaderTags(path);
    }
    catch (...)
    {
        WriteDebugLog(mpegAudio ? "Unhandled exception while extracting file meta (MP3) data from \"%s\""
                                : "Unhandled exception while extracting file meta (AVI) data from \"%s\"",
                      path);
        return {};
    }
}
