/*
 * Walks the chunks of a Real Media file and gathers title, length, streams and codecs into the
 * record. CRealMediaWalk::Run checks the file header, then calls ReadChunk until everything wanted
 * was found or a chunk ends the walk. ReadChunk loads a chunk's fields into memory and hands
 * stream chunks to ReadStream, which passes the codec data on to ReadVideo, ReadAudio or
 * ReadFileInfo. These parse through CByteCursor or after checking the size, so a short chunk
 * yields missing values instead of reads past its end. The report is written last, from what the
 * walk has collected.
 */
#include "services/media/RealMediaReader.h"

#include "core/text/Localisation.h"
#include "core/text/Printf.h"
#include "services/media/MediaFileReader.h"
#include "services/media/MediaFormatNames.h"

#include <QFileInfo>

#include <algorithm>
#include <vector>

namespace
{
// A stream whose codec data is larger is still counted and keeps its bit rate and length, but its
// codec is not read.
constexpr uint32_t MAX_STREAM_DATA_SIZE = 8191;
// Logical file information is only a list of short properties; more than this is not worth reading.
constexpr uint32_t MAX_FILE_INFO_SIZE = 1 << 20;

// The chunk ids as the big-endian files hold them.
constexpr uint32_t BigId(char a, char b, char c, char d)
{
    // BigId('P', 'R', 'O', 'P') is 0x50524F50, the value GetBE32 gives for these bytes in file
    // order. The casts to uint8_t keep a negative char from spreading its sign into the higher
    // bytes.
    return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 | uint8_t(d);
}
constexpr uint32_t ID_RMF = BigId('.', 'R', 'M', 'F');
constexpr uint32_t ID_PROP = BigId('P', 'R', 'O', 'P');
constexpr uint32_t ID_MDPR = BigId('M', 'D', 'P', 'R');
constexpr uint32_t ID_CONT = BigId('C', 'O', 'N', 'T');
constexpr uint32_t ID_DATA = BigId('D', 'A', 'T', 'A');
constexpr uint32_t ID_INDX = BigId('I', 'N', 'D', 'X');
constexpr uint32_t ID_RMMD = BigId('R', 'M', 'M', 'D');
constexpr uint32_t ID_RMJE = BigId('R', 'M', 'J', 'E');
constexpr uint32_t ID_VIDO = BigId('V', 'I', 'D', 'O');
constexpr uint32_t REAL_AUDIO_SIGNATURE = 0x2E7261FD;

constexpr uint16_t WAVE_FORMAT_SIPRO = 0x0130;
constexpr uint16_t WAVE_FORMAT_COOK = 0x2004;

QString FileText(const QByteArray& bytes)
{
    return QString::fromLocal8Bit(bytes);
}

// Bounds-checked reads from a chunk's bytes; a read past the end leaves the cursor failed.
class CByteCursor final
{
public:
    // Keeps a reference, not a copy: the array must outlive the cursor.
    explicit CByteCursor(const QByteArray& data) : bytes(data) {}

    bool Ok() const { return ok; }
    const uint8_t* Take(qsizetype size)
    {
        // Failure is permanent. With 10 bytes and the cursor at 8, Take(4) fails because only 2
        // remain, and a later Take(1) fails too. Callers can therefore read several fields and
        // test Ok() once. Comparing with the remainder avoids an overflow in at + size.
        if (!ok || size < 0 || size > bytes.size() - at)
        {
            ok = false;
            return nullptr;
        }
        const auto* taken = reinterpret_cast<const uint8_t*>(bytes.constData() + at);
        at += size;
        return taken;
    }
    uint8_t U8()
    {
        const uint8_t* p = Take(1);
        // Zero stands for a failed read as well as for a real zero; only Ok() tells them apart.
        return p ? *p : 0;
    }
    uint16_t U16()
    {
        const uint8_t* p = Take(2);
        return p ? GetBE16(p) : 0;
    }
    uint32_t U32()
    {
        const uint8_t* p = Take(4);
        return p ? GetBE32(p) : 0;
    }
    QByteArray Bytes(qsizetype size)
    {
        const uint8_t* p = Take(size);
        return p ? QByteArray(reinterpret_cast<const char*>(p), size) : QByteArray();
    }

private:
    const QByteArray& bytes;
    qsizetype at = 0;
    bool ok = true;
};

class CRealMediaWalk final
{
public:
    CRealMediaWalk(CMediaFileReader& reader, SMediaInfo& record, bool full) : file(reader), info(record), fullInfo(full)
    {
    }

