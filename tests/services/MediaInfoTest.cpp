/*
 * Runs the header readers for RIFF, Real Media and Windows Media on short clips that ffmpeg writes
 * into a temporary folder. The parameterised test takes container, codecs and expected reader from
 * an SClipCase, checks the SMediaInfo which that reader fills, and then what ExtractMediaTags
 * makes of the same path. The other test does likewise for sound alone, where the tag values can
 * be worked out exactly, and ends with a text file that must be refused.
 */
#include "core/io/Tag.h"
#include "files/known/KnownFile.h"
#include "files/known/MediaMetaData.h"
#include "services/MediaInfo.h"
#include "services/media/RealMediaReader.h"
#include "services/media/RiffReader.h"
#include "services/media/WindowsMediaReader.h"
#include "TestNames.h"
#include "TestTools.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{
// Three seconds of a 64x48 test picture at 10 frames a second with a tone, made by ffmpeg in the given
// container and codecs.
QString MakeClip(const QTemporaryDir& folder, const QString& name, const QStringList& codecs)
{
    const QString path = folder.filePath(name);
    // The codec options stand after both inputs and before the path, so ffmpeg applies them to the
    // output. With -y it overwrites without asking, where a question would wait for an answer.
    RunTool(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                                  QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                                  QStringLiteral("testsrc=duration=3:size=64x48:rate=10"),
                                                  QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                                  QStringLiteral("sine=duration=3:sample_rate=44100")} +
                                          codecs + QStringList{path});
    return path;
}

// Two seconds of a tone at the given sample rate, made by ffmpeg with the given audio codec.
QString MakeTone(const QTemporaryDir& folder, const QString& name, int sampleRate, const QString& codec)
{
    const QString path = folder.filePath(name);
    RunTool(QStringLiteral("ffmpeg"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
             QStringLiteral("lavfi"), QStringLiteral("-i"),
             QStringLiteral("sine=duration=2:sample_rate=%1").arg(sampleRate), QStringLiteral("-c:a"), codec, path});
    return path;
}

// One row of the table below: the clip to make, the one reader that must accept it and the codec
// tag expected. The reader is a plain function pointer, so the three free functions can be stored
// and called alike.
struct SClipCase
{
    const char* what;
    const char* name;
    QStringList codecs;
    bool (*reader)(const QString&, SMediaInfo&, bool&, bool);
    const char* codec;
};

// gtest builds a new fixture object for each parameter, so each clip gets a folder of its own that
// goes away with the fixture.
class MediaInfoClip : public ::testing::TestWithParam<SClipCase>
{
protected:
    QTemporaryDir folder;
};

TEST_P(MediaInfoClip, VideoGetsItsLengthCodecAndBitRate)
{
    const SClipCase& c = GetParam();
    const QString path = MakeClip(folder, QString::fromLatin1(c.name), c.codecs);
    SMediaInfo info;
    bool partial = false;
    ASSERT_TRUE(c.reader(path, info, partial, false));
    // Encoders work in whole frames of picture and sound, so the length may be a little off three
    // seconds.
    EXPECT_NEAR(info.lengthSec, 3.0, 0.5);
    EXPECT_EQ(info.videoStreams, 1u);
    EXPECT_EQ(info.audioStreams, 1u);
    // Only one reader knows each kind.
    int readers = 0;
    for (auto* reader : {&GetRIFFHeaders, &GetRealMediaInfo, &GetWindowsMediaInfo})
    {
        // A fresh SMediaInfo each time keeps one reader's results from reaching the next.
        SMediaInfo other;
        readers += reader(path, other, partial, false) ? 1 : 0;
    }
    EXPECT_EQ(readers, 1);

    const auto tags = ExtractMediaTags(path, QString::fromLatin1(c.name));
    QString codec;
    // Zero and the empty string stand for a tag that was not found, so a missing one fails the
    // checks after the loop.
    uint32_t length = 0;
    uint32_t bitRate = 0;
    for (const auto& tag : tags)
    {
        if (tag->GetNameID() == FT_MEDIA_CODEC)
            codec = tag->GetStr();
        else if (tag->GetNameID() == FT_MEDIA_LENGTH)
            length = tag->GetInt();
        else if (tag->GetNameID() == FT_MEDIA_BITRATE)
            bitRate = tag->GetInt();
    }
    EXPECT_EQ(codec, QString::fromLatin1(c.codec));
    // The tag holds whole seconds, and a clip measured at 2.9 s may come out as 2, so both values
    // pass.
    EXPECT_GE(length, 2u);
    EXPECT_LE(length, 3u);
    EXPECT_GT(bitRate, 0u);
}

