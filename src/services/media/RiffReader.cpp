/*
 * Walks the chunks of a RIFF file and fills an SMediaInfo with the formats, lengths, title and
 * author it finds; a full read with a report also writes report sections. GetRIFFHeaders opens the
 * file and hands it to CRiffWalk, whose Run calls ReadChunk until the counted bytes are used up or
 * a step ends the walk. Lists go on to ReadList, and ReadAVIStreamList parses a stream list before
 * its values are taken over. The walk only moves forward, so each step must leave the reader where
 * the next chunk starts. Finish derives the values that need the whole walk.
 */
#include "services/media/RiffReader.h"

#include "core/text/Localisation.h"
#include "core/text/Printf.h"
#include "services/media/MediaFileReader.h"
#include "services/media/MediaFormatNames.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// These limits bound how much a size stated in the file can make the reader load. An overlong
// format or stream name fails the read, while an overlong INFO list is skipped and an overlong
// INFO text counts as empty.
constexpr uint32_t MAX_FORMAT_SIZE = 4096;
constexpr uint32_t MAX_STREAM_NAME_SIZE = 512;
constexpr uint32_t MAX_INFO_LIST_SIZE = 65536;
constexpr uint32_t MAX_INFO_TEXT_SIZE = 512;
// Stands in for a RIFF size too small to be real. It only has to keep Run's loop going, since the
// bytes are not counted down in that case.
constexpr uint32_t OPEN_ENDED_SIZE = 0xFFFFFFF0;

constexpr uint32_t ID_RIFF = MakeFourCC('R', 'I', 'F', 'F');
constexpr uint32_t ID_AVI = MakeFourCC('A', 'V', 'I', ' ');
constexpr uint32_t ID_WAVE = MakeFourCC('W', 'A', 'V', 'E');
constexpr uint32_t ID_FMT = MakeFourCC('f', 'm', 't', ' ');
constexpr uint32_t ID_DATA = MakeFourCC('d', 'a', 't', 'a');
constexpr uint32_t ID_IDX1 = MakeFourCC('i', 'd', 'x', '1');
constexpr uint32_t ID_LIST = MakeFourCC('L', 'I', 'S', 'T');
constexpr uint32_t ID_AVIH = MakeFourCC('a', 'v', 'i', 'h');
constexpr uint32_t ID_INFO = MakeFourCC('I', 'N', 'F', 'O');
constexpr uint32_t ID_MOVI = MakeFourCC('m', 'o', 'v', 'i');
constexpr uint32_t ID_HDRL = MakeFourCC('h', 'd', 'r', 'l');
constexpr uint32_t ID_STRL = MakeFourCC('s', 't', 'r', 'l');
constexpr uint32_t ID_STRH = MakeFourCC('s', 't', 'r', 'h');
constexpr uint32_t ID_STRF = MakeFourCC('s', 't', 'r', 'f');
constexpr uint32_t ID_STRN = MakeFourCC('s', 't', 'r', 'n');
constexpr uint32_t ID_VIDS = MakeFourCC('v', 'i', 'd', 's');
constexpr uint32_t ID_AUDS = MakeFourCC('a', 'u', 'd', 's');

// The INFO entries the report shows, in no particular order: the id and its label.
struct SInfoLabel
{
    uint32_t id;
    uint32_t stringId; // 0: the text below
    const char* text;
};
// A row sets either stringId or text; with stringId 0 the text must not be null, because
// ReadInfoList then uses it as the label.
constexpr SInfoLabel INFO_LABELS[] = {
    {MakeFourCC('I', 'C', 'R', 'D'), 490, nullptr},  {MakeFourCC('I', 'S', 'B', 'J'), 0, "Subject"},
    {MakeFourCC('I', 'N', 'A', 'M'), 803, nullptr},  {MakeFourCC('I', 'C', 'O', 'P'), 0, "Copyright"},
    {MakeFourCC('I', 'S', 'F', 'T'), 0, "Software"}, {MakeFourCC('I', 'C', 'M', 'T'), 786, nullptr},
    {MakeFourCC('I', 'A', 'R', 'T'), 1436, nullptr},
};
constexpr uint32_t ID_INAM = MakeFourCC('I', 'N', 'A', 'M');
constexpr uint32_t ID_IART = MakeFourCC('I', 'A', 'R', 'T');

