#include "core/fs/FileTypes.h"

#include "core/text/Localisation.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

namespace
{
struct ExtensionGroup
{
    int type;
    const char* extensions;
};

const ExtensionGroup EXTENSION_GROUPS[] = {
    {ED2KFT_AUDIO,
     ".aac .ac3 .aif .aifc .aiff .amr .ape .au .aud .audio .cda .dmf .dsm .dts .far .flac .it .m1a .m2a "
     ".m4a .mdl .med .mid .midi .mka .mod .mp1 .mp2 .mp3 .mpa .mpc .mtm .ogg .psm .ptm .ra .rmi .s3m .snd "
     ".stm .umx .wav .wma .xm"},
    {ED2KFT_VIDEO, ".3g2 .3gp .3gp2 .3gpp .amv .asf .avi .bik .divx .dvr-ms .flc .fli .flic .flv .hdmov .ifo .m1v .m2t "
                   ".m2ts .m2v .m4b .m4v .mkv .mov .movie .mp1v .mp2v .mp4 .mpe .mpeg .mpg .mpv .mpv1 .mpv2 .ogm .pva "
                   ".qt .ram .ratdvd .rm .rmm .rmvb .rv .smil .smk .swf .tp .ts .vid .video .vob .vp6 .wm .wmv .xvid"},
    {ED2KFT_IMAGE, ".bmp .emf .gif .ico .jfif .jpe .jpeg .jpg .pct .pcx .pic .pict .png .psd .psp .tga .tif .tiff .wmf "
                   ".wmp .xif"},
    {ED2KFT_PROGRAM, ".bat .cmd .com .exe .hta .js .jse .msc .vbe .vbs .wsf .wsh"},
    {ED2KFT_DOCUMENT,
     ".chm .css .diz .doc .dot .hlp .htm .html .nfo .pdf .pps .ppt .ps .rtf .text .txt .wri .xls .xml"},
    {ED2KFT_ARCHIVE, ".7z .ace .alz .arc .arj .bz2 .cab .cbr .cbz .gz .hqx .lha .lzh .msi .pak .par .par2 .rar .sit "
                     ".sitx .tar .tbz2 .tgz .xpi .z .zip"},
    {ED2KFT_CDIMAGE, ".bin .bwa .bwi .bws .bwt .ccd .cue .dmg .img .iso .mdf .mds .nrg .sub .toast"},
    {ED2KFT_OVRIXCOLLECTION, ".ovrixcollection"},
};

// Sorted by extension in code-unit order, for binary search.
const std::vector<std::pair<QString, int>>& ExtensionTable()
{
    static const std::vector<std::pair<QString, int>> table = []
    {
        std::vector<std::pair<QString, int>> entries;
        for (const ExtensionGroup& group : EXTENSION_GROUPS)
        {
            for (const QString& extension : QString::fromLatin1(group.extensions).split(QLatin1Char(' ')))
                entries.emplace_back(extension, group.type);
        }
        std::sort(entries.begin(), entries.end());
        return entries;
    }();
    return table;
}

struct ContentType
{
    int id;
    const char* name;
    const char* extensions;
};

// In lookup order: the first entry that lists an extension wins.
constexpr std::array<ContentType, 13> CONTENT_TYPES{{
    {CONTENT_ZIP, "ZIP", "|ZIP|JAR|CBZ|"},
    {CONTENT_RAR, "RAR", "|RAR|CBR|"},
    {CONTENT_ACE, "ACE", "|ACE|"},
    {CONTENT_MP3, "MPEG Audio", "|MP2|MP3|"},
    {CONTENT_ISO, "ISO/NRG", "|ISO|NRG|"},
    {CONTENT_MPG, "MPEG Video", "|MPG|MPEG|"},
    {CONTENT_AVI, "AVI", "|AVI|DIVX|"},
    {CONTENT_WM, "Microsoft Media Audio/Video", "|ASF|WMV|WMA|"},
    {CONTENT_JPG, "JPEG", "|JPG|JPEG|"},
    {CONTENT_PNG, "PNG", "|PNG|"},
    {CONTENT_GIF, "GIF", "|GIF|"},
    {CONTENT_PDF, "PDF", "|PDF|"},
    {CONTENT_WINEXE, "WIN/DOS EXE", "|EXE|COM|DLL|SYS|CPL|FON|OCX|SCR|VBX|"},
}};

constexpr uint64_t ISO_DESCRIPTOR_OFFSET = 32768;

bool StartsWith(const QByteArray& head, const char* magic, size_t length, qsizetype offset = 0)
{
    return head.size() >= offset + qsizetype(length) && std::memcmp(head.constData() + offset, magic, length) == 0;
}

int TypeByHead(const QByteArray& h, const QString& fileName)
{
    auto at = [&h](qsizetype i) { return i < h.size() ? uint8_t(h[i]) : uint8_t(0); };
    if (StartsWith(h, "PK\x03\x04", 4))
        return CONTENT_ZIP;
    if (StartsWith(h, "Rar!", 4))
        return CONTENT_RAR;
    if (StartsWith(h, "**ACE**", 7, 7))
        return CONTENT_ACE;
    if (StartsWith(h, reinterpret_cast<const char*>(ASF_HEADER_OBJECT_ID), 16))
        return CONTENT_WM;
    if (StartsWith(h, "RIFF", 4) && StartsWith(h, "AVI", 3, 8))
        return CONTENT_AVI;
    if (StartsWith(h, "ID3", 3) && at(3) == 0x03)
        return CONTENT_MP3;
    if (at(0) == 0xFE && at(1) == 0xFB)
        return CONTENT_MP3;
    if (StartsWith(h, "\x00\x00\x01\xBA", 4))
        return CONTENT_MPG;
    if (StartsWith(h, "%PDF", 4))
        return CONTENT_PDF;
    if (StartsWith(h, "\x89PNG\r\n\x1A\n", 8))
        return CONTENT_PNG;
    if (StartsWith(h, "\xFF\xD8\xFF", 3) && (at(3) == 0xE0 || at(3) == 0xE1))
        return CONTENT_JPG;
    if (StartsWith(h, "GIF8", 4) && (at(4) == '7' || at(4) == '9') && at(5) == 'a')
        return CONTENT_GIF;
    if (StartsWith(h, "MZ", 2))
        return fileName.endsWith(QLatin1String(".rar"), Qt::CaseInsensitive) ? CONTENT_UNKNOWN : CONTENT_WINEXE;
    if (h.size() >= 2 && at(0) == 0xFF && at(1) >= 0xE0)
        return CONTENT_MP3;
    return CONTENT_UNKNOWN;
}

int TypeByExtension(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return CONTENT_UNKNOWN;
    const QString extension = fileName.mid(dot + 1).toUpper();
    const QString listed = QLatin1Char('|') + extension + QLatin1Char('|');
    for (const ContentType& type : CONTENT_TYPES)
    {
        if (QLatin1String(type.extensions).contains(listed))
            return type.id;
    }
    static const QRegularExpression rarVolume(QStringLiteral("^R[0-9][0-9]$"));
    return rarVolume.match(extension).hasMatch() ? CONTENT_RAR : CONTENT_UNKNOWN;
}
} // namespace

