/*
 * Checks GetWindowsMediaInfo on files made by ffmpeg, with ffprobe as the second opinion on
 * streams, codecs and sizes. Small helpers return pieces of an ffmpeg command line, which the
 * tests join in the order inputs, tags, output options. One helper patches a finished file,
 * because the test needs an attribute type that the metadata options do not give. The second test
 * also feeds in files that must be refused and looks at the format of single runs in the report.
 */
#include "services/media/MediaFormatNames.h"
#include "services/media/RichEditStream.h"
#include "services/media/WindowsMediaReader.h"
#include "MediaTools.h"
#include "TestTools.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{
// The options stand before the -i they belong to, so the lists can be joined freely; the order of
// joining gives the input numbers that -map refers to.
QStringList Sine(double seconds)
{
    return {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("sine=duration=%1:sample_rate=44100").arg(seconds)};
}

QStringList Picture(double seconds)
{
    return {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("testsrc=duration=%1:size=160x120:rate=15").arg(seconds)};
}

// Has to follow the inputs when joined, since ffmpeg would take options placed before an -i as
// meant for that input.
QStringList Tags()
{
    return {QStringLiteral("-metadata"),        QStringLiteral("title=Night Train"), QStringLiteral("-metadata"),
            QStringLiteral("artist=Ann Other"), QStringLiteral("-metadata"),         QStringLiteral("album=Rails")};
}

// Turns the text value of an extended content attribute into a BOOL of the same four bytes ("1" and its zero).
void MakeAttributeBool(const QString& path, const QString& name)
{
    QFile file(path);
    // The ASSERT macros return from the function they stand in, which is why this one must return
    // void.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray data = file.readAll();
    const QByteArray wide(reinterpret_cast<const char*>(name.utf16()), name.size() * 2);
    const qsizetype at = data.indexOf(wide);
    ASSERT_GT(at, 2);
    // The two bytes ahead of the name hold its length in bytes, low byte first. Taking it from the
    // file and not from name.size() also steps over a terminating zero where the length counts
    // one.
    const qsizetype nameLength = uint8_t(data[at - 2]) | uint8_t(data[at - 1]) << 8;
    const qsizetype type = at + nameLength;
    ASSERT_EQ(data[type], 0) << "a text attribute";
    ASSERT_EQ(data[type + 2], 4) << "of four bytes";
    // Only the type changes, so no size or offset in the file has to be adjusted. The text "1" in
    // UTF-16 with its zero is the bytes 31 00 00 00, and as a four-byte number that is not zero,
    // hence true.
    data[type] = 2;
    // readAll left the position at the end, where the write would append a second copy.
    file.seek(0);
    file.write(data);
}
} // namespace