// Gives the number of pad bytes after a chunk, not the padded size: 1 for a size of 13, 0 for 14.
// RIFF chunks start at even offsets, but the stored size leaves the pad byte out.
uint32_t Padded(uint32_t size)
{
    return size & 1;
}

// A text of the file: 8-bit, up to its first NUL, line breaks made spaces so that it fits on one line.
QString FileText(const char* bytes, qsizetype size)
{
    const auto end = std::find(bytes, bytes + size, '\0');
    QString text = QString::fromLocal8Bit(bytes, end - bytes);
    text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

// The caller must have checked for at least 16 bytes, as the fields are read without a test here.
// Further format bytes are ignored.
SWaveFormat WaveFormatOf(const QByteArray& format)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(format.constData());
    SWaveFormat wave;
    wave.formatTag = GetLE16(bytes);
    wave.channels = GetLE16(bytes + 2);
    wave.samplesPerSec = GetLE32(bytes + 4);
    wave.avgBytesPerSec = GetLE32(bytes + 8);
    wave.blockAlign = GetLE16(bytes + 12);
    wave.bitsPerSample = GetLE16(bytes + 14);
    return wave;
}

// Needs at least 40 bytes, checked by the caller. Width and height are signed, because a negative
// height marks a picture stored from the top row down.
SBitmapInfoHeader BitmapHeaderOf(const QByteArray& format)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(format.constData());
    SBitmapInfoHeader header;
    header.size = GetLE32(bytes);
    header.width = int32_t(GetLE32(bytes + 4));
    header.height = int32_t(GetLE32(bytes + 8));
    header.planes = GetLE16(bytes + 12);
    header.bitCount = GetLE16(bytes + 14);
    header.compression = GetLE32(bytes + 16);
    header.sizeImage = GetLE32(bytes + 20);
    header.xPelsPerMeter = int32_t(GetLE32(bytes + 24));
    header.yPelsPerMeter = int32_t(GetLE32(bytes + 28));
    header.clrUsed = GetLE32(bytes + 32);
    header.clrImportant = GetLE32(bytes + 36);
    return header;
}

QString SectionTitle(const QString& label, uint32_t number, const QString& streamName)
{
    QString title = label + QStringLiteral(" #") + QString::number(number);
    if (!streamName.isEmpty())
        title += QStringLiteral(": \"") + streamName + QLatin1Char('"');
    return title;
}

// Serves for one walk: Run does not reset the counters. The stream counts in the record must start
// at zero too, since a stream counts as the first when its increment gives 1.
class CRiffWalk final
{
public:
    CRiffWalk(CMediaFileReader& reader, SMediaInfo& record, bool full) : file(reader), info(record), fullInfo(full) {}

    bool Run(bool& isAvi);

private:
    // Next goes on with the following chunk. Success ends the walk early but still lets Finish
    // run, whereas Failure makes Run return false without it.
    enum class EStep
    {
        Next,
        Success,
        Failure,
    };

    EStep ReadChunk();
    EStep ReadFormat(uint32_t size);
    EStep ReadList(uint32_t size, bool truncated);
    EStep ReadInfoList(uint32_t length);
    EStep ReadStreamList(uint32_t length);
    void TakeVideoStream(const SAVIStreamDescription& stream, uint32_t frames, double rate, double seconds);
    void TakeAudioStream(const SAVIStreamDescription& stream, double seconds);
    void ReportLength(double seconds);
    bool Reporting() const { return fullInfo && info.report; }
    void Finish();

