/*
 * Checks GetRIFFHeaders and GetRealMediaInfo, which read media headers without an outside library,
 * in three ways. Files made by ffmpeg and sox are compared with ffprobe's JSON and, for the AVI
 * bit rate, with a separate walk over the chunks. The same files are then cut at many lengths to
 * show that a shorter file does not yield more streams. Last, small byte builders assemble RIFF
 * and RealMedia files for edge cases of sizes, endings and codec names.
 */
#include "services/media/RealMediaReader.h"
#include "services/media/RichEditStream.h"
#include "services/media/RiffReader.h"
#include "MediaTools.h"
#include "TestFiles.h"
#include "TestTools.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

namespace
{
using Reader = bool (*)(const QString&, SMediaInfo&, bool&, bool);

// ffprobe writes values such as "duration" and "sample_rate" as JSON strings, hence the way
// through toString. A missing key gives 0. Width, height and channels are real JSON numbers and
// are read with toInt instead.
double Number(const QJsonObject& stream, const char* key)
{
    return stream.value(QLatin1String(key)).toString().toDouble();
}

// ffprobe gives the rate as a fraction: "10/1" becomes 10 and "30000/1001" about 29.97. Text of
// another shape or a zero divisor, as in "0/0", gives 0.
double FrameRate(const QJsonObject& stream)
{
    const QStringList parts = stream.value(QStringLiteral("r_frame_rate")).toString().split(QLatin1Char('/'));
    return parts.size() == 2 && parts[1].toDouble() != 0 ? parts[0].toDouble() / parts[1].toDouble() : 0.0;
}

// The tag comes as hexadecimal text with its prefix, which base 16 accepts: "0x0055" becomes 85.
// For pictures it is the four-character code read as a little-endian number, so it can be compared
// with the header's compression field directly.
uint32_t CodecTag(const QJsonObject& stream)
{
    return stream.value(QStringLiteral("codec_tag")).toString().toUInt(nullptr, 16);
}

// An AVI of a 64x48 mpeg4 picture at 10 frames a second with two MP3 sound tracks of different rates, titled.
QString MakeAvi(const QTemporaryDir& folder)
{
    // The three maps fix the stream order that the tests index: picture 0, sound 1 and 2.
    // "-ac:a:1" makes the second sound track alone stereo, which tells the two apart in the
    // report.
    return Ffmpeg(folder, "clip.avi",
                  {QStringLiteral("-f"),        QStringLiteral("lavfi"),
                   QStringLiteral("-i"),        QStringLiteral("testsrc=duration=3:size=64x48:rate=10"),
                   QStringLiteral("-f"),        QStringLiteral("lavfi"),
                   QStringLiteral("-i"),        QStringLiteral("sine=duration=3:sample_rate=44100"),
                   QStringLiteral("-f"),        QStringLiteral("lavfi"),
                   QStringLiteral("-i"),        QStringLiteral("sine=duration=3:sample_rate=22050"),
                   QStringLiteral("-map"),      QStringLiteral("0"),
                   QStringLiteral("-map"),      QStringLiteral("1"),
                   QStringLiteral("-map"),      QStringLiteral("2"),
                   QStringLiteral("-c:v"),      QStringLiteral("mpeg4"),
                   QStringLiteral("-c:a"),      QStringLiteral("libmp3lame"),
                   QStringLiteral("-ac:a:1"),   QStringLiteral("2"),
                   QStringLiteral("-metadata"), QStringLiteral("title=Harbour at dawn"),
                   QStringLiteral("-metadata"), QStringLiteral("artist=Ann Other")});
}

// Without maps ffmpeg takes one picture and one sound stream, so the file has two streams with the
// picture first.
QString MakeRealMedia(const QTemporaryDir& folder)
{
    return Ffmpeg(folder, "clip.rm",
                  {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                   QStringLiteral("testsrc=duration=3:size=64x48:rate=10"), QStringLiteral("-f"),
                   QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=duration=3:sample_rate=44100"),
                   QStringLiteral("-c:v"), QStringLiteral("rv10"), QStringLiteral("-c:a"), QStringLiteral("ac3"),
                   QStringLiteral("-metadata"), QStringLiteral("title=Harbour at dawn"), QStringLiteral("-f"),
                   QStringLiteral("rm")});
}

// 2.5 seconds of 16-bit stereo at 22050 Hz, which makes 22050 * 2 * 2 = 88200 bytes a second. The
// format options stand before the output path because "-n" is an input without a file.
QString MakeWav(const QTemporaryDir& folder)
{
    const QString path = folder.filePath(QStringLiteral("tone.wav"));
    RunTool(QStringLiteral("sox"),
            {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("22050"), QStringLiteral("-c"),
             QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("16"), path, QStringLiteral("synth"),
             QStringLiteral("2.5"), QStringLiteral("sine"), QStringLiteral("440")});
    return path;
}

// The bit rate the AVI's own chunks give for the picture, walked by a script of its own: the movie data less the
// frames' chunk headers, per second of picture, less the later sound tracks.
uint32_t ScriptedAviBitRate(const QString& path)
{
    // The walk steps into the header lists and notes just the size of the movie list, less its
    // 4-byte type. An odd chunk is followed by a pad byte, which "size & 1" adds. With 50000 movie
    // bytes, 30 frames at 10 a second and 4000 bytes a second for the second sound track, the
    // result is ((50000 - 240) / 3 - 4000) * 8, cut to 100693.
    static const char* const script = R"(
import struct, sys
data = open(sys.argv[1], 'rb').read()
streams, movi = [], None
def walk(at, end):
    global movi
    while at + 8 <= end:
        cid, size = data[at:at+4], struct.unpack('<I', data[at+4:at+8])[0]
        if cid == b'LIST':
            kind = data[at+8:at+12]
            if kind in (b'hdrl', b'strl'):
                if kind == b'strl':
                    streams.append({})
                walk(at + 12, at + 8 + size)
            elif kind == b'movi':
                movi = size - 4
        elif cid == b'strh':
            streams[-1]['type'] = data[at+8:at+12]
            streams[-1]['scale'], streams[-1]['rate'] = struct.unpack('<II', data[at+28:at+36])
            streams[-1]['length'] = struct.unpack('<I', data[at+40:at+44])[0]
        elif cid == b'strf':
            streams[-1]['avg'] = struct.unpack('<I', data[at+16:at+20])[0]
        at += 8 + size + (size & 1)
walk(12, len(data))
video = [s for s in streams if s['type'] == b'vids'][0]
audio = [s for s in streams if s['type'] == b'auds']
seconds = video['length'] / (video['rate'] / video['scale'])
print(int(((movi - 8 * video['length']) / seconds - sum(s['avg'] for s in audio[1:])) * 8))
)";
    // Output that is not a number becomes 0, so a script that fails shows up as a mismatch in the
    // caller.
    return RunTool(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(script), path})
        .trimmed()
        .toUInt();
}

