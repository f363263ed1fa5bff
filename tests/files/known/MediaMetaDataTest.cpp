/*
 * Feeds a generated MP3, over-long texts and codec codes to the media metadata code and compares
 * the tags, trimmed texts and names that come back.
 */
#include "files/known/Known2File.h"
#include "files/known/KnownFile.h"
#include "files/known/MediaMetaData.h"
#include "TestMedia.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{
TEST(MediaMetaData, Mp3TagsAndHeaderBecomeMediaTags)
{
    QTemporaryDir dir;
    CKnown2File::SetFolder(dir.path());
    QFile out(dir.filePath("song.mp3"));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(Mp3WithId3v1(400, "  A Title  ", "The Artist", "Album"));
    out.close();

    CKnownFile file;
    ASSERT_TRUE(file.HashFromDisk(dir.path(), "song.mp3"));
    EXPECT_EQ(file.GetStringTag(FT_MEDIA_TITLE), "A Title");
    EXPECT_EQ(file.GetStringTag(FT_MEDIA_ARTIST), "The Artist");
    EXPECT_EQ(file.GetStringTag(FT_MEDIA_ALBUM), "Album");
    EXPECT_EQ(file.GetUInt32Tag(FT_MEDIA_BITRATE), 128u);
    // 400 × 1152 / 44100 is about 10.45 seconds, and the tag holds whole seconds.
    EXPECT_EQ(file.GetUInt32Tag(FT_MEDIA_LENGTH), 10u); // 400 frames of 1152 samples at 44.1 kHz
    EXPECT_EQ(file.GetMetaDataVer(), 2u);

    CKnownFile plain;
    // With false as the third argument the same file is hashed without reading its media data, so
    // the version stays 0.
    ASSERT_TRUE(plain.HashFromDisk(dir.path(), "song.mp3", false));
    EXPECT_TRUE(plain.GetTags().empty());
    EXPECT_EQ(plain.GetMetaDataVer(), 0u);
}

TEST(MediaMetaData, TextsAreTrimmedAndCut)
{
    EXPECT_EQ(TrimMetaDataText("  x  "), "x");
    // The first 80 characters end in a blank, so 79 remain only if the text is trimmed again after
    // the cut.
    EXPECT_EQ(TrimMetaDataText(QString(79, 'a') + "   b"), QString(79, 'a'));
    EXPECT_EQ(TrimMetaDataText(QString(100, 'z')).size(), 80);
}

TEST(MediaMetaData, VideoCodecNames)
{
    // A larger code is read as four characters, lowest byte first, then trimmed and lowered:
    // 0x30355844 gives "DX50" and so "dx50".
    const struct
    {
        uint32_t code;
        const char* name;
    } cases[] = {{0, "rgb"}, {5, "png"}, {0x30355844, "dx50"}, {0x20203456, "v4"}, {0x20202056, ""}, {0x01020304, ""}};
    for (const auto& c : cases)
        EXPECT_EQ(GetVideoCodecName(c.code), QString::fromLatin1(c.name)) << std::hex << c.code;
}
} // namespace