    CMediaFileReader& file;
    SMediaInfo& info;
    const bool fullInfo;
    uint32_t form = 0;
    // False when the RIFF size was unusable; remaining then stays as it is, and only the result of
    // a step ends the walk.
    bool sizeKnown = true;
    // Bytes of the RIFF data still to be walked, kept only while sizeKnown is true.
    uint32_t remaining = 0;
    uint32_t streamIndex = 0;
    uint32_t unknownStreams = 0;
    // Size of the movie data without its list type; stays 0 when no such list was met.
    uint32_t moviLength = 0;
    uint32_t videoFrames = 0;
    // Sum over the second and later audio streams, which have no place of their own in the record
    // but count in Finish.
    uint32_t extraAudioBytesPerSec = 0;
};

bool CRiffWalk::Run(bool& isAvi)
{
    uint8_t head[12];
    if (!file.Read(head, sizeof head) || GetLE32(head) != ID_RIFF)
        return false;
    uint32_t size = GetLE32(head + 4);
    // Even an empty RIFF file needs 4 bytes for its form type, so a smaller size is taken as not
    // filled in. Without this the subtraction below would wrap.
    if (size < 4)
    {
        sizeKnown = false;
        size = OPEN_ENDED_SIZE;
    }
    remaining = size - 4;
    form = GetLE32(head + 8);
    if (form == ID_AVI)
        isAvi = true;
    else if (form != ID_WAVE)
        return false;

    // A chunk head takes 8 bytes; fewer left over cannot hold another chunk.
    while (remaining >= 8)
    {
        const EStep step = ReadChunk();
        if (step == EStep::Failure)
            return false;
        if (step == EStep::Success)
            break;
    }
    Finish();
    return true;
}

CRiffWalk::EStep CRiffWalk::ReadChunk()
{
    uint8_t head[8];
    if (!file.Read(head, sizeof head))
        return EStep::Failure;
    const uint32_t id = GetLE32(head);
    const uint32_t size = GetLE32(head + 4);
    // An all-zero head is taken as the end of the data. That is good enough once a stream was
    // found, but a failure before that.
    if (id == 0 && size == 0)
        return info.videoStreams || info.audioStreams ? EStep::Success : EStep::Failure;
    bool truncated = false;
    if (sizeKnown)
    {
        remaining -= 8;
        // A chunk that claims more than is left fails the read. Only a list may go on, and
        // ReadList then accepts it just for the header list.
        if (remaining < size)
        {
            if (id != ID_LIST)
                return EStep::Failure;
            truncated = true;
        }
        // Wraps for a truncated list; descending into it adds the same amount back.
        remaining -= size + Padded(size);
        // The last chunk's pad byte may be missing from the RIFF size: 5 bytes left, less a size
        // of 5 and 1 pad byte, wraps to 0xFFFFFFFF, which means that nothing is left.
        if (remaining == 0xFFFFFFFF)
            remaining = 0;
    }

    switch (id)
    {
    case ID_FMT:
        if (form == ID_WAVE)
            return ReadFormat(size);
        break;
    // The quick read looks for nothing behind the index, so it can stop here.
    case ID_IDX1:
        if (!fullInfo)
            return EStep::Success;
        break;
    case ID_LIST:
        return ReadList(size, truncated);
    case ID_DATA:
        // The length is the data size over the byte rate, but at least one second: 176400 bytes at
        // 88200 per second give 2.0, 1000 bytes give 1.0. It relies on the format chunk having
        // come first, and a rate of 0 or 0xFFFFFFFF counts as unknown.
        if (form == ID_WAVE && info.audioStreams == 1 && info.videoStreams == 0 &&
            info.audioWaveFormat.avgBytesPerSec != 0 && info.audioWaveFormat.avgBytesPerSec != 0xFFFFFFFF)
            info.audioLengthSec = std::max(1.0, double(size) / info.audioWaveFormat.avgBytesPerSec);
        break;
    default:
        break;
    }
    // The sum is made in 64 bits, so a size near the 32-bit limit cannot wrap to a short skip.
    return file.Skip(int64_t(size) + Padded(size)) ? EStep::Next : EStep::Failure;
}

