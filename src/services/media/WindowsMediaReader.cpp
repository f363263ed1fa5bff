/*
 * Fills an SMediaInfo from a Windows Media file, with length, tags and streams taken from
 * libavformat. CWindowsMediaRead::Run opens the file, copies the tags and passes each stream to
 * TakeVideo, TakeAudio or ReportOtherStream. The first video and the first audio stream fill the
 * record's own fields; later ones are counted and otherwise show only in the report. For a report,
 * CAsfHeaderAttributes also reads the header objects straight from the file to list its
 * attributes. CompleteBitRates comes last, since it needs the final stream counts and the rates
 * found.
 */
#include "services/media/WindowsMediaReader.h"

#include "core/text/Localisation.h"
#include "core/text/Printf.h"
#include "services/media/AvFormatInput.h"
#include "services/media/MediaFileReader.h"
#include "services/media/MediaFormatNames.h"
#include "services/media/RichEditStream.h"

#include <QByteArray>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

// FFmpeg's headers are plain C and do not declare C linkage themselves, so without this the linker
// would look for C++ names.
extern "C"
{
#include <libavformat/avformat.h>
}

namespace
{
// Object ids of the ASF header, as stored.
const QByteArray ASF_HEADER = QByteArray::fromHex("3026b2758e66cf11a6d900aa0062ce6c");
const QByteArray ASF_CONTENT_DESCRIPTION = QByteArray::fromHex("3326b2758e66cf11a6d900aa0062ce6c");
const QByteArray ASF_EXTENDED_CONTENT_DESCRIPTION = QByteArray::fromHex("40a4d0d207e3d21197f000a0c95ea850");
const QByteArray ASF_CONTENT_ENCRYPTION = QByteArray::fromHex("fbb3112223bdd211b4b700a0c955fc6e");
const QByteArray ASF_EXTENDED_CONTENT_ENCRYPTION = QByteArray::fromHex("14e68a292226174cb935dae07ee9289c");

constexpr qsizetype GUID_SIZE = 16;
// Each ASF object starts with its 16-byte id and an 8-byte size, and that size includes these 24
// bytes.
constexpr qsizetype OBJECT_HEAD = GUID_SIZE + 8;
constexpr int64_t MAX_HEADER_READ = 1 << 20;

// The numbers are those stored in the file. Any 16-bit value can be cast to this type, so a switch
// over it needs a default for types not listed.
enum class EAttributeType : uint16_t
{
    String = 0,
    Binary = 1,
    Bool = 2,
    DWord = 3,
    QWord = 4,
    Word = 5,
};

struct SAttribute
{
    QString name;
    EAttributeType type = EAttributeType::Binary;
    QString text;       // strings
    uint64_t value = 0; // numbers and BOOL
};

// Takes the size in bytes and ignores an odd last byte. The text ends at its first NUL, as stored
// texts usually count their terminator in the length.
QString Utf16Text(const char* bytes, qsizetype size)
{
    QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes), size / 2);
    if (!text.isEmpty() && (text.front() == QChar(0xFEFF) || text.front() == QChar(0xFFFE)))
        text.remove(0, 1);
    const qsizetype end = text.indexOf(QChar(0));
    return end >= 0 ? text.left(end) : text;
}

// Starts at the last, most significant byte: for the bytes 34 12 the value goes from 0x12 to
// 0x1234. More than 8 bytes would push the upper ones out.
uint64_t LittleEndian(const char* bytes, qsizetype size)
{
    uint64_t value = 0;
    for (qsizetype i = size; i-- > 0;)
        value = value << 8 | uint8_t(bytes[i]);
    return value;
}

// The attributes of the file as a whole: the content description's five texts and the extended description's
// typed pairs, in that order; protection, when the header holds an encryption object.
class CAsfHeaderAttributes final
{
public:
    explicit CAsfHeaderAttributes(const QString& path) { Read(path); }

