#include "gui/details/TagDisplayNames.h"
#include "core/crypto/HashCoding.h"
#include "core/fs/FileHelpers.h"
#include "core/io/Tag.h"
#include "core/text/Formatting.h"
#include "core/text/Localisation.h"
#include "files/known/KnownFile.h"
#include "services/media/MediaFormatNames.h"

#include <map>

namespace
{
constexpr uint8_t ID_SEEN_COMPLETE = 0x05;
constexpr uint8_t ID_IP = 0x10;
constexpr uint8_t ID_LENGTH = 0xD3;
constexpr uint8_t ID_CODEC = 0xD5;
constexpr uint8_t ID_RATING = 0xF7;
constexpr uint8_t ID_SERVER_PORT = 0xFA;

const std::map<uint8_t, uint32_t>& NameStrings()
{
    static const std::map<uint8_t, uint32_t> names = {
        {0x01, 354},  {0x02, 255},  {0x03, 196},  {0x04, 1316}, {0x05, 516},  {0x06, 1318}, {0x07, 1319},
        {0x08, 256},  {0x09, 1320}, {0x0A, 1321}, {0x0B, 202},  {0x0C, 203},  {0x0D, 1322}, {0x0E, 1323},
        {0x0F, 340},  {0x10, 201},  {0x11, 1324}, {0x12, 1325}, {0x13, 231},  {0x14, 261},  {0x15, 750},
        {0x16, 288},  {0x17, 441},  {0x28, 915},  {0x30, 1102}, {0xD0, 1087}, {0xD1, 1088}, {0xD2, 803},
        {0xD3, 656},  {0xD4, 661},  {0xD5, 660},  {0xF6, 786},  {0xF7, 267},  {0xFA, 1326}, {0xFB, 1327},
        {0xFC, 1328}, {0xFD, 1329}, {0xFE, 1330}, {0xFF, 1331},
    };
    return names;
}
} // namespace

QString GetTagNameByID(uint8_t id)
{
    const auto found = NameStrings().find(id);
    if (found != NameStrings().end())
        return LoadResourceString(found->second);
    return QString::asprintf("Tag0x%02X", id);
}

QString GetTagDisplayName(const CTag& tag)
{
    const QString name = tag.GetNameID() != 0 ? GetTagNameByID(tag.GetNameID())
                                              : QString::fromLatin1(tag.GetName() ? tag.GetName() : "");
    return RemoveTrailingColon(name);
}

QString GetTagTypeName(uint8_t type)
{
    switch (type)
    {
    case TagTypeHash16:
        return QStringLiteral("Hash");
    case TagTypeString:
        return QStringLiteral("String");
    case TagTypeUInt32:
        return QStringLiteral("Int32");
    case TagTypeFloat32:
        return QStringLiteral("Float");
    case TagTypeBool:
        return QStringLiteral("Bool");
    case TagTypeUInt16:
        return QStringLiteral("Int16");
    case TagTypeUInt8:
        return QStringLiteral("Int8");
    case TagTypeUInt64:
        return QStringLiteral("Int64");
    default:
        return QString::asprintf("<Unknown type 0x%02X>", type);
    }
}

QString GetTagValueText(const CTag& tag)
{
    const uint8_t id = tag.GetNameID();
    switch (tag.GetType())
    {
    case TagTypeHash16:
        return HashToHexString(tag.GetHash());
    case TagTypeString:
        return id == ID_CODEC ? GetCodecDisplayName(tag.GetStr()) : tag.GetStr();
    case TagTypeUInt32:
        if (id == ID_LENGTH || id == ID_SEEN_COMPLETE)
            return FormatSecondsAsTime(tag.GetInt());
        if (id == ID_RATING)
            return GetFileRatingText(int(tag.GetInt()));
        if (id == ID_IP || id >= ID_SERVER_PORT)
            return QString::number(tag.GetInt());
        return FormatUInt32Grouped(tag.GetInt());
    case TagTypeFloat32:
        return QString::asprintf("%f", double(tag.GetFloat()));
    case TagTypeUInt64:
        return FormatUInt64Grouped(tag.GetInt64());
    default:
        return QString::asprintf("<Unknown value of type 0x%02X>", tag.GetType());
    }
}