int GetFileTypeIdFromName(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return ED2KFT_ANY;
    const QString extension = fileName.mid(dot).toLower();
    const auto& table = ExtensionTable();
    const auto it = std::lower_bound(table.begin(), table.end(), extension,
                                     [](const auto& entry, const QString& key) { return entry.first < key; });
    return it != table.end() && it->first == extension ? it->second : ED2KFT_ANY;
}

QString GetEd2kFileTypeName(const QString& fileName)
{
    static constexpr const char* names[] = {"",    "Audio", "Video", "Image",          "Pro",
                                            "Doc", "Arc",   "Iso",   "OvrixCollection"};
    return QString::fromLatin1(names[GetFileTypeIdFromName(fileName)]);
}

QByteArray GetEd2kFileTypeTagById(int typeId)
{
    static constexpr const char* tags[] = {nullptr, "Audio", "Video", "Image",          "Pro",
                                           "Doc",   "Pro",   "Pro",   "OvrixCollection"};
    if (typeId <= ED2KFT_ANY || typeId > ED2KFT_OVRIXCOLLECTION)
        return {};
    return QByteArray(tags[typeId]);
}

int GetEd2kTypeOfFileType(int typeId)
{
    switch (typeId)
    {
    case ED2KFT_AUDIO:
    case ED2KFT_VIDEO:
    case ED2KFT_IMAGE:
    case ED2KFT_DOCUMENT:
        return typeId;
    case ED2KFT_PROGRAM:
    case ED2KFT_ARCHIVE:
    case ED2KFT_CDIMAGE:
        return ED2KFT_PROGRAM;
    default:
        return ED2KFT_ANY;
    }
}

QString GetEd2kFileTypeDisplayName(const QString& typeName)
{
    static const std::pair<const char*, uint32_t> names[] = {
        {"Audio", 271}, {"Video", 274}, {"Image", 272}, {"Doc", 1247},
        {"Pro", 273},   {"Arc", 276},   {"Iso", 275},   {"OvrixCollection", 1418}};
    for (const auto& [name, text] : names)
    {
        if (typeName == QLatin1String(name))
            return LoadResourceString(text);
    }
    return {};
}

int GetFileTypeByContent(CContentTypeSource& file, bool allowExtension)
{
    if (file.cachedContentType != CONTENT_UNKNOWN)
        return file.cachedContentType;
    const bool partFile = file.IsPartFile();
    const bool headAvailable = !partFile || file.IsComplete(0, 16);
    const bool isoAvailable = !partFile || (file.GetFileSize() > ISO_DESCRIPTOR_OFFSET + 16 &&
                                            file.IsComplete(ISO_DESCRIPTOR_OFFSET, ISO_DESCRIPTOR_OFFSET + 16));
    int type = CONTENT_UNKNOWN;
    if (headAvailable || isoAvailable)
    {
        QFile data(file.GetFilePath());
        if (data.open(QIODevice::ReadOnly))
        {
            if (headAvailable)
                type = TypeByHead(data.read(16), file.GetFileName());
            if (type == CONTENT_UNKNOWN && isoAvailable && data.seek(ISO_DESCRIPTOR_OFFSET) &&
                data.read(6) == QByteArray("\x01"
                                           "CD001",
                                           6))
                type = CONTENT_ISO;
        }
    }
    if (type != CONTENT_UNKNOWN)
    {
        file.cachedContentType = type;
        return type;
    }
    return allowExtension ? TypeByExtension(file.GetFileName()) : CONTENT_UNKNOWN;
}

QString GetFileTypeName(int contentType)
{
    for (const ContentType& type : CONTENT_TYPES)
    {
        if (type.id == contentType)
            return QString::fromLatin1(type.name);
    }
    return QStringLiteral("?");
}

int MatchExtensionToFileType(int contentType, const QString& extension)
{
    const QString listed = QLatin1Char('|') + extension + QLatin1Char('|');
    int result = 0;
    for (const ContentType& type : CONTENT_TYPES)
    {
        if (QLatin1String(type.extensions).contains(listed))
        {
            if (type.id == contentType)
                return 1;
            result = -1;
        }
    }
    return result;
}