    const std::vector<SAttribute>& Attributes() const { return attributes; }

private:
    void Read(const QString& path)
    {
        CMediaFileReader file(path);
        // Covers the header object's id and size and the 6 bytes that stand before its first inner
        // object.
        uint8_t head[30];
        if (!file.IsOpen() || !file.Read(head, sizeof head) ||
            QByteArray::fromRawData(reinterpret_cast<const char*>(head), GUID_SIZE) != ASF_HEADER)
            return;
        const uint64_t headerSize = LittleEndian(reinterpret_cast<const char*>(head) + GUID_SIZE, 8);
        // Limits the read to what the file still holds and to 1 MiB; of a longer header, only the
        // objects that lie wholly in that part are used.
        const int64_t available = std::min<int64_t>(file.Size() - file.Pos(), MAX_HEADER_READ);
        QByteArray body;
        // A header size below the 30 bytes already read is refused, so the subtraction cannot
        // wrap.
        if (headerSize < sizeof head ||
            !file.Read(body, std::min<int64_t>(int64_t(headerSize - sizeof head), available)))
            return;
        bool isProtected = false;
        for (qsizetype at = 0; at + OBJECT_HEAD <= body.size();)
        {
            const QByteArray id = body.mid(at, GUID_SIZE);
            const uint64_t size = LittleEndian(body.constData() + at + GUID_SIZE, 8);
            // An object must at least cover its own head, otherwise a size of 0 would keep the
            // loop at the same place for ever. One that reaches past the body ends the loop, and
            // what was read before it stays.
            if (size < uint64_t(OBJECT_HEAD) || size > uint64_t(body.size() - at))
                break;
            const QByteArray payload = body.mid(at + OBJECT_HEAD, qsizetype(size) - OBJECT_HEAD);
            if (id == ASF_CONTENT_DESCRIPTION)
                ReadContentDescription(payload);
            else if (id == ASF_EXTENDED_CONTENT_DESCRIPTION)
                ReadExtendedContentDescription(payload);
            else if (id == ASF_CONTENT_ENCRYPTION || id == ASF_EXTENDED_CONTENT_ENCRYPTION)
                isProtected = true;
            at += qsizetype(size);
        }
        // Added once after the loop, however many encryption objects there are, and also when the
        // loop ended early. ReportFileAttributes looks for this exact name.
        if (isProtected)
            attributes.push_back({QStringLiteral("Is_Protected"), EAttributeType::Bool, {}, 1});
    }

    void ReadContentDescription(const QByteArray& payload)
    {
        static const char* const NAMES[] = {"Title", "Author", "Copyright", "Description", "Rating"};
        if (payload.size() < 10)
            return;
        // Five 2-byte lengths come first, then the five texts in the same order. With lengths 8
        // and 6 the title takes bytes 10 to 17 and the author 18 to 23.
        qsizetype at = 10;
        for (int i = 0; i < 5; ++i)
        {
            const qsizetype length = qsizetype(LittleEndian(payload.constData() + 2 * i, 2));
            // A text that does not fit ends the reading, since the start of the next one depends
            // on it; the texts before it are kept.
            if (length > payload.size() - at)
                return;
            attributes.push_back({QString::fromLatin1(NAMES[i]), EAttributeType::String,
                                  Utf16Text(payload.constData() + at, length), 0});
            at += length;
        }
    }

    void ReadExtendedContentDescription(const QByteArray& payload)
    {
        if (payload.size() < 2)
            return;
        const unsigned count = unsigned(LittleEndian(payload.constData(), 2));
        qsizetype at = 2;
        // The stored count is only an upper limit; each step below checks the bytes left and
        // returns when the data ends sooner.
        for (unsigned i = 0; i < count; ++i)
        {
            if (payload.size() - at < 2)
                return;
            const qsizetype nameLength = qsizetype(LittleEndian(payload.constData() + at, 2));
            // Besides the name, the 2-byte type and the 2-byte value length must fit, which are
            // the 4 bytes added here.
            if (payload.size() - at - 2 < nameLength + 4)
                return;
            SAttribute attribute;
            attribute.name = Utf16Text(payload.constData() + at + 2, nameLength);
            at += 2 + nameLength;
            attribute.type = EAttributeType(LittleEndian(payload.constData() + at, 2));
            const qsizetype valueLength = qsizetype(LittleEndian(payload.constData() + at + 2, 2));
            at += 4;
            if (payload.size() - at < valueLength)
                return;
            const char* value = payload.constData() + at;
            // Moves past the value before looking at it, so that each continue in the switch drops
            // one attribute and the next still starts at the right byte.
            at += valueLength;
            switch (attribute.type)
            {
            case EAttributeType::String:
                // The runtime hands out only texts of more than their terminating zero.
                if (valueLength <= 2 || valueLength % 2 != 0)
                    continue;
                attribute.text = Utf16Text(value, valueLength);
                break;
            // In this object a BOOL takes 4 bytes like a DWORD; any other length drops the
            // attribute.
            case EAttributeType::Bool:
            case EAttributeType::DWord:
                if (valueLength != 4)
                    continue;
                attribute.value = LittleEndian(value, 4);
                break;
            case EAttributeType::QWord:
                if (valueLength != 8)
                    continue;
                attribute.value = LittleEndian(value, 8);
                break;
            case EAttributeType::Word:
                if (valueLength != 2)
                    continue;
                attribute.value = LittleEndian(value, 2);
                break;
            // Binary values and unknown types have no text or number to show and are left out.
            default:
                continue;
            }
            attributes.push_back(attribute);
        }
    }