// The AVI row forces the tag XVID on the video and expects "xvid", so the codec has to come out in
// lower case.
INSTANTIATE_TEST_SUITE_P(
    Services, MediaInfoClip,
    ::testing::Values(SClipCase{"riff",
                                "clip.avi",
                                {QStringLiteral("-c:v"), QStringLiteral("mpeg4"), QStringLiteral("-vtag"),
                                 QStringLiteral("XVID"), QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")},
                                &GetRIFFHeaders,
                                "xvid"},
                      SClipCase{"windows media",
                                "clip.wmv",
                                {QStringLiteral("-c:v"), QStringLiteral("wmv2"), QStringLiteral("-c:a"),
                                 QStringLiteral("wmav2")},
                                &GetWindowsMediaInfo,
                                "wmv2"},
                      SClipCase{"real media",
                                "clip.rm",
                                {QStringLiteral("-c:v"), QStringLiteral("rv10"), QStringLiteral("-c:a"),
                                 QStringLiteral("ac3"), QStringLiteral("-f"), QStringLiteral("rm")},
                                &GetRealMediaInfo,
                                "rv10"}),
    ByCaseDescription());

TEST(MediaInfo, SoundOnlyFileIsNamedByItsFormatTag)
{
    QTemporaryDir folder;
    const QString path = MakeTone(folder, QStringLiteral("tone.wav"), 8000, QStringLiteral("pcm_s16le"));
    SMediaInfo info;
    bool partial = false;
    ASSERT_TRUE(GetRIFFHeaders(path, info, partial, false));
    EXPECT_EQ(info.videoStreams, 0u);
    EXPECT_EQ(info.audioWaveFormat.formatTag, 1);
    // 8000 samples a second of 2 bytes in one channel.
    EXPECT_EQ(info.audioWaveFormat.avgBytesPerSec, 16000u);
    const auto tags = ExtractMediaTags(path, QStringLiteral("tone.wav"));
    QStringList seen;
    for (const auto& tag : tags)
        seen.append(tag->IsStr() ? tag->GetStr() : QString::number(tag->GetInt()));
    // Order counts as well as values: the length of 2 s, the name for format tag 1, then 16000 * 8
    // / 1000 = 128 kbit/s.
    EXPECT_EQ(seen, (QStringList{QStringLiteral("2"), QStringLiteral("pcm"), QStringLiteral("128")}));

    // A sound-only Windows Media file is named by the format table's short name.
    const QString wma = MakeTone(folder, QStringLiteral("tone.wma"), 22050, QStringLiteral("wmav2"));
    QString wmaCodec;
    for (const auto& tag : ExtractMediaTags(wma, QStringLiteral("tone.wma")))
        if (tag->GetNameID() == FT_MEDIA_CODEC)
            wmaCodec = tag->GetStr();
    EXPECT_EQ(wmaCodec, QStringLiteral("wmaudio2"));

    // Not a media file: no reader claims it.
    const QString text = folder.filePath(QStringLiteral("notes.avi"));
    QFile notes(text);
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("just some words, no pictures");
    // Closing flushes the text to disk before a reader opens the path. The .avi ending makes sure
    // that the content decides and not the name.
    notes.close();
    EXPECT_FALSE(GetRIFFHeaders(text, info, partial, false));
    EXPECT_TRUE(ExtractMediaTags(text, QStringLiteral("notes.avi")).empty());
}
} // namespace
