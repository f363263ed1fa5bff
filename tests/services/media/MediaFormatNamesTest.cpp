#include "services/media/MediaFormatNames.h"

#include <gtest/gtest.h>

namespace
{
TEST(MediaFormatNames, VideoCodesKeepTheirOwnCaseBeforeTheTablesSuffix)
{
    const struct
    {
        uint32_t code;
        const char* known;
        const char* display;
    } cases[] = {
        {MakeFourCC('d', 'i', 'v', 'x'), "divx (DivX 4)", "divx (DivX 4)"},
        {MakeFourCC('X', 'v', 'I', 'd'), "XvId (Xvid MPEG-4)", "XvId (Xvid MPEG-4)"},
        {MakeFourCC('c', 'r', 'a', 'm'), "cram (Microsoft Video 1)", "cram (Microsoft Video 1)"},
        {MakeFourCC('a', 'b', 'c', 'd'), "", "ABCD"},
        // A code with trailing spaces loses them; an inner space stays.
        {MakeFourCC('m', 'p', ' ', ' '), "", "MP"},
        {MakeFourCC('a', ' ', 'b', ' '), "", "A B"},
        {0, "RGB (Uncompressed)", "RGB (Uncompressed)"},
        {3, "Bitfields", "Bitfields"},
        {5, "PNG", "PNG"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(GetKnownVideoFormatName(c.code), QString::fromLatin1(c.known)) << std::hex << c.code;
        EXPECT_EQ(GetVideoFormatDisplayName(c.code), QString::fromLatin1(c.display)) << std::hex << c.code;
    }
    EXPECT_TRUE(FourCCEqualNoCase(MakeFourCC('W', 'm', 'v', '3'), MakeFourCC('w', 'M', 'V', '3')));
    EXPECT_FALSE(FourCCEqualNoCase(MakeFourCC('W', 'M', 'V', '3'), MakeFourCC('W', 'M', 'V', '2')));
    EXPECT_EQ(FourCCToText(MakeFourCC(' ', ' ', ' ', ' ')), QString());
}

TEST(MediaFormatNames, WaveFormatTagsByNumber)
{
    const struct
    {
        uint16_t tag;
        const char* name;
        const char* display;
    } cases[] = {
        {0x0055, "MP3", "MP3 (MPEG-1, Layer 3)"},
        {0x0002, "ADPCM", "ADPCM"},
        {0x0001, "PCM", "PCM (Uncompressed)"},
        {0x0161, "WMAUDIO2", "WMAUDIO2 (Windows Media Audio)"},
        {0x0060, "CIRRUS", "CIRRUS (Cirrus Logic)"},
        {0x2004, "COOK", "COOK (RealAudio G2/8 Cook (Low Bitrate))"},
        {0x2007, "RACP", "RACP (Real Audio 10 AAC+ (RACP))"},
        // The doubled tag finds its first row.
        {0x0130, "SIPROLAB_ACEPLNET", "SIPROLAB_ACEPLNET"},
        // The first row: no name, described as unknown.
        {0x0000, "", " (Unknown)"},
        {0x1234, "", "0x1234 (Unknown)"},
        {0xffff, "", "0xffff (Unknown)"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(GetWaveFormatName(c.tag), QString::fromLatin1(c.name)) << std::hex << c.tag;
        EXPECT_EQ(GetWaveFormatDisplayName(c.tag), QString::fromLatin1(c.display)) << std::hex << c.tag;
    }
    QString description = QStringLiteral("left over");
    EXPECT_EQ(GetWaveFormatNameAndDescription(0x00ab, description), QStringLiteral("0x00ab (Unknown)"));
    EXPECT_TRUE(description.isEmpty());
}

TEST(MediaFormatNames, WaveFormatTableHoldsEveryTagOnceSearchable)
{
    // 155 rows, the doubled 0x0130 among them: 154 tags answer, 76 of them with a description; the second 0x0130
    // row, the 77th described, answers by its name.
    int known = 0;
    int described = 0;
    for (uint32_t tag = 0; tag <= 0xffff; ++tag)
    {
        QString description;
        const QString name = GetWaveFormatNameAndDescription(uint16_t(tag), description);
        if (name.endsWith(QLatin1String(" (Unknown)")))
            continue;
        ++known;
        described += description.isEmpty() ? 0 : 1;
    }
    EXPECT_EQ(known, 154);
    EXPECT_EQ(described, 76);
    EXPECT_EQ(GetWaveFormatDisplayNameByName(QStringLiteral("sipr")), QStringLiteral("SIPR (Real Audio 4 (Sipro))"));
}

TEST(MediaFormatNames, WaveFormatDisplayNameByName)
{
    const struct
    {
        const char* name;
        const char* display;
    } cases[] = {
        {"mp3", "MP3 (MPEG-1, Layer 3)"},
        {"WmAudio3", "WMAUDIO3 (Windows Media Audio 9 Pro)"},
        {"adpcm", ""}, // no description
        {"dts", ""},   // the first DTS row has none, the second is not looked at
        {"", ""},      // the nameless row of tag 0
        {"nothing", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetWaveFormatDisplayNameByName(QString::fromLatin1(c.name)), QString::fromLatin1(c.display))
            << c.name;
}

TEST(MediaFormatNames, RealMediaCodecsCompareRawBytes)
{
    EXPECT_EQ(GetRealMediaCodecName(MakeFourCC('c', 'o', 'o', 'k')),
              QStringLiteral("cook (Real Audio G2/7 Cook (Low Bitrate))"));
    EXPECT_EQ(GetRealMediaCodecName(MakeFourCC('1', '4', '_', '4')), QStringLiteral("14_4 (Real Audio 1 (14.4))"));
    EXPECT_EQ(GetRealMediaCodecName(MakeFourCC('R', 'V', '1', '3')), QStringLiteral("RV13 (Real Video 5)"));
    EXPECT_EQ(GetRealMediaCodecName(MakeFourCC('s', 'i', 'p', 'r')), QStringLiteral("sipr (Real Audio 4 (Sipro))"));
    // Case counts: there is an "rv10" and an "RV10", but no "Rv10".
    EXPECT_EQ(GetRealMediaCodecName(MakeFourCC('R', 'v', '1', '0')), QStringLiteral("Rv10"));
    EXPECT_EQ(GetRealMediaCodecName(MakeFourCC('z', 'z', ' ', ' ')), QStringLiteral("zz"));
}

TEST(MediaFormatNames, AspectRatioBounds)
{
    const struct
    {
        float ratio;
        const char* text;
    } cases[] = {{0.8f, ""},        {1.0f, "4/3"},     {1.333f, "4/3"},  {1.5f, "16/9"},
                 {1.777f, "16/9"},  {2.0f, "2.2"},     {2.2199f, "2.2"}, {2.22f, "2.25"},
                 {2.2999f, "2.25"}, {2.4999f, "2.35"}, {2.5f, ""},       {0.0f, ""}};
    for (const auto& c : cases)
        EXPECT_EQ(GetAspectRatioText(c.ratio), QString::fromLatin1(c.text)) << c.ratio;
    // The bounds are single-precision: 2.3f lies below the double 2.3, and a bound held as a double would call it
    // 2.25.
    EXPECT_EQ(GetAspectRatioText(2.3f), QStringLiteral("2.35"));
}

TEST(MediaFormatNames, CodecColumnTexts)
{
    const struct
    {
        const char* codec;
        const char* display;
    } cases[] = {
        {"png", "PNG"},                // bitmap compression 5
        {"PNG", "PNG"},                // packed, unknown, upper-cased
        {"rgb", "RGB (Uncompressed)"}, // bitmap compression 0
        {"RGB", "RGB"},                // the names match exactly
        {"rle8", "RLE8 (Run Length Encoded 8-bit)"},
        {"jpeg", "JPEG"},
        {"xvid", "XVID (Xvid MPEG-4)"}, // packed upper-cased, then found
        {"dx50", "DX50 (DivX 5)"},
        {"mp3", "MP3 (MPEG-1, Layer 3)"}, // through the wave format names
        {"pcm", "PCM (Uncompressed)"},
        {"wmaudio2", "WMAUDIO2 (Windows Media Audio)"},
        {"x-ms", "X-MS"}, // a hyphen is not packed
        {"adpcm", "ADPCM"},
        {"bitfields", "BITFIELDS"},
        {"", ""},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(GetCodecDisplayName(QString::fromLatin1(c.codec)), QString::fromLatin1(c.display)) << c.codec;
        // A second asking, from the cache, answers the same.
        EXPECT_EQ(GetCodecDisplayName(QString::fromLatin1(c.codec)), QString::fromLatin1(c.display)) << c.codec;
    }
}

TEST(MediaFormatNames, TextBuildingChains)
{
    QString text = QStringLiteral("Audio #");
    AppendToText(AppendNumberToText(text, 4294967295u), QStringLiteral(":"));
    EXPECT_EQ(text, QStringLiteral("Audio #4294967295:"));
}
} // namespace