    std::vector<SAttribute> attributes;
};

// With flags 0 the whole key must match, but upper and lower case do not matter. A missing key and
// a blank value both give an empty text, so callers need only test for that.
QString MetadataText(const AVDictionary* metadata, const char* key)
{
    const AVDictionaryEntry* entry = av_dict_get(metadata, key, nullptr, 0);
    return entry ? QString::fromUtf8(entry->value).trimmed() : QString();
}

// The duration counts units of the stream's time base: 90000 units of 1/1000 give 90 seconds.
// FFmpeg's mark for an unknown duration is negative, so it ends up as 0 here.
double StreamSeconds(const AVStream& stream)
{
    return stream.duration > 0 ? static_cast<double>(stream.duration) * av_q2d(stream.time_base) : 0.0;
}

// Adds to the record it is given, so the stream counts there must start at zero for the first
// streams to be seen as such.
class CWindowsMediaRead final
{
public:
    CWindowsMediaRead(SMediaInfo& record, bool full) : info(record), fullInfo(full) {}

    bool Run(const QString& path, bool& isWindowsMedia);

private:
    void ReportFileAttributes(const QString& path);
    void TakeVideo(const AVStream& stream);
    void TakeAudio(const AVStream& stream);
    void ReportOtherStream(const AVStream& stream);
    void CompleteBitRates(int64_t currentBitRate);
    bool Reporting() const { return fullInfo && info.report; }

    SMediaInfo& info;
    const bool fullInfo;
};

bool CWindowsMediaRead::Run(const QString& path, bool& isWindowsMedia)
{
    const CAvFormatInput input(path, "asf");
    if (!input.IsOpen())
        return false;
    // Borrowed from input, which must therefore live until the streams have been read.
    const AVFormatContext* context = &input.Context();

    info.fileFormat = QStringLiteral("Windows Media");
    isWindowsMedia = true;
    // AV_TIME_BASE is a million units per second, and the integer division drops the fraction:
    // 7900000 becomes 7 seconds. Anything under a second is raised to 1, so that a known length
    // does not read as 0.
    if (context->duration > 0)
        info.lengthSec = std::max<double>(1.0, double(context->duration / AV_TIME_BASE));
    const QString title = MetadataText(context->metadata, "title");
    QString author = MetadataText(context->metadata, "artist");
    if (author.isEmpty())
        author = MetadataText(context->metadata, "author");
    const QString album = MetadataText(context->metadata, "album");
    // Only tags with text replace what the record holds; an empty one leaves the earlier value
    // alone.
    if (!title.isEmpty())
        info.title = title;
    if (!author.isEmpty())
        info.author = author;
    if (!album.isEmpty())
        info.album = album;
    // Comes before the stream loop so that the file's attributes stand above the stream sections
    // in the report.
    if (Reporting())
        ReportFileAttributes(path);

    for (unsigned i = 0; i < context->nb_streams; ++i)
    {
        const AVStream& stream = *context->streams[i];
        // The first stream that names a language decides, whatever its kind, and only in a full
        // read.
        if (fullInfo && info.audioLanguage.isEmpty())
            info.audioLanguage = MetadataText(stream.metadata, "language");
        switch (stream.codecpar->codec_type)
        {
        case AVMEDIA_TYPE_VIDEO:
            TakeVideo(stream);
            break;
        case AVMEDIA_TYPE_AUDIO:
            TakeAudio(stream);
            break;
        default:
            ReportOtherStream(stream);
            break;
        }
    }
    // Must follow the loop: it chooses by the number of streams and fills only rates the streams
    // left open.
    CompleteBitRates(context->bit_rate);
    // A file that opened but gave no stream, length or tag counts as not read, while
    // isWindowsMedia stays true.
    return info.audioStreams > 0 || info.videoStreams > 0 || info.lengthSec > 0 || !info.album.isEmpty() ||
           !info.author.isEmpty() || !info.title.isEmpty();
}