    bool Run(bool& isRealMedia);

private:
    // Lets the walk stop early. The stream counts therefore cover the streams met up to that
    // point.
    bool AllFound() const { return cont && prop && video && audio && (!fullInfo || fileInfo); }
    // False ends the walk.
    bool ReadChunk();
    void ReadStream(CByteCursor& chunk);
    void ReadVideo(const QByteArray& data);
    void ReadAudio(const QByteArray& data);
    void ReadFileInfo(const QByteArray& data);
    void Report();

    CMediaFileReader& file;
    SMediaInfo& info;
    const bool fullInfo;
    // File offset at which the next chunk starts, independent of how much of the current one was
    // read.
    int64_t nextChunk = 0;
    bool cont = false;
    bool prop = false;
    bool video = false;
    bool audio = false;
    bool fileInfo = false;
    uint32_t avgBitRate = 0;
    QString copyright;
    QString comment;
    std::vector<SRmFileProp> fileProps;
};

bool CRealMediaWalk::Run(bool& isRealMedia)
{
    uint8_t head[18];
    if (!file.Read(head, sizeof head) || GetBE32(head) != ID_RMF || GetBE32(head + 4) <= 8 || GetBE16(head + 8) >= 2)
        return false;
    // Set as soon as the header fits, so a caller can tell a Real Media file without usable chunks
    // from a file of another kind, although both return false.
    isRealMedia = true;
    info.fileFormat = QStringLiteral("Real Media");
    nextChunk = GetBE32(head + 4);
    while (!AllFound() && ReadChunk())
    {
    }
    if (!(cont || prop || video || audio))
        return false;
    info.FillLengthFromStreams();
    if (fullInfo && info.report)
        Report();
    return true;
}

bool CRealMediaWalk::ReadChunk()
{
    const int64_t position = file.Pos();
    // The walk only moves forward: a chunk that would start before the current position ends it.
    if (position > nextChunk || (position < nextChunk && !file.SeekTo(nextChunk)))
        return false;
    uint8_t head[8];
    if (!file.Read(head, sizeof head))
        return false;
    const uint32_t id = GetBE32(head);
    const uint32_t size = GetBE32(head + 4);
    // The size includes the 8 bytes of id and size. A smaller value would keep the walk from
    // advancing past this head.
    if (size < 8)
        return false;
    // Advanced before the fields are read, so every return below leaves the right start for the
    // next call: a chunk at 18 with size 50 puts the next at 68.
    nextChunk += size;
    if (size == 8)
        return true;
    // Nothing is wanted from these chunks; the next call seeks past them. An id that is neither
    // here nor among the three parsed ones ends the walk.
    if (id == ID_DATA || id == ID_INDX || id == ID_RMMD || id == ID_RMJE)
        return true;
    if (id != ID_PROP && id != ID_MDPR && id != ID_CONT)
        return false;
    // The chunk's fields, bounded by its size; what the file lacks of it ends the walk.
    const int64_t fieldsSize = std::min({int64_t(size) - 8, int64_t(MAX_FILE_INFO_SIZE), file.Size() - file.Pos()});
    QByteArray fields;
    if (!file.Read(fields, fieldsSize))
        return false;
    CByteCursor chunk(fields);
    // Only version 0 of a chunk is understood; another version is skipped and the walk goes on.
    if (chunk.U16() != 0)
        return chunk.Ok();
    if (id == ID_PROP)
    {
        const uint8_t* p = chunk.Take(40);
        if (!p)
            return false;
        avgBitRate = GetBE32(p + 4);
        // The file holds milliseconds: 125500 becomes 125.5 seconds.
        info.lengthSec = GetBE32(p + 20) / 1000.0;
        prop = true;
    }
    else if (id == ID_MDPR)
        ReadStream(chunk);
    else
    {
        // Four strings, each preceded by its 16-bit length. The record is touched only after all
        // four were read, so a cut chunk leaves no half-filled texts.
        QString texts[4];
        for (QString& text : texts)
            text = FileText(chunk.Bytes(chunk.U16()));
        if (!chunk.Ok())
            return false;
        info.title = texts[0];
        info.author = texts[1];
        copyright = texts[2];
        comment = texts[3];
        cont = true;
    }
    return true;
}

void CRealMediaWalk::ReadStream(CByteCursor& chunk)
{
    // A stream description too short for its fixed part is ignored without ending the walk.
    const uint8_t* p = chunk.Take(30);
    if (!p)
        return;
    const uint32_t streamBitRate = GetBE32(p + 6);
    const double seconds = GetBE32(p + 26) / 1000.0;
    // Must be read although it is unused, since the fields behind it start where its variable
    // length ends.
    chunk.Bytes(chunk.U8()); // the stream's name
    const QByteArray mime = chunk.Bytes(chunk.U8());
    const uint32_t dataSize = chunk.U32();
    if (!chunk.Ok())
        return;
    if (mime == "video/x-pn-realvideo")
    {
        // Every stream is counted, but only the first of its kind fills the record.
        if (++info.videoStreams > 1)
            return;
        info.videoHeader.bitRate = streamBitRate;
        info.videoLengthSec = seconds;
        if (dataSize >= 24 && dataSize <= MAX_STREAM_DATA_SIZE)
            ReadVideo(chunk.Bytes(dataSize));
    }
    else if (mime == "audio/x-pn-realaudio")
    {
        if (++info.audioStreams > 1)
            return;
        info.audioWaveFormat.avgBytesPerSec = streamBitRate >> 3;
        info.audioLengthSec = seconds;
        if (dataSize >= 6 && dataSize <= MAX_STREAM_DATA_SIZE)
            ReadAudio(chunk.Bytes(dataSize));
    }
    else if (fullInfo && mime == "logical-fileinfo")
        ReadFileInfo(chunk.Bytes(dataSize));
}

void CRealMediaWalk::ReadVideo(const QByteArray& data)
{
    const auto* p = reinterpret_cast<const uint8_t*>(data.constData());
    // Bytes() returns an empty array when the chunk is too short, which this size test catches as
    // well.
    if (data.size() < 24 || GetBE32(p + 4) != ID_VIDO)
        return;
    // Little-endian, unlike the numbers around it, so that the four characters compare as a FourCC
    // in memory order.
    const uint32_t codec = GetLE32(p + 8);
    SBitmapInfoHeader& bitmap = info.videoHeader.bmiHeader;
    info.videoFormat = GetRealMediaCodecName(codec);
    bitmap.compression = codec;
    bitmap.width = GetBE16(p + 12);
    bitmap.height = GetBE16(p + 14);
    // Avoids a division by zero; 320 by 240 gives 1.333.
    if (bitmap.width != 0 && bitmap.height != 0)
        info.videoAspectRatio = double(bitmap.width) / bitmap.height;
    info.videoFrameRate = GetBE16(p + 22);
    video = true;
}

void CRealMediaWalk::ReadAudio(const QByteArray& data)
{
    const auto* p = reinterpret_cast<const uint8_t*>(data.constData());
    const qsizetype size = data.size();
    if (size < 6 || GetBE32(p) != REAL_AUDIO_SIGNATURE)
        return;
    SWaveFormat& wave = info.audioWaveFormat;
    uint32_t codecAt = 0;
    uint32_t nameAt = 0;
    // The layout depends on the version. Version 3 has a fixed sample rate and no codec code is
    // read. Versions 4 and 5 differ in the width of the sample rate and in the offsets. The size
    // tests cover the last four-byte code: 62 + 4 = 66 and 66 + 4 = 70.
    switch (GetBE16(p + 4))
    {
    case 3:
        if (size < 10)
            return;
        wave.samplesPerSec = 8000;
        wave.channels = GetBE16(p + 8);
        info.audioFormat = QStringLiteral(".ra3");
        audio = true;
        return;
    case 4:
        if (size < 66)
            return;
        wave.samplesPerSec = GetBE16(p + 48);
        wave.channels = GetBE16(p + 54);
        codecAt = nameAt = 62;
        break;
    case 5:
        if (size < 70)
            return;
        wave.samplesPerSec = GetBE32(p + 48);
        wave.channels = GetBE16(p + 60);
        codecAt = 62;
        nameAt = 66;
        break;
    default:
        return;
    }
    // The code at codecAt selects the format tag, the one at nameAt the displayed name; in version
    // 4 both are the same field. Other codecs leave the tag unchanged.
    const uint32_t codec = GetLE32(p + codecAt);
    if (codec == MakeFourCC('s', 'i', 'p', 'r'))
        wave.formatTag = WAVE_FORMAT_SIPRO;
    else if (codec == MakeFourCC('c', 'o', 'o', 'k'))
        wave.formatTag = WAVE_FORMAT_COOK;
    info.audioFormat = GetRealMediaCodecName(GetLE32(p + nameAt));
    audio = true;
}

void CRealMediaWalk::ReadFileInfo(const QByteArray& data)
{
    CByteCursor cursor(data);
    cursor.U32(); // size
    if (cursor.U16() != 0)
        return;
    const uint16_t physicalStreams = cursor.U16();
    // The stream table and the rule table are skipped unread, at 6 and 2 bytes an entry, to reach
    // the property count.
    cursor.Take(qsizetype(physicalStreams) * 6);
    cursor.Take(qsizetype(cursor.U16()) * 2);
    const uint16_t properties = cursor.U16();
    // The count comes from the file, so the loop also ends as soon as the cursor has failed.
    for (uint16_t i = 0; i < properties && cursor.Ok(); ++i)
    {
        const uint32_t size = cursor.U32();
        if (cursor.U16() != 0)
        {
            // The size covers the 6 bytes of size and version already read. A size below 6 makes
            // the argument negative, which fails the cursor and ends the loop.
            cursor.Take(qsizetype(size) - 6);
            continue;
        }
        SRmFileProp property;
        property.name = FileText(cursor.Bytes(cursor.U8()));
        const uint32_t type = cursor.U32();
        const uint16_t length = cursor.U16();
        if (type == 0 && length == 4)
            property.value = QString::number(cursor.U32());
        else if (type == 2)
        {
            QByteArray value = cursor.Bytes(length);
            // Drops one terminating zero, which would otherwise become part of the shown text.
            if (value.endsWith('\0'))
                value.chop(1);
            property.value = FileText(value);
        }
        else
        {
            cursor.Take(length);
            // Values of other types are shown by length only, for example "<12 bytes>".
            property.value = FormatPrintf("<%u bytes>", unsigned(length));
        }
        // A property cut off by the end of the data is dropped; the complete ones before it stay.
        if (cursor.Ok())
            fileProps.push_back(std::move(property));
    }
    fileInfo = true;
}

void CRealMediaWalk::Report()
{
    // Without this test a file with nothing to tell would get a section heading with no lines
    // under it.
    if (avgBitRate == 0 && info.title.isEmpty() && info.author.isEmpty() && copyright.isEmpty() && comment.isEmpty() &&
        fileProps.empty())
        return;
    info.OutputSection(LoadResourceString(436));
    if (avgBitRate != 0)
        info.OutputLine(LoadResourceString(661),
                        FormatPrintf("%u %s", (uint64_t(avgBitRate) + 500) / 1000, LoadResourceString(1077)));
    const std::pair<QString, const QString*> texts[] = {{LoadResourceString(803), &info.title},
                                                        {LoadResourceString(1436), &info.author},
                                                        {QStringLiteral("Copyright"), &copyright},
                                                        {LoadResourceString(786), &comment}};
    for (const auto& [label, text] : texts)
        if (!text->isEmpty())
            info.OutputLine(label, *text);
    for (const SRmFileProp& property : fileProps)
        if (!property.value.isEmpty())
            info.OutputLine(property.name, property.value);
}
} // namespace

bool GetRealMediaInfo(const QString& path, SMediaInfo& info, bool& isRealMedia, bool fullInfo)
{
    isRealMedia = false;
    CMediaFileReader file(path);
    if (!file.IsOpen())
        return false;
    // A name the caller has already set is kept.
    if (info.fileName.isEmpty())
        info.fileName = QFileInfo(path).fileName();
    return CRealMediaWalk(file, info, fullInfo).Run(isRealMedia);
}