TEST(WindowsMediaReader, FfmpegFilesAgreeWithFfprobe)
{
    if (!HaveTools({QStringLiteral("ffmpeg"), QStringLiteral("ffprobe")}))
        GTEST_SKIP() << "ffmpeg missing";
    QTemporaryDir folder;
    const QString wma = Ffmpeg(folder, "song.wma", Sine(2) + Tags() + QStringList{"-c:a", "wmav2", "-b:a", "64k"});
    const QString wmv =
        Ffmpeg(folder, "clip.wmv", Picture(2) + Sine(2) + QStringList{"-c:v", "wmv2", "-c:a", "wmav2", "-b:a", "64k"});
    // The two -map options put both tones into the file as separate audio streams. -b:a:1 sets the
    // bit rate of the second one only, which the section check at the end of the test looks for.
    const QString asf =
        Ffmpeg(folder, "talk.asf",
               Sine(2) + Sine(2) + Tags() + QStringList{"-map", "0", "-map", "1", "-c:a", "wmav2", "-b:a:1", "32k"});

    for (const QString& path : {wma, wmv, asf})
    {
        SCOPED_TRACE(path.toStdString());
        const QJsonArray streams = ProbeStreams(path);
        CRichEditStream report;
        SMediaInfo info;
        info.report = &report;
        bool isWindowsMedia = false;
        ASSERT_TRUE(GetWindowsMediaInfo(path, info, isWindowsMedia, true));
        EXPECT_TRUE(isWindowsMedia);
        EXPECT_EQ(info.fileFormat, "Windows Media");
        EXPECT_NEAR(info.lengthSec, 2, 1);
        uint32_t videos = 0, audios = 0;
        for (const auto& value : streams)
        {
            const QJsonObject stream = value.toObject();
            // ffprobe gives the tag as hexadecimal text; base 16 accepts the 0x prefix, so
            // "0x0161" becomes 353.
            const uint32_t tag = stream.value("codec_tag").toString().toUInt(nullptr, 16);
            // The counter goes up for each video stream, but only the first is compared, because
            // info has room for one video header. The audio branch works the same way, so the talk
            // ends with audios at 2.
            if (stream.value("codec_type").toString() == "video" && videos++ == 0)
            {
                EXPECT_EQ(info.videoHeader.bmiHeader.compression, tag);
                EXPECT_EQ(info.videoHeader.bmiHeader.width, stream.value("width").toInt());
                EXPECT_EQ(info.videoHeader.bmiHeader.height, stream.value("height").toInt());
            }
            else if (stream.value("codec_type").toString() == "audio" && audios++ == 0)
            {
                EXPECT_EQ(info.audioWaveFormat.formatTag, tag);
                EXPECT_EQ(info.audioWaveFormat.samplesPerSec, stream.value("sample_rate").toString().toUInt());
                EXPECT_EQ(info.audioWaveFormat.channels, stream.value("channels").toInt());
            }
        }
        EXPECT_EQ(info.videoStreams, videos);
        EXPECT_EQ(info.audioStreams, audios);
        EXPECT_EQ(info.audioWaveFormat.formatTag, 0x0161);
        EXPECT_EQ(info.audioFormat, GetWaveFormatDisplayName(0x0161));
        // The clip is the one file with a picture and the one made without tags, so its title must
        // stay empty.
        if (path == wmv)
        {
            EXPECT_EQ(info.videoHeader.bmiHeader.compression, MakeFourCC('W', 'M', 'V', '2'));
            EXPECT_EQ(info.videoFormat, GetVideoFormatDisplayName(MakeFourCC('W', 'M', 'V', '2')));
            EXPECT_NEAR(info.videoFrameRate, 15, 0.01);
            EXPECT_TRUE(info.title.isEmpty());
        }
        else
        {
            EXPECT_EQ(info.title, "Night Train");
            // What ffmpeg calls the artist arrives as the author in a Windows Media file.
            EXPECT_EQ(info.author, "Ann Other");
            EXPECT_EQ(info.album, "Rails");
            EXPECT_TRUE(report.Text().contains("General\n")) << report.Text().toStdString();
            EXPECT_TRUE(report.Text().contains("   Title:\tNight Train\n"));
            EXPECT_TRUE(report.Text().contains("   AlbumTitle:\tRails\n")) << "the WM/ prefix goes";
        }
    }

    // The second sound track of the talk: its own section, at its own rate.
    CRichEditStream report;
    SMediaInfo info;
    info.report = &report;
    bool isWindowsMedia = false;
    ASSERT_TRUE(GetWindowsMediaInfo(asf, info, isWindowsMedia, true));
    // Searched as one piece, so that the 32 kBit/s is known to stand in the section of the second
    // track and not in another.
    EXPECT_TRUE(
        report.Text().contains("Audio #2\n   Codec:\t" + GetWaveFormatDisplayName(0x0161) +
                               "\n   Bitrate:\t32 kBit/s\n   Channels:\t1 (Mono)\n   Samplerate:\t44.100 kHz\n"))
        << report.Text().toStdString();
}

TEST(WindowsMediaReader, ProtectedAttributeIsAWarningAndOtherFilesAreRefused)
{
    if (!HaveTools({QStringLiteral("ffmpeg")}))
        GTEST_SKIP() << "ffmpeg missing";
    QTemporaryDir folder;
    const QString asf =
        Ffmpeg(folder, "locked.wma",
               Sine(1) + QStringList{"-c:a", "wmav2", "-metadata", "Is_Protected=1", "-metadata", "WM/Writer=Someone"});
    // ffmpeg stored the value as text; the patch has to happen before the file is read.
    MakeAttributeBool(asf, QStringLiteral("Is_Protected"));
    CRichEditStream report;
    SMediaInfo info;
    info.report = &report;
    bool isWindowsMedia = false;
    ASSERT_TRUE(GetWindowsMediaInfo(asf, info, isWindowsMedia, true));
    // Without this flag the loop would pass silently on a report that lacks the attribute
    // altogether.
    bool warned = false;
    for (const CRichEditStream::SRun& run : report.Runs())
    {
        if (run.text.contains("Is_Protected"))
        {
            EXPECT_EQ(run.format, CRichEditStream::EFormat::Warning);
            EXPECT_EQ(run.text, "   Is_Protected:\tYes\n");
            warned = true;
        }
        else if (run.text.contains("Writer"))
        {
            EXPECT_EQ(run.format, CRichEditStream::EFormat::Normal) << "the normal format follows the warning";
        }
    }
    EXPECT_TRUE(warned) << report.Text().toStdString();

    // MPEG audio, a RIFF file and a cut header are not Windows Media; the MP3 reader takes the first.
    const QString mp3 = Ffmpeg(folder, "song.mp3", Sine(1));
    const QString wav = Ffmpeg(folder, "song.wav", Sine(1));
    QFile whole(asf);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QString cut = folder.filePath("cut.wma");
    QFile cutFile(cut);
    ASSERT_TRUE(cutFile.open(QIODevice::WriteOnly));
    // The first 100 bytes of a file accepted above: a correct beginning alone must not be enough.
    cutFile.write(whole.read(100));
    cutFile.close();
    for (const QString& path : {mp3, wav, cut})
    {
        SMediaInfo other;
        // Starts as true, so the check below proves that the call itself clears it.
        bool recognised = true;
        EXPECT_FALSE(GetWindowsMediaInfo(path, other, recognised, true)) << path.toStdString();
        EXPECT_FALSE(recognised);
        EXPECT_TRUE(other.fileFormat.isEmpty());
    }
}