CRiffWalk::EStep CRiffWalk::ReadFormat(uint32_t size)
{
    QByteArray format;
    if (size > MAX_FORMAT_SIZE || !file.Read(format, size) || !file.Skip(Padded(size)))
        return EStep::Failure;
    // A format that is not empty counts as a stream even when it is too short to use; the fields
    // are taken only from the first one, and only from 16 bytes on.
    if (size != 0 && ++info.audioStreams == 1 && size >= 16)
    {
        info.audioWaveFormat = WaveFormatOf(format);
        info.audioFormat = GetWaveFormatDisplayName(info.audioWaveFormat.formatTag);
    }
    return EStep::Next;
}

CRiffWalk::EStep CRiffWalk::ReadList(uint32_t size, bool truncated)
{
    uint8_t typeBytes[4];
    if (!file.Read(typeBytes, sizeof typeBytes))
        return EStep::Failure;
    const uint32_t type = GetLE32(typeBytes);
    // Only the header list may run past the RIFF size, because its chunks are walked one by one
    // and each is checked again.
    if (truncated && type != ID_HDRL)
        return EStep::Failure;
    // A list must at least hold its 4-byte type. The header list is let through, and so is the
    // movie list when the RIFF size was unusable too, as its own size may be just as unset.
    if (size < 4 && type != ID_HDRL && !(type == ID_MOVI && !sizeKnown))
        return EStep::Failure;
    const uint32_t length = size < 4 ? 0 : size - 4;
    switch (type)
    {
    case ID_INFO:
        if (length < MAX_INFO_LIST_SIZE)
            return ReadInfoList(length);
        break;
    case ID_MOVI:
        moviLength = length;
        // The quick read ends at the movie data; a full read skips it to reach what follows, such
        // as an INFO list or the index.
        if (!fullInfo)
            return EStep::Success;
        break;
    case ID_HDRL:
        // Its chunks follow in the walk; the list's own size is taken back from the count.
        if (sizeKnown)
            remaining += 4 + length + Padded(size);
        return EStep::Next;
    case ID_STRL:
    {
        // ReadStreamList uses up the list's contents, which leaves only the pad byte to skip, and
        // that only if the step went well.
        const EStep step = ReadStreamList(length);
        return step != EStep::Next || file.Skip(Padded(size)) ? step : EStep::Failure;
    }
    default:
        break;
    }
    return file.Skip(int64_t(length) + Padded(size)) ? EStep::Next : EStep::Failure;
}

CRiffWalk::EStep CRiffWalk::ReadInfoList(uint32_t length)
{
    QByteArray list;
    // A list that is cut short costs only its own entries: Success stops the walk but keeps the
    // streams found so far.
    if (!file.Read(list, length))
        return EStep::Success;
    // The list type takes 4 bytes, so length is odd exactly when the list's full size is, and its
    // parity decides the pad byte.
    if (Padded(length) && !file.Skip(1))
        return EStep::Success;
    if (Reporting())
        info.OutputSection(LoadResourceString(436));
    qsizetype at = 0;
    while (at + 8 <= list.size())
    {
        const auto* entry = reinterpret_cast<const uint8_t*>(list.constData() + at);
        const uint32_t id = GetLE32(entry);
        const uint32_t size = GetLE32(entry + 4);
        at += 8;
        // An entry that reaches past the list makes the positions after it meaningless, so the
        // walk ends with what it has.
        if (size > uint32_t(list.size() - at))
            return EStep::Success;
        const QString text = size < MAX_INFO_TEXT_SIZE ? FileText(list.constData() + at, size) : QString();
        // May step one past the end when the last entry is odd and its pad byte is absent; the
        // loop condition then ends the loop.
        at += qsizetype(size) + Padded(size);
        // Title and author are taken in a quick read as well, before the test for the report. With
        // repeated entries the last one stays.
        if (id == ID_INAM)
            info.title = text;
        else if (id == ID_IART)
            info.author = text;
        if (!Reporting() || text.isEmpty())
            continue;
        for (const SInfoLabel& label : INFO_LABELS)
            if (label.id == id)
                info.OutputLine(label.stringId ? LoadResourceString(label.stringId) : QLatin1String(label.text), text);
    }
    return EStep::Next;
}