// Called only while reporting, as it uses info.report without a test. It shows texts that are not
// blank and flags that are true; numbers and false flags are passed over.
void CWindowsMediaRead::ReportFileAttributes(const QString& path)
{
    bool sectionOpen = false;
    const CAsfHeaderAttributes header(path);
    for (const SAttribute& attribute : header.Attributes())
    {
        const bool isTrue = attribute.type == EAttributeType::Bool && attribute.value != 0;
        if (!(attribute.type == EAttributeType::String && !attribute.text.trimmed().isEmpty()) && !isTrue)
            continue;
        // Opens the section at the first attribute shown, so a file without any gets no empty
        // section.
        if (!std::exchange(sectionOpen, true))
            info.OutputSection(LoadResourceString(436));
        // Drops the prefix for display, so "WM/Genre" is listed as "Genre".
        const QString label = attribute.name.startsWith(QLatin1String("WM/")) ? attribute.name.mid(3) : attribute.name;
        const bool warn = isTrue && attribute.name == QLatin1String("Is_Protected");
        if (warn)
            info.report->SetFormat(CRichEditStream::EFormat::Warning);
        info.OutputLine(label, isTrue ? LoadResourceString(517) : attribute.text.trimmed());
        // A format set on the report lasts until the next one is set, so the warning must be taken
        // back or later text could inherit it.
        if (warn)
            info.report->SetFormat(CRichEditStream::EFormat::Normal);
    }
}

void CWindowsMediaRead::TakeVideo(const AVStream& stream)
{
    const AVCodecParameters& codec = *stream.codecpar;
    const uint32_t width = uint32_t(std::abs(codec.width));
    const uint32_t height = uint32_t(std::abs(codec.height));
    const double frameRate = AverageFrameRate(stream);
    // A negative rate becomes 0, which CompleteBitRates later takes as not stated.
    const uint32_t bitRate = uint32_t(std::clamp<int64_t>(codec.bit_rate, 0, UINT32_MAX));
    if (++info.videoStreams == 1)
    {
        SVideoInfoHeader& header = info.videoHeader;
        header.bitRate = bitRate;
        // 40 is the size of a BITMAPINFOHEADER. The record keeps the signed width and height,
        // while the ratio and the report use the absolute ones.
        header.bmiHeader.size = 40;
        header.bmiHeader.width = codec.width;
        header.bmiHeader.height = codec.height;
        header.bmiHeader.bitCount = uint16_t(codec.bits_per_coded_sample);
        header.bmiHeader.compression = codec.codec_tag;
        // The time per frame is in units of 100 nanoseconds: 25 frames per second give 400000. An
        // unknown rate of 0 must not get here as a divisor.
        if (frameRate > 0)
            header.avgTimePerFrame = int64_t(10000000.0 / frameRate);
        if (width != 0 && height != 0)
            info.videoAspectRatio = double(width) / double(height);
        info.videoFormat = GetVideoFormatDisplayName(codec.codec_tag);
        info.videoLengthSec = StreamSeconds(stream);
        // A frame rate already in the record takes precedence over the stream's average.
        if (info.videoFrameRate == 0)
            info.videoFrameRate = frameRate;
        return;
    }
    if (!Reporting())
        return;
    info.OutputSection(LoadResourceString(657) + QStringLiteral(" #") + QString::number(info.videoStreams));
    info.OutputLine(LoadResourceString(660), GetVideoFormatDisplayName(codec.codec_tag));
    // Rounds to the nearest thousand: 128499 gives 128 and 128500 gives 129. The sum is made in 64
    // bits, since a rate near the 32-bit limit would wrap.
    if (bitRate != 0)
        info.OutputLine(LoadResourceString(661),
                        QString::number((uint64_t(bitRate) + 500) / 1000) + QStringLiteral(" kBit/s"));
    info.OutputLine(LoadResourceString(662) + QStringLiteral(" x ") + LoadResourceString(666),
                    QStringLiteral("%1 x %2").arg(width).arg(height));
    if (height != 0)
    {
        const double ratio = double(width) / double(height);
        info.OutputLine(LoadResourceString(1355), FormatPrintf("%.3f", ratio) + QStringLiteral("  (") +
                                                      GetAspectRatioText(float(ratio)) + QLatin1Char(')'));
    }
    if (frameRate > 0)
        info.OutputLine(LoadResourceString(663), FormatPrintf("%.3f", frameRate));
}