// The first picture and sound streams as ffprobe reads them.
void ExpectFirstStreamsAsProbed(const SMediaInfo& info, const QJsonObject& video, const QJsonObject& audio)
{
    EXPECT_EQ(info.videoHeader.bmiHeader.width, video[QStringLiteral("width")].toInt());
    EXPECT_EQ(info.videoHeader.bmiHeader.height, video[QStringLiteral("height")].toInt());
    EXPECT_EQ(info.videoHeader.bmiHeader.compression, CodecTag(video));
    EXPECT_DOUBLE_EQ(info.videoFrameRate, FrameRate(video));
    // ffprobe prints durations with a limited number of decimals, so they are compared with a
    // tolerance, while the frame rate is a quotient of whole numbers and must agree exactly.
    EXPECT_NEAR(info.videoLengthSec, Number(video, "duration"), 0.001);
    // The ratio is fixed, so this helper fits only samples with a 64x48 picture.
    EXPECT_NEAR(info.videoAspectRatio, 64.0 / 48.0, 1e-9);
    EXPECT_EQ(info.audioWaveFormat.samplesPerSec, Number(audio, "sample_rate"));
    EXPECT_EQ(info.audioWaveFormat.channels, audio[QStringLiteral("channels")].toInt());
}

TEST(MediaReaders, AviAgreesWithFfprobeAndItsOwnChunks)
{
    if (!HaveTools({QStringLiteral("ffmpeg"), QStringLiteral("ffprobe")}))
        GTEST_SKIP() << "needs ffmpeg and ffprobe";
    QTemporaryDir folder;
    const QString path = MakeAvi(folder);
    const QJsonArray streams = ProbeStreams(path);
    // Streams 0 to 2 are indexed below, so a file with fewer has to end the test here.
    ASSERT_EQ(streams.size(), 3);
    const QJsonObject video = streams[0].toObject();
    const QJsonObject audio = streams[1].toObject();

    CRichEditStream report;
    SMediaInfo info;
    info.report = &report;
    // Starts as the opposite of the expected answer, so the check below passes only if the reader
    // sets it.
    bool isAvi = false;
    ASSERT_TRUE(GetRIFFHeaders(path, info, isAvi, true));
    EXPECT_TRUE(isAvi);
    EXPECT_EQ(info.fileFormat, QStringLiteral("AVI"));
    EXPECT_EQ(info.videoStreams, 1u);
    EXPECT_EQ(info.audioStreams, 2u);
    ExpectFirstStreamsAsProbed(info, video, audio);
    EXPECT_NEAR(info.lengthSec, Number(video, "duration"), 0.001);
    EXPECT_EQ(info.audioWaveFormat.formatTag, CodecTag(audio));
    EXPECT_EQ(info.videoHeader.bitRate, ScriptedAviBitRate(path));
    EXPECT_EQ(info.title, QStringLiteral("Harbour at dawn"));
    // The "artist" tag given to ffmpeg arrives as the author.
    EXPECT_EQ(info.author, QStringLiteral("Ann Other"));

    // The second sound track is reported on its own, with the values ffprobe gives it.
    const QJsonObject second = streams[2].toObject();
    const QString text = report.Text();
    // The test sets no file name in the record, so the name in this line is taken from the path.
    EXPECT_TRUE(text.startsWith(QStringLiteral("File: clip.avi\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nGeneral\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("   Title:\tHarbour at dawn\n"))) << text.toStdString();
    // The codec line goes on after this text, so the expected string ends without a line break.
    EXPECT_TRUE(text.contains(QStringLiteral("\nAudio #2\n   Codec:\tMP3 (MPEG-1, Layer 3)"))) << text.toStdString();
    // The rate is shown in kHz with three decimals: 22050 becomes "22.050".
    EXPECT_TRUE(text.contains(QStringLiteral("   Channels:\t2 (Stereo)\n   Samplerate:\t%1 kHz\n")
                                  .arg(Number(second, "sample_rate") / 1000, 0, 'f', 3)))
        << text.toStdString();
    EXPECT_EQ(report.Runs().front().format, CRichEditStream::EFormat::Heading);

    // The quick read stops at the movie data and takes the same streams.
    SMediaInfo quick;
    // No report is attached to this record, so the quick read also has to work without one.
    ASSERT_TRUE(GetRIFFHeaders(path, quick, isAvi, false));
    EXPECT_EQ(quick.audioStreams, 2u);
    // The movie list's size stands in its header, so the bit rate must not depend on reading the
    // frames.
    EXPECT_EQ(quick.videoHeader.bitRate, info.videoHeader.bitRate);
}

TEST(MediaReaders, SoxWaveAgreesWithFfprobe)
{
    if (!HaveTools({QStringLiteral("sox"), QStringLiteral("ffprobe")}))
        GTEST_SKIP() << "needs sox and ffprobe";
    QTemporaryDir folder;
    const QString path = MakeWav(folder);
    const QJsonObject audio = ProbeStreams(path)[0].toObject();
    SMediaInfo info;
    // Starts as true, so the reader has to clear it for a RIFF file that is no AVI.
    bool isAvi = true;
    ASSERT_TRUE(GetRIFFHeaders(path, info, isAvi, false));
    EXPECT_FALSE(isAvi);
    EXPECT_EQ(info.fileFormat, QStringLiteral("WAV (RIFF)"));
    EXPECT_EQ(info.videoStreams, 0u);
    EXPECT_EQ(info.audioStreams, 1u);
    EXPECT_EQ(info.audioWaveFormat.formatTag, 1);
    EXPECT_EQ(info.audioWaveFormat.samplesPerSec, Number(audio, "sample_rate"));
    EXPECT_EQ(info.audioWaveFormat.channels, audio[QStringLiteral("channels")].toInt());
    // The header counts bytes and ffprobe bits: 88200 * 8 = 705600.
    EXPECT_EQ(info.audioWaveFormat.avgBytesPerSec * 8, Number(audio, "bit_rate"));
    EXPECT_NEAR(info.lengthSec, Number(audio, "duration"), 0.001);
    EXPECT_EQ(info.audioFormat, QStringLiteral("PCM (Uncompressed)"));
}

TEST(MediaReaders, RealMediaAgreesWithFfprobe)
{
    if (!HaveTools({QStringLiteral("ffmpeg"), QStringLiteral("ffprobe")}))
        GTEST_SKIP() << "needs ffmpeg and ffprobe";
    QTemporaryDir folder;
    const QString path = MakeRealMedia(folder);
    const QJsonArray streams = ProbeStreams(path);
    ASSERT_EQ(streams.size(), 2);
    const QJsonObject video = streams[0].toObject();
    const QJsonObject audio = streams[1].toObject();

    CRichEditStream report;
    SMediaInfo info;
    info.report = &report;
    // Starts as false, so the reader itself must recognise the file.
    bool isRealMedia = false;
    ASSERT_TRUE(GetRealMediaInfo(path, info, isRealMedia, true));
    EXPECT_TRUE(isRealMedia);
    EXPECT_EQ(info.fileFormat, QStringLiteral("Real Media"));
    EXPECT_EQ(info.videoStreams, 1u);
    EXPECT_EQ(info.audioStreams, 1u);
    ExpectFirstStreamsAsProbed(info, video, audio);
    // The codec's code may be followed by a longer description, so four characters are compared.
    EXPECT_EQ(info.videoFormat.left(4), QStringLiteral("RV10"));
    EXPECT_NEAR(info.audioLengthSec, Number(audio, "duration"), 0.001);
    EXPECT_EQ(info.videoHeader.bitRate, Number(video, "bit_rate"));
    EXPECT_EQ(info.title, QStringLiteral("Harbour at dawn"));
    const QString text = report.Text();
    // This fixes the order of the opening: the file's name, the heading, then the bit rate as the
    // first field.
    EXPECT_TRUE(text.startsWith(QStringLiteral("File: clip.rm\nGeneral\n   Bitrate:\t"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("   Title:\tHarbour at dawn\n"))) << text.toStdString();
}

// A peer's file may end anywhere: the readers then say no or tell less, and never read beyond what is there.
TEST(MediaReaders, CutFilesGiveFalseOrLess)
{
    if (!HaveTools({QStringLiteral("ffmpeg"), QStringLiteral("sox")}))
        GTEST_SKIP() << "needs ffmpeg and sox";
    QTemporaryDir folder;
    // Both readers have the same signature, so one loop can drive them through a function pointer,
    // with each file paired to the reader for its kind.
    const std::pair<QString, Reader> files[] = {{MakeAvi(folder), &GetRIFFHeaders},
                                                {MakeWav(folder), &GetRIFFHeaders},
                                                {MakeRealMedia(folder), &GetRealMediaInfo}};
    const QString cut = folder.filePath(QStringLiteral("cut"));
    for (const auto& [path, reader] : files)
    {
        SMediaInfo whole;
        bool isOfKind = false;
        // The uncut file gives the upper limit for the stream counts below, so it has to be
        // readable.
        ASSERT_TRUE(reader(path, whole, isOfKind, true));
        const QByteArray bytes = ReadFile(path);
        // Cuts after each single byte up to 4096, where a header may break inside a field, then in
        // steps of 257 to keep the number of reads down. The odd step makes the later cuts fall on
        // even and odd offsets in turn. Size 0 tests an empty file.
        for (qsizetype size = 0; size < bytes.size(); size += size < 4096 ? 1 : 257)
        {
            WriteFile(cut, bytes.left(size));
            CRichEditStream report;
            SMediaInfo info;
            info.report = &report;
            // Refusing a cut file is a good answer. If the reader accepts it, it may report fewer
            // streams than the whole file has, but not more.
            if (!reader(cut, info, isOfKind, true))
                continue;
            EXPECT_LE(info.videoStreams, whole.videoStreams) << path.toStdString() << " cut at " << size;
            EXPECT_LE(info.audioStreams, whole.audioStreams) << path.toStdString() << " cut at " << size;
        }
    }
}

// Hand-made files for the cases ffmpeg never writes.
QByteArray Le32(uint32_t value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// RealMedia stores the highest byte first: Be(300, 2) gives 01 2C. Size may be at most 4, since a
// shift by 32 or more bits is undefined for this type; higher bytes that do not fit are dropped.
QByteArray Be(uint32_t value, int size)
{
    QByteArray bytes;
    for (int i = size - 1; i >= 0; --i)
        bytes.append(char((value >> (8 * i)) & 0xFF));
    return bytes;
}

// The size field counts the data alone, without the 8-byte header or the pad byte. Three bytes of
// data give a size of 3 and a chunk of 12 bytes. The id must have at least four characters, as
// four are read from it.
QByteArray RiffChunk(const char* id, const QByteArray& data)
{
    QByteArray chunk = QByteArray(id, 4) + Le32(uint32_t(data.size())) + data;
    if (data.size() & 1)
        chunk.append('\0');
    return chunk;
}

// The numbers are little-endian, so 401f0000 is 0x1F40, or 8000. The 16000 bytes a second are what
// the expected lengths of the hand-made files are divided by.
QByteArray PcmFormat()
{
    // PCM, mono, 8000 samples a second, 16000 bytes a second, block 2, 16 bits.
    return QByteArray::fromHex("0100"
                               "0100"
                               "401f0000"
                               "803e0000"
                               "0200"
                               "1000");
}

// The length counts only where read is true; for a refused file the test does not look at it.
struct SHandMadeCase
{
    const char* what;
    QByteArray file;
    bool read;
    double lengthSec;
};

TEST(MediaReaders, HandMadeRiffFiles)
{
    // These 28 bytes are the form type, 4, and the format chunk, 8 + 16 = 24. The sums in the
    // sizes below use the same two numbers.
    const QByteArray wave = QByteArray("WAVE") + RiffChunk("fmt ", PcmFormat());
    // A full size is 4 + 24 + 8 for the data header plus the data. 24000 bytes / 16000 a second
    // make 1.5 seconds; 100 bytes would make 0.00625, and the expected length is 1. Eight zero
    // bytes form a chunk without id or size: they end an open-ended file well after a stream, but
    // not before one. In the case of the too long chunk the outer size covers the data header and
    // none of its 100 bytes.
    const SHandMadeCase cases[] = {
        {"wave of a second and a half",
         QByteArray("RIFF") + Le32(4 + 24 + 8 + 24000) + wave + RiffChunk("data", QByteArray(24000, '\0')), true, 1.5},
        {"short data still lasts a second",
         QByteArray("RIFF") + Le32(4 + 24 + 8 + 100) + wave + RiffChunk("data", QByteArray(100, '\0')), true, 1.0},
        {"open-ended size ends at a zero chunk after a stream",
         QByteArray("RIFF") + Le32(0) + wave + QByteArray(8, '\0'), true, 0},
        {"open-ended size running out fails", QByteArray("RIFF") + Le32(2) + wave, false, 0},
        {"zeros after the header fail", QByteArray("RIFF") + Le32(4 + 64) + "WAVE" + QByteArray(64, '\0'), false, 0},
        {"a chunk longer than the file's size fails",
         QByteArray("RIFF") + Le32(4 + 24 + 8) + wave + RiffChunk("data", QByteArray(100, '\0')), false, 0},
        {"an oversized format fails",
         QByteArray("RIFF") + Le32(4 + 8 + 5000) + "WAVE" + RiffChunk("fmt ", QByteArray(5000, '\1')), false, 0},
        {"another form is not ours", QByteArray("RIFF") + Le32(4) + "CDXA", false, 0},
    };
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("hand.wav"));
    for (const SHandMadeCase& c : cases)
    {
        // The same path is written again for each case, so no two cases are on disk together.
        WriteFile(path, c.file);
        SMediaInfo info;
        bool isAvi = false;
        EXPECT_EQ(GetRIFFHeaders(path, info, isAvi, false), c.read) << c.what;
        if (c.read)
        {
            EXPECT_DOUBLE_EQ(info.lengthSec, c.lengthSec) << c.what;
        }
    }
}

// Here the size counts the header too: 4 bytes of id, 4 of size and 2 of version, so a chunk
// without fields has size 10. RiffChunk counts the data alone.
QByteArray RmChunk(const char* id, const QByteArray& fields)
{
    return QByteArray(id, 4) + Be(uint32_t(10 + fields.size()), 4) + Be(0, 2) + fields;
}

QByteArray RmHeader()
{
    return RmChunk(".RMF", Be(0, 4) + Be(4, 4));
}

// The duration is the sixth 32-bit field, 20 bytes into the fields, in milliseconds: 61234 is read
// as 61.234 seconds.
QByteArray RmProp(uint32_t durationMs)
{
    QByteArray fields;
    for (uint32_t value : {0u, 64000u, 0u, 0u, 0u, durationMs, 0u, 0u, 0u})
        fields += Be(value, 4);
    return fields + Be(1, 2) + Be(0, 2);
}

// A version 5 sound stream description whose codec names are given at 62 and 66.
QByteArray RmAudio(const char* codecAt62, const char* nameAt66)
{
    // 70 bytes end exactly after the second name, 66 + 4. Each replacement below is as long as the
    // part it replaces, so the offsets after it do not move.
    QByteArray data(70, '\0');
    data.replace(0, 4, QByteArray::fromHex("2e7261fd"));
    data.replace(4, 2, Be(5, 2));
    // These bytes at 48 and the two at 60 are what the test expects back as 44100 Hz and 2
    // channels.
    data.replace(48, 4, Be(44100, 4));
    data.replace(60, 2, Be(2, 2));
    data.replace(62, 4, QByteArray(codecAt62, 4));
    data.replace(66, 4, QByteArray(nameAt66, 4));
    const QByteArray mime("audio/x-pn-realaudio");
    QByteArray fields = Be(0, 2);
    // The seventh number is the stream's duration in milliseconds. It gives the file with a sound
    // stream alone, which has no PROP chunk, its length of 2 seconds.
    for (int i = 0; i < 7; ++i)
        fields += Be(i == 1 ? 96000 : i == 6 ? 2000 : 0, 4);
    // The two texts carry a one-byte length, 0 for the empty first one and 20 for the type; the
    // description that follows has a four-byte length.
    return fields + Be(0, 1) + Be(uint32_t(mime.size()), 1) + mime + Be(uint32_t(data.size()), 4) + data;
}

TEST(MediaReaders, HandMadeRealMediaFiles)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("hand.rm"));
    struct SCase
    {
        const char* what;
        QByteArray file;
        bool read;
        double lengthSec;
        uint32_t audioStreams;
    };
    // A chunk of size 8 is just id and size, without a version, and the walk goes on behind it.
    // Size 7 is less than those 8 bytes, so the walk ends and the PROP chunk after it is not
    // reached. The same happens behind the unknown "ABCD", and with nothing read the answer is
    // false.
    const SCase cases[] = {
        {"only a PROP chunk", RmHeader() + RmChunk("PROP", RmProp(61234)), true, 61.234, 0},
        {"an empty chunk is passed over", RmHeader() + QByteArray("XXXX") + Be(8, 4) + RmChunk("PROP", RmProp(2000)),
         true, 2.0, 0},
        {"a chunk of 7 bytes ends the walk", RmHeader() + QByteArray("PROP") + Be(7, 4) + RmChunk("PROP", RmProp(2000)),
         false, 0, 0},
        {"an unknown chunk ends the walk", RmHeader() + RmChunk("ABCD", {}) + RmChunk("PROP", RmProp(2000)), false, 0,
         0},
        {"a sound stream alone", RmHeader() + RmChunk("MDPR", RmAudio("cook", "cook")), true, 2.0, 1},
        {"the header alone", RmHeader(), false, 0, 0},
    };
    for (const SCase& c : cases)
    {
        WriteFile(path, c.file);
        SMediaInfo info;
        bool isRealMedia = false;
        EXPECT_EQ(GetRealMediaInfo(path, info, isRealMedia, false), c.read) << c.what;
        // The header alone settles the kind, so this holds for the refused files too.
        EXPECT_TRUE(isRealMedia) << c.what;
        // Compared for refused files as well, whose length has to stay 0.
        EXPECT_DOUBLE_EQ(info.lengthSec, c.lengthSec) << c.what;
        EXPECT_EQ(info.audioStreams, c.audioStreams) << c.what;
    }

    // The format tag follows the bytes at 62, the codec's name those at 66.
    for (const auto& [at62, at66, tag] :
         {std::tuple{"cook", "cook", 0x2004}, std::tuple{"sipr", "sipr", 0x0130}, std::tuple{"genr", "cook", 0}})
    {
        WriteFile(path, RmHeader() + RmChunk("MDPR", RmAudio(at62, at66)));
        SMediaInfo info;
        bool isRealMedia = false;
        ASSERT_TRUE(GetRealMediaInfo(path, info, isRealMedia, false));
        // The pair "genr" and "cook" differs on purpose: the tag becomes 0 because of the bytes at
        // 62, while the name still comes from those at 66.
        EXPECT_EQ(info.audioWaveFormat.formatTag, tag) << at62;
        EXPECT_EQ(info.audioWaveFormat.samplesPerSec, 44100u);
        EXPECT_EQ(info.audioWaveFormat.channels, 2);
        EXPECT_TRUE(info.audioFormat.startsWith(QLatin1String(at66))) << info.audioFormat.toStdString();
    }
    WriteFile(path, QByteArray("RIFF") + Le32(4) + "WAVE");
    SMediaInfo info;
    // Starts as true, so the reader must clear it when the file begins with another signature.
    bool isRealMedia = true;
    EXPECT_FALSE(GetRealMediaInfo(path, info, isRealMedia, false));
    EXPECT_FALSE(isRealMedia);
}
} // namespace