CRiffWalk::EStep CRiffWalk::ReadStreamList(uint32_t length)
{
    SAVIStreamDescription stream;
    if (!ReadAVIStreamList(file, length, stream))
        return EStep::Failure;
    const uint8_t* header = stream.header.data();
    const uint32_t scale = GetLE32(header + 20);
    const uint32_t rateValue = GetLE32(header + 24);
    const uint32_t frames = GetLE32(header + 32);
    // The rate is stored as a fraction: 30000 over 1001 gives about 29.97 per second, and 2997
    // frames then last about 100 seconds. A short or absent stream header reads as zeros, so both
    // values become 0 instead of dividing by zero.
    const double rate = scale ? double(rateValue) / scale : 0.0;
    const double seconds = rate != 0 ? frames / rate : 0.0;
    const uint32_t type = GetLE32(header);
    if (type == ID_VIDS)
        TakeVideoStream(stream, frames, rate, seconds);
    else if (type == ID_AUDS)
        TakeAudioStream(stream, seconds);
    else
    {
        ++unknownStreams;
        if (Reporting())
        {
            info.OutputSection(SectionTitle(QStringLiteral("Unknown Stream"), streamIndex, stream.name));
            ReportLength(seconds);
        }
    }
    // Counts streams of every kind from 0, unlike the video and audio numbers in the section
    // titles, which count their own kind from 1.
    ++streamIndex;
    return EStep::Next;
}

void CRiffWalk::TakeVideoStream(const SAVIStreamDescription& stream, uint32_t frames, double rate, double seconds)
{
    const bool hasHeader = stream.format.size() >= 40;
    const SBitmapInfoHeader bitmap = hasHeader ? BitmapHeaderOf(stream.format) : SBitmapInfoHeader{};
    // The sign only tells the row order. Converting to double first keeps the smallest 32-bit
    // value from overflowing in abs.
    const double width = std::abs(double(bitmap.width));
    const double height = std::abs(double(bitmap.height));
    // The first video stream fills the record and writes no section here; later ones are counted
    // and appear only in the report.
    if (++info.videoStreams == 1)
    {
        info.videoLengthSec = seconds;
        info.videoFrameRate = rate;
        videoFrames = frames;
        if (hasHeader)
        {
            info.videoHeader.bmiHeader = bitmap;
            info.videoFormat = GetVideoFormatDisplayName(bitmap.compression);
            if (width != 0 && height != 0)
                info.videoAspectRatio = width / height;
        }
        return;
    }
    if (!Reporting())
        return;
    info.OutputSection(SectionTitle(LoadResourceString(657), info.videoStreams, stream.name));
    if (hasHeader)
    {
        info.OutputLine(LoadResourceString(660), GetVideoFormatDisplayName(bitmap.compression));
        if (width != 0 && height != 0)
        {
            info.OutputLine(LoadResourceString(662) + QStringLiteral(" x ") + LoadResourceString(666),
                            QStringLiteral("%1 x %2").arg(width).arg(height));
            const double ratio = width / height;
            info.OutputLine(LoadResourceString(1355), FormatPrintf("%.3f", ratio) + QStringLiteral("  (") +
                                                          GetAspectRatioText(float(ratio)) + QLatin1Char(')'));
        }
    }
    ReportLength(seconds);
}

void CRiffWalk::TakeAudioStream(const SAVIStreamDescription& stream, double seconds)
{
    const bool hasFormat = stream.format.size() >= 16;
    const SWaveFormat wave = hasFormat ? WaveFormatOf(stream.format) : SWaveFormat{};
    if (++info.audioStreams == 1)
    {
        info.audioLengthSec = seconds;
        if (hasFormat)
        {
            info.audioWaveFormat = wave;
            info.audioFormat = GetWaveFormatDisplayName(wave.formatTag);
        }
        return;
    }
    // Added before the test for the report, because Finish needs the sum in a quick read as well.
    if (hasFormat)
        extraAudioBytesPerSec += wave.avgBytesPerSec;
    if (!Reporting())
        return;
    info.OutputSection(SectionTitle(LoadResourceString(658), info.audioStreams, stream.name));
    if (hasFormat)
        info.OutputAudioFormatLines(wave);
    ReportLength(seconds);
}

