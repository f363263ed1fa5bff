/*
 * Turns the codec identifiers of media files into names for display: four-character codes, bitmap
 * compression numbers, 16-bit wave tags, RealMedia codes and codec names given as text. The names
 * sit in constant tables. Wave tags and RealMedia codes are found by binary search, so those two
 * tables must stay sorted, while video codes and wave names are found by scanning. The lookup by
 * codec text builds on the others: it tries the video names, then the wave names, then falls back
 * to the text in upper case. Its cache, guarded by a mutex, is the only state that changes here.
 */
#include "services/media/MediaFormatNames.h"

#include <QHash>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

namespace
{
// The suffix starts with a space because it is appended directly to the text of the code, giving
// for example "DX50 (DivX 5)".
struct SVideoFormat
{
    uint32_t fourcc;
    const char* suffix;
};

// Scanned from the top without regard to case, so the order is free and one upper-case row also
// serves the lower-case spelling of a code.
constexpr SVideoFormat VIDEO_FORMATS[] = {
    {MakeFourCC('D', 'I', 'V', '3'), " (DivX ;-) MPEG-4 v3 Low)"},
    {MakeFourCC('D', 'I', 'V', '4'), " (DivX ;-) MPEG-4 v3 Fast)"},
    {MakeFourCC('D', 'I', 'V', 'X'), " (DivX 4)"},
    {MakeFourCC('D', 'X', '5', '0'), " (DivX 5)"},
    {MakeFourCC('M', 'P', 'G', '4'), " (Microsoft MPEG-4 v1)"},
    {MakeFourCC('M', 'P', '4', '2'), " (Microsoft MPEG-4 v2)"},
    {MakeFourCC('M', 'P', '4', '3'), " (Microsoft MPEG-4 v3)"},
    {MakeFourCC('D', 'X', 'S', 'B'), " (Subtitle)"},
    {MakeFourCC('W', 'M', 'V', '1'), " (Windows Media Video 7)"},
    {MakeFourCC('W', 'M', 'V', '2'), " (Windows Media Video 8)"},
    {MakeFourCC('W', 'M', 'V', '3'), " (Windows Media Video 9)"},
    {MakeFourCC('W', 'M', 'V', 'A'), " (Windows Media Video 9 Advanced Profile)"},
    {MakeFourCC('R', 'V', '1', '0'), " (Real Video 5)"},
    {MakeFourCC('R', 'V', '1', '3'), " (Real Video 5)"},
    {MakeFourCC('R', 'V', '2', '0'), " (Real Video G2)"},
    {MakeFourCC('R', 'V', '3', '0'), " (Real Video 8)"},
    {MakeFourCC('R', 'V', '4', '0'), " (Real Video 9)"},
    {MakeFourCC('H', '2', '6', '4'), " (MPEG-4 AVC)"},
    {MakeFourCC('X', '2', '6', '4'), " (x264 MPEG-4 AVC)"},
    {MakeFourCC('X', 'V', 'I', 'D'), " (Xvid MPEG-4)"},
    {MakeFourCC('T', 'S', 'C', 'C'), " (TechSmith Screen Capture)"},
    {MakeFourCC('M', 'J', 'P', 'G'), " (M-JPEG)"},
    {MakeFourCC('I', 'V', '3', '2'), " (Intel Indeo Video 3.2)"},
    {MakeFourCC('I', 'V', '4', '0'), " (Intel Indeo Video 4.0)"},
    {MakeFourCC('I', 'V', '5', '0'), " (Intel Indeo Video 5.0)"},
    {MakeFourCC('F', 'M', 'P', '4'), " (MPEG-4)"},
    {MakeFourCC('C', 'V', 'I', 'D'), " (Cinepack)"},
    {MakeFourCC('C', 'R', 'A', 'M'), " (Microsoft Video 1)"},
};

// The compression values below 6 of a bitmap header are numbers, not codes.
constexpr const char* BITMAP_COMPRESSIONS[] = {"RGB (Uncompressed)",
                                               "RLE8 (Run Length Encoded 8-bit)",
                                               "RLE4 (Run Length Encoded 4-bit)",
                                               "Bitfields",
                                               "JPEG",
                                               "PNG"};

// One row of the tag table, not the stream record of the same name that the detector reader fills.
// Neither text is ever null: a missing name or description is an empty string, and the lookups
// test for that.
struct SWaveFormat
{
    uint16_t tag;
    const char* name;
    const char* description;
};

// In ascending tag order; 0x0130 stands twice and a search by tag finds the first.
constexpr SWaveFormat WAVE_FORMATS[] = {
    {0x0000, "", "Unknown"},
    {0x0001, "PCM", "Uncompressed"},
    {0x0002, "ADPCM", ""},
    {0x0003, "IEEE_FLOAT", ""},
    {0x0004, "VSELP", "Compaq Computer"},
    {0x0005, "IBM_CVSD", "IBM"},
    {0x0006, "ALAW", ""},
    {0x0007, "MULAW", ""},
    {0x0008, "DTS", ""},
    {0x0009, "DRM", ""},
    {0x000A, "WMAVOICE9", ""},
    {0x000B, "WMAVOICE10", ""},
    {0x0010, "OKI_ADPCM", "OKI"},
    {0x0011, "DVI_ADPCM", "Intel"},
    {0x0012, "MEDIASPACE_ADPCM", ""},
    {0x0013, "SIERRA_ADPCM", "Sierra Semiconductor"},
    {0x0014, "G723_ADPCM", "Antex Electronics"},
    {0x0015, "DIGISTD", "DSP Solutions"},
    {0x0016, "DIGIFIX", ""},
    {0x0017, "DIALOGIC_OKI_ADPCM", "Dialogic"},
    {0x0018, "MEDIAVISION_ADPCM", "Media Vision"},
    {0x0019, "CU_CODEC", "Hewlett-Packard"},
    {0x0020, "YAMAHA_ADPCM", "Yamaha"},
    {0x0021, "SONARC", ""},
    {0x0022, "DSPGROUP_TRUESPEECH", "DSP Group"},
    {0x0023, "ECHOSC1", "Echo Speech"},
    {0x0024, "AUDIOFILE_AF36", "Virtual Music"},
    {0x0025, "APTX", "Audio Processing Technology"},
    {0x0026, "AUDIOFILE_AF10", ""},
    {0x0027, "PROSODY_1612", "Aculab"},
    {0x0028, "LRC", ""},
    {0x0030, "DOLBY_AC2", "Dolby Laboratories"},
    {0x0031, "GSM610", ""},
    {0x0032, "MSNAUDIO", ""},
    {0x0033, "ANTEX_ADPCME", ""},
    {0x0034, "CONTROL_RES_VQLPC", "Control Resources"},
    {0x0035, "DIGIREAL", ""},
    {0x0036, "DIGIADPCM", ""},
    {0x0037, "CONTROL_RES_CR10", ""},
    {0x0038, "NMS_VBXADPCM", "Natural MicroSystems"},
    {0x0039, "CS_IMAADPCM", "Crystal Semiconductor"},
    {0x003A, "ECHOSC3", ""},
    {0x003B, "ROCKWELL_ADPCM", "Rockwell International"},
    {0x003C, "ROCKWELL_DIGITALK", ""},
    {0x003D, "XEBEC", ""},
    {0x0040, "G721_ADPCM", ""},
    {0x0041, "G728_CELP", ""},
    {0x0042, "MSG723", ""},
    {0x0050, "MP1", "MPEG-1, Layer 1"},
    {0x0051, "MP2", "MPEG-1, Layer 2"},
    {0x0052, "RT24", "InSoft"},
    {0x0053, "PAC", ""},
    {0x0055, "MP3", "MPEG-1, Layer 3"},
    {0x0059, "LUCENT_G723", "Lucent Technologies"},
    {0x0060, "CIRRUS", "Cirrus Logic"},
    {0x0061, "ESPCM", "ESS Technology"},
    {0x0062, "VOXWARE", "Voxware"},
    {0x0063, "CANOPUS_ATRAC", "Canopus"},
    {0x0064, "G726_ADPCM", "APICOM"},
    {0x0065, "G722_ADPCM", ""},
    {0x0067, "DSAT_DISPLAY", ""},
    {0x0069, "VOXWARE_BYTE_ALIGNED", ""},
    {0x0070, "VOXWARE_AC8", ""},
    {0x0071, "VOXWARE_AC10", ""},
    {0x0072, "VOXWARE_AC16", ""},
    {0x0073, "VOXWARE_AC20", ""},
    {0x0074, "VOXWARE_RT24", ""},
    {0x0075, "VOXWARE_RT29", ""},
    {0x0076, "VOXWARE_RT29HW", ""},
    {0x0077, "VOXWARE_VR12", ""},
    {0x0078, "VOXWARE_VR18", ""},
    {0x0079, "VOXWARE_TQ40", ""},
    {0x0080, "SOFTSOUND", "Softsound"},
    {0x0081, "VOXWARE_TQ60", ""},
    {0x0082, "MSRT24", ""},
    {0x0083, "G729A", "AT&T"},
    {0x0084, "MVI_MVI2", "Motion Pixels"},
    {0x0085, "DF_G726", "DataFusion Systems"},
    {0x0086, "DF_GSM610", ""},
    {0x0088, "ISIAUDIO", "Iterated Systems"},
    {0x0089, "ONLIVE", "OnLive! Technologies"},
    {0x0091, "SBC24", "Siemens Business Communications Systems"},
    {0x0092, "DOLBY_AC3_SPDIF", "Sonic Foundry"},
    {0x0093, "MEDIASONIC_G723", "MediaSonic"},
    {0x0094, "PROSODY_8KBPS", ""},
    {0x0097, "ZYXEL_ADPCM", "ZyXEL Communications"},
    {0x0098, "PHILIPS_LPCBB", "Philips Speech Processing"},
    {0x0099, "PACKED", "Studer Professional Audio"},
    {0x00A0, "MALDEN_PHONYTALK", ""},
    {0x0100, "RHETOREX_ADPCM", "Rhetorex"},
    {0x0101, "IRAT", ""},
    {0x0111, "VIVO_G723", "Vivo Software"},
    {0x0112, "VIVO_SIREN", ""},
    {0x0123, "DIGITAL_G723", "Digital Equipment"},
    {0x0125, "SANYO_LD_ADPCM", "Sanyo Electric"},
    {0x0130, "SIPROLAB_ACEPLNET", ""},
    {0x0130, "SIPR", "Real Audio 4 (Sipro)"},
    {0x0131, "SIPROLAB_ACELP4800", ""},
    {0x0132, "SIPROLAB_ACELP8V3", ""},
    {0x0133, "SIPROLAB_G729", ""},
    {0x0134, "SIPROLAB_G729A", ""},
    {0x0135, "SIPROLAB_KELVIN", ""},
    {0x0140, "G726ADPCM", "Dictaphone"},
    {0x0150, "QUALCOMM_PUREVOICE", "Qualcomm"},
    {0x0151, "QUALCOMM_HALFRATE", ""},
    {0x0155, "TUBGSM", "Ring Zero Systems"},
    {0x0160, "MSAUDIO1", ""},
    {0x0161, "WMAUDIO2", "Windows Media Audio"},
    {0x0162, "WMAUDIO3", "Windows Media Audio 9 Pro"},
    {0x0163, "WMAUDIO_LOSSLESS", ""},
    {0x0164, "WMASPDIF", ""},
    {0x0170, "UNISYS_NAP_ADPCM", ""},
    {0x0171, "UNISYS_NAP_ULAW", ""},
    {0x0172, "UNISYS_NAP_ALAW", ""},
    {0x0173, "UNISYS_NAP_16K", ""},
    {0x0200, "CREATIVE_ADPCM", "Creative Labs"},
    {0x0202, "CREATIVE_FASTSPEECH8", ""},
    {0x0203, "CREATIVE_FASTSPEECH10", ""},
    {0x0210, "UHER_ADPCM", "UHER informatic"},
    {0x0220, "QUARTERDECK", "Quarterdeck"},
    {0x0230, "ILINK_VC", "I-link Worldwide"},
    {0x0240, "RAW_SPORT", "Aureal Semiconductor"},
    {0x0241, "ESST_AC3", ""},
    {0x0250, "IPI_HSX", "Interactive Products"},
    {0x0251, "IPI_RPELP", ""},
    {0x0260, "CS2", "Consistent Software"},
    {0x0270, "SONY_SCX", "Sony"},
    {0x0300, "FM_TOWNS_SND", "Fujitsu"},
    {0x0400, "BTV_DIGITAL", "Brooktree"},
    {0x0401, "IMC", ""},
    {0x0450, "QDESIGN_MUSIC", "QDesign"},
    {0x0680, "VME_VMPCM", "AT&T Labs"},
    {0x0681, "TPC", ""},
    {0x1000, "OLIGSM", ""},
    {0x1001, "OLIADPCM", ""},
    {0x1002, "OLICELP", ""},
    {0x1003, "OLISBC", ""},
    {0x1004, "OLIOPR", ""},
    {0x1100, "LH_CODEC", "Lernout & Hauspie"},
    {0x1400, "NORRIS", "Norris Communications"},
    {0x1500, "SOUNDSPACE_MUSICOMPRESS", ""},
    {0x1600, "MPEG_ADTS_AAC", ""},
    {0x1601, "MPEG_RAW_AAC", ""},
    {0x1608, "NOKIA_MPEG_ADTS_AAC", ""},
    {0x1609, "NOKIA_MPEG_RAW_AAC", ""},
    {0x160A, "VODAFONE_MPEG_ADTS_AAC", ""},
    {0x160B, "VODAFONE_MPEG_RAW_AAC", ""},
    {0x2000, "AC3", "Dolby AC3"},
    {0x2001, "DTS", "Digital Theater Systems"},
    {0x2002, "RA14", "Real Audio 1 (14.4)"},
    {0x2003, "RA28", "Real Audio 2 (28.8)"},
    {0x2004, "COOK", "RealAudio G2/8 Cook (Low Bitrate)"},
    {0x2005, "DNET", "Real Audio 3/4/5 Music (DNET)"},
    {0x2006, "RAAC", "Real Audio 10 AAC (RAAC)"},
    {0x2007, "RACP", "Real Audio 10 AAC+ (RACP)"},
};

// The code is four bare bytes without a terminating zero, so it must be compared by length and
// never handed to a string function.
struct SRealMediaCodec
{
    char code[4];
    const char* description;
};

// Sorted by the codes' raw bytes, for a binary search.
constexpr SRealMediaCodec REAL_MEDIA_CODECS[] = {
    {{'1', '4', '.', '4'}, "Real Audio 1 (14.4)"},
    {{'1', '4', '_', '4'}, "Real Audio 1 (14.4)"},
    {{'2', '8', '.', '8'}, "Real Audio 2 (28.8)"},
    {{'2', '8', '_', '8'}, "Real Audio 2 (28.8)"},
    {{'R', 'V', '1', '0'}, "Real Video 5"},
    {{'R', 'V', '1', '3'}, "Real Video 5"},
    {{'R', 'V', '2', '0'}, "Real Video G2"},
    {{'R', 'V', '3', '0'}, "Real Video 8"},
    {{'R', 'V', '4', '0'}, "Real Video 9"},
    {{'a', 't', 'r', 'c'}, "Real & Sony Atrac3 Codec"},
    {{'c', 'o', 'o', 'k'}, "Real Audio G2/7 Cook (Low Bitrate)"},
    {{'d', 'n', 'e', 't'}, "Real Audio 3/4/5 Music (DNET)"},
    {{'l', 'p', 'c', 'J'}, "Real Audio 1 (14.4)"},
    {{'r', 'a', 'a', 'c'}, "Real Audio 10 AAC (RAAC)"},
    {{'r', 'a', 'c', 'p'}, "Real Audio 10 AAC+ (RACP)"},
    {{'r', 'a', 'l', 'f'}, "Real Audio Lossless Format"},
    {{'r', 't', 'r', 'c'}, "Real Audio 8 (RTRC)"},
    {{'r', 'v', '1', '0'}, "Real Video 5"},
    {{'r', 'v', '2', '0'}, "Real Video G2"},
    {{'r', 'v', '3', '0'}, "Real Video 8"},
    {{'r', 'v', '4', '0'}, "Real Video 9"},
    {{'s', 'i', 'p', 'r'}, "Real Audio 4 (Sipro)"},
};

// Orders two codes byte by byte at the first difference: "14.4" comes before "14_4" because '.' is
// 0x2E and '_' is 0x5F. The bytes are compared as unsigned, since a signed char would put values
// from 0x80 up before the letters. Equal codes give false, as a binary search needs from its
// ordering.
constexpr bool CodeBefore(const char* first, const char* second)
{
    for (int i = 0; i < 4; ++i)
        if (first[i] != second[i])
            return uint8_t(first[i]) < uint8_t(second[i]);
    return false;
}

// Compares each row with the one before it. As CodeBefore is strict, a repeated code fails the
// check as well as a misplaced one.
constexpr bool RealMediaCodecsSorted()
{
    for (size_t i = 1; i < std::size(REAL_MEDIA_CODECS); ++i)
        if (!CodeBefore(REAL_MEDIA_CODECS[i - 1].code, REAL_MEDIA_CODECS[i].code))
            return false;
    return true;
}
// A new row in the wrong place stops the build here instead of making the search miss codes at run
// time. The wave table has no such check, so its order must be kept by hand.
static_assert(RealMediaCodecsSorted());

// Works on ASCII letters alone and ignores the locale, so a code compares the same on every
// system; other bytes pass through unchanged.
char LowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

char UpperAscii(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// Index 0 is the lowest byte and the first character: 0x30355844 reads as D, X, 5, 0. The index
// must stay within 0 to 3, as a shift by 32 or more is undefined.
char FourCCChar(uint32_t fourcc, int index)
{
    return char((fourcc >> (8 * index)) & 0xFF);
}

// Gives a pointer into the constant table, or null for a tag without a row.
const SWaveFormat* FindWaveFormat(uint16_t tag)
{
    // The search stops at the first row whose tag is not below the wanted one, which for a missing
    // tag is the next row: 0x0054 lands on the MP3 row, 0x0055. Hence the test for equality after
    // it.
    const auto found = std::lower_bound(std::begin(WAVE_FORMATS), std::end(WAVE_FORMATS), tag,
                                        [](const SWaveFormat& row, uint16_t wanted) { return row.tag < wanted; });
    return found != std::end(WAVE_FORMATS) && found->tag == tag ? found : nullptr;
}

// The code a codec text of three or four characters stands for: a bitmap compression by its name, or the text
// packed upper-cased into a four-character code; none for other texts.
std::optional<uint32_t> CodecTextToCode(const QString& codec)
{
    // These names match in lower case only: "rgb" gives 0, while "RGB" goes on to be packed as a
    // four-character code. The numbers are indexes into BITMAP_COMPRESSIONS.
    static const std::pair<const char*, uint32_t> named[] = {
        {"rgb", 0}, {"rle8", 1}, {"rle4", 2}, {"jpeg", 4}, {"png", 5}};
    for (const auto& [name, code] : named)
        if (codec == QLatin1String(name))
            return code;
    // Starts as spaces so that a text of three characters is padded at the end, "mp3" becoming
    // "MP3 ". The array holds four characters and the loop does not check that, so the caller must
    // pass no longer text.
    char packed[4] = {' ', ' ', ' ', ' '};
    for (qsizetype i = 0; i < codec.size(); ++i)
    {
        // Tested as a full 16-bit unit before it is narrowed to char; otherwise U+0141 would be
        // cut to 0x41 and pass as the letter A.
        const char16_t c = codec[i].unicode();
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                             c == '.' || c == ' ';
        if (!allowed)
            return std::nullopt;
        packed[i] = UpperAscii(char(c));
    }
    return MakeFourCC(packed[0], packed[1], packed[2], packed[3]);
}
} // namespace

// Cuts spaces at the end only, so "RGB " gives "RGB" and a code of four spaces gives an empty
// text. Other bytes, zero included, are kept as Latin-1 characters.
QString FourCCToText(uint32_t fourcc)
{
    int length = 4;
    while (length > 0 && FourCCChar(fourcc, length - 1) == ' ')
        --length;
    QString text;
    for (int i = 0; i < length; ++i)
        text += QLatin1Char(FourCCChar(fourcc, i));
    return text;
}

// Case is ignored for ASCII letters only, so "divx" equals "DIVX"; digits, signs and other bytes
// must match exactly.
bool FourCCEqualNoCase(uint32_t first, uint32_t second)
{
    for (int i = 0; i < 4; ++i)
        if (LowerAscii(FourCCChar(first, i)) != LowerAscii(FourCCChar(second, i)))
            return false;
    return true;
}

// An empty result means the code is not known, and the callers use that to choose their own
// fallback.
QString GetKnownVideoFormatName(uint32_t code)
{
    // Must come before the scan: a value from 0 to 5 is an index into the compression names, not
    // four characters.
    if (code < std::size(BITMAP_COMPRESSIONS))
        return QString::fromLatin1(BITMAP_COMPRESSIONS[code]);
    // The text comes from the code passed in, not from the row, so the file's spelling survives:
    // "xvid" gives "xvid (Xvid MPEG-4)".
    for (const SVideoFormat& format : VIDEO_FORMATS)
        if (FourCCEqualNoCase(code, format.fourcc))
            return FourCCToText(code) + QLatin1String(format.suffix);
    return {};
}

// Only an unknown code is put in upper case; a known one keeps the case in which it was stored.
QString GetVideoFormatDisplayName(uint32_t code)
{
    const QString known = GetKnownVideoFormatName(code);
    return known.isEmpty() ? FourCCToText(code).toUpper() : known;
}

// An empty result can mean either a tag without a row or tag 0, whose row has an empty name.
QString GetWaveFormatName(uint16_t tag)
{
    const SWaveFormat* format = FindWaveFormat(tag);
    return format ? QString::fromLatin1(format->name) : QString();
}

// Unlike GetWaveFormatName, this gives a text for a tag without a row: 0x0054 becomes "0x0054
// (Unknown)". The description is overwritten on both paths.
QString GetWaveFormatNameAndDescription(uint16_t tag, QString& description)
{
    if (const SWaveFormat* format = FindWaveFormat(tag))
    {
        description = QString::fromLatin1(format->description);
        return QString::fromLatin1(format->name);
    }
    // The caller may pass in a used string, and an old description left in it would be joined to
    // this tag. Empty, it also keeps GetWaveFormatDisplayName from adding a second pair of
    // brackets.
    description.clear();
    return QString::asprintf("0x%04x (Unknown)", tag);
}

// Tag 0x0055 gives "MP3 (MPEG-1, Layer 3)", while 0x0006, which has no description, gives just
// "ALAW".
QString GetWaveFormatDisplayName(uint16_t tag)
{
    QString description;
    const QString name = GetWaveFormatNameAndDescription(tag, description);
    return description.isEmpty() ? name : name + QLatin1String(" (") + description + QLatin1Char(')');
}

// Looks a format up by name instead of tag, which needs a full scan because the table is sorted by
// tag. The result has the table's spelling, so "mp3" gives "MP3 (MPEG-1, Layer 3)".
QString GetWaveFormatDisplayNameByName(const QString& name)
{
    for (const SWaveFormat& format : WAVE_FORMATS)
    {
        if (name.compare(QLatin1String(format.name), Qt::CaseInsensitive) != 0)
            continue;
        // The first row with the name decides. Without a description there is nothing to add to
        // the name, so the empty result lets GetCodecDisplayName go on to the upper-cased text:
        // "alaw" ends as "ALAW". An empty name matches the row of tag 0 and also ends here.
        if (format.tag == 0 || *format.name == '\0' || *format.description == '\0')
            return {};
        return QLatin1String(format.name) + QLatin1String(" (") + QLatin1String(format.description) + QLatin1Char(')');
    }
    return {};
}

// Case counts here, unlike for video codes, which is why the table lists both "RV10" and "rv10".
// An unknown code gives its plain text without a description.
QString GetRealMediaCodecName(uint32_t fourcc)
{
    // Unpacked into reading order to match the sorting of the table. Comparing the numbers
    // themselves would weigh the last character most, as it sits in the highest byte.
    const char code[4] = {FourCCChar(fourcc, 0), FourCCChar(fourcc, 1), FourCCChar(fourcc, 2), FourCCChar(fourcc, 3)};
    const auto found =
        std::lower_bound(std::begin(REAL_MEDIA_CODECS), std::end(REAL_MEDIA_CODECS), code,
                         [](const SRealMediaCodec& row, const char* wanted) { return CodeBefore(row.code, wanted); });
    QString name = FourCCToText(fourcc);
    // The search may end past the last row or on the next higher code, so the end is tested before
    // the row is read, and then all four bytes are compared.
    if (found != std::end(REAL_MEDIA_CODECS) && std::memcmp(found->code, code, 4) == 0)
        name += QLatin1String(" (") + QLatin1String(found->description) + QLatin1Char(')');
    return name;
}

QString GetAspectRatioText(float ratio)
{
    if (ratio >= 1.0f && ratio < 1.5f)
        return QStringLiteral("4/3");
    if (ratio >= 1.5f && ratio < 2.0f)
        return QStringLiteral("16/9");
    if (ratio >= 2.0f && ratio < 2.22f)
        return QStringLiteral("2.2");
    if (ratio >= 2.22f && ratio < 2.3f)
        return QStringLiteral("2.25");
    if (ratio >= 2.3f && ratio < 2.5f)
        return QStringLiteral("2.35");
    return {};
}

// For "xvid" the packed code is known and gives "XVID (Xvid MPEG-4)". "mp3" packs to a code that
// no video row has, so the wave names supply the answer.
QString GetCodecDisplayName(const QString& codec)
{
    // The lists ask for the same few codecs row after row; the lock lets any thread ask.
    static std::mutex cacheLock;
    // Keyed by the text exactly as given, so "mp3" and "MP3" take an entry each. Entries stay
    // until the program ends.
    static QHash<QString, QString> cache;
    {
        // Held for the lookup only. The result is copied out before the lock is released, so an
        // insert by another thread cannot move the entry during the copy.
        const std::lock_guard lock(cacheLock);
        if (const auto cached = cache.constFind(codec); cached != cache.cend())
            return *cached;
    }
    QString display;
    // This length test is what keeps CodecTextToCode within its four-character array; longer and
    // shorter texts go straight to the wave names.
    if (codec.size() == 3 || codec.size() == 4)
        if (const std::optional<uint32_t> code = CodecTextToCode(codec))
            display = GetKnownVideoFormatName(*code);
    if (display.isEmpty())
        display = GetWaveFormatDisplayNameByName(codec);
    if (display.isEmpty())
        display = codec.toUpper();
    // The name was worked out without the lock, so two threads may both have missed the same
    // codec. Both reach the same text, and the second insert merely replaces an equal value.
    const std::lock_guard lock(cacheLock);
    cache.insert(codec, display);
    return display;
}

// Changes the caller's text in place and returns the same object, so calls can be nested or
// chained; the number is written in decimal.
QString& AppendNumberToText(QString& text, unsigned number)
{
    return text += QString::number(number);
}

// Gives back the caller's own text, as AppendNumberToText does, so the two can be mixed in one
// expression.
QString& AppendToText(QString& text, const QString& string)
{
    return text += string;
}