void CWindowsMediaRead::TakeAudio(const AVStream& stream)
{
    const AVCodecParameters& codec = *stream.codecpar;
    SWaveFormat wave;
    wave.formatTag = uint16_t(codec.codec_tag);
    wave.channels = uint16_t(codec.ch_layout.nb_channels);
    wave.samplesPerSec = uint32_t(codec.sample_rate);
    // FFmpeg gives bits per second and the wave format wants bytes: 128000 becomes 16000.
    wave.avgBytesPerSec = uint32_t(std::clamp<int64_t>(codec.bit_rate / 8, 0, UINT32_MAX));
    wave.blockAlign = uint16_t(codec.block_align);
    wave.bitsPerSample = uint16_t(codec.bits_per_coded_sample);
    // As with video, the first stream goes into the record and writes no section here.
    if (++info.audioStreams == 1)
    {
        info.audioWaveFormat = wave;
        info.audioFormat = GetWaveFormatDisplayName(wave.formatTag);
        info.audioLengthSec = StreamSeconds(stream);
        return;
    }
    if (!Reporting())
        return;
    info.OutputSection(LoadResourceString(658) + QStringLiteral(" #") + QString::number(info.audioStreams));
    info.OutputAudioFormatLines(wave);
}

// Leaves the record's counts and fields alone. The title shows the stream's id from the file, not
// a running number as for video and audio.
void CWindowsMediaRead::ReportOtherStream(const AVStream& stream)
{
    if (!Reporting())
        return;
    const char* kind = "Unknown Stream #";
    if (stream.codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE)
        kind = "Text Stream #";
    else if (stream.codecpar->codec_type == AVMEDIA_TYPE_ATTACHMENT)
        kind = "File Transfer Stream #";
    info.OutputSection(QString::fromLatin1(kind) + QString::number(stream.id));
    if (stream.codecpar->bit_rate > 0)
        info.OutputLine(LoadResourceString(661), QString::number((uint64_t(stream.codecpar->bit_rate) + 500) / 1000) +
                                                     QStringLiteral(" kBit/s"));
}

// A file that states no rate per stream gives the whole file's to its only stream, or to its picture less the sound.
void CWindowsMediaRead::CompleteBitRates(int64_t currentBitRate)
{
    // Beyond this test the whole rate is positive and fits 32 bits, so the casts below lose
    // nothing.
    if (currentBitRate <= 0 || currentBitRate > UINT32_MAX)
        return;
    // The sound's rate is in bytes per second and the picture's in bits, hence the factor of 8
    // below. Both are references, so an assignment changes the record. For either, 0 and
    // 0xFFFFFFFF mean unknown.
    uint32_t& audioRate = info.audioWaveFormat.avgBytesPerSec;
    uint32_t& videoRate = info.videoHeader.bitRate;
    if (info.audioStreams == 1 && info.videoStreams == 0 && (audioRate == 0 || audioRate == 0xFFFFFFFF))
        audioRate = uint32_t(currentBitRate / 8);
    else if (info.videoStreams == 1 && (videoRate == 0 || videoRate == 0xFFFFFFFF))
    {
        // With sound beside it, the picture takes what the sound leaves of the whole rate.
        const int64_t soundBits = audioRate == 0xFFFFFFFF ? 0 : int64_t(audioRate) * 8;
        // With 1000000 bits in all and sound at 16000 bytes per second, the picture gets 1000000 -
        // 128000 = 872000. If the sound already takes the whole rate, the picture's stays unknown;
        // an unknown sound rate counts as 0, so the picture then gets everything.
        if (info.audioStreams == 0 || currentBitRate > soundBits)
            videoRate = uint32_t(currentBitRate - (info.audioStreams == 0 ? 0 : soundBits));
    }
}
} // namespace

bool GetWindowsMediaInfo(const QString& path, SMediaInfo& info, bool& isWindowsMedia, bool fullInfo)
{
    // Cleared first, so that a file that cannot be opened does not leave the caller's old value
    // standing.
    isWindowsMedia = false;
    return CWindowsMediaRead(info, fullInfo).Run(path, isWindowsMedia);
}