void CRiffWalk::ReportLength(double seconds)
{
    if (seconds != 0)
        info.OutputLine(LoadResourceString(656), FormatMediaLength(seconds));
}

void CRiffWalk::Finish()
{
    if (form == ID_AVI)
    {
        info.fileFormat = QStringLiteral("AVI");
        // The estimate holds only for a single picture stream with a known length; an unknown
        // stream would take an unknown share of the movie data.
        if (info.videoStreams == 1 && unknownStreams == 0 && info.videoLengthSec != 0)
        {
            // What the movie data holds besides the chunk headers of the frames, less the later sound tracks.
            const double bytesPerSec =
                (double(moviLength) - 8.0 * videoFrames) / info.videoLengthSec - extraAudioBytesPerSec;
            // With 1000800 bytes, 100 frames, 10 seconds and 16000 bytes per second of later
            // sound, (1000800 - 800) / 10 - 16000 gives 84000, so 672000 bits per second. The
            // clamp turns a negative result, as with no movie list, into 0 and keeps the
            // conversion in range.
            info.videoHeader.bitRate = uint32_t(std::clamp(bytesPerSec * 8, 0.0, 4294967295.0));
        }
    }
    else
        info.fileFormat = QStringLiteral("WAV (RIFF)");
    info.FillLengthFromStreams();
}
} // namespace

bool ReadAVIStreamList(CMediaFileReader& file, uint32_t listLength, SAVIStreamDescription& stream)
{
    uint32_t remaining = listLength;
    while (remaining >= 8)
    {
        uint8_t head[8];
        if (!file.Read(head, sizeof head))
            return false;
        const uint32_t id = GetLE32(head);
        const uint32_t size = GetLE32(head + 4);
        // The loop condition ensures that 8 bytes are left, so the subtraction cannot wrap.
        if (size > remaining - 8)
            return false;
        remaining -= 8 + size;
        // The pad byte is taken off only if the list still has one, so an odd last chunk leaves 0
        // and does not wrap.
        remaining = Padded(size) && remaining ? remaining - 1 : remaining;
        switch (id)
        {
        case ID_STRH:
        {
            // Clearing first means that a header shorter than 56 bytes leaves zeros in the missing
            // fields; bytes beyond 56 are skipped.
            stream.header.fill(0);
            const uint32_t taken = std::min<uint32_t>(size, uint32_t(stream.header.size()));
            if (!file.Read(stream.header.data(), taken) || !file.Skip(int64_t(size - taken) + Padded(size)))
                return false;
            break;
        }
        case ID_STRF:
            if (size > MAX_FORMAT_SIZE || !file.Read(stream.format, size) || !file.Skip(Padded(size)))
                return false;
            break;
        case ID_STRN:
        {
            QByteArray name;
            if (size > MAX_STREAM_NAME_SIZE || !file.Read(name, size) || !file.Skip(Padded(size)))
                return false;
            stream.name = FileText(name.constData(), name.size());
            break;
        }
        default:
            if (!file.Skip(int64_t(size) + Padded(size)))
                return false;
            break;
        }
    }
    // Fewer than 8 bytes are left and cannot form a chunk; skipping them brings the reader to the
    // end of the list for the caller.
    return file.Skip(remaining);
}

bool GetRIFFHeaders(const QString& path, SMediaInfo& info, bool& isAvi, bool fullInfo)
{
    isAvi = false;
    CMediaFileReader file(path);
    if (!file.IsOpen())
        return false;
    // A name the caller has already set is kept.
    if (info.fileName.isEmpty())
        info.fileName = QFileInfo(path).fileName();
    return CRiffWalk(file, info, fullInfo).Run(isAvi);
}
