#include "servers/search/SearchFile.h"

#include "core/fs/FileTypes.h"
#include "core/io/FileDataIO.h"
#include "core/io/Tag.h"
#include "files/known/KnownFile.h"

#include <QRegularExpression>

#include <algorithm>

namespace
{
constexpr uint8_t FILE_TYPE_TAG = 0x03;
// A rating travels as 0..255 and is shown as 0..5.
constexpr uint32_t RATING_STEP = 51;

// "h : m : s", "m : s" or "s", each colon with any blanks around it; whatever follows is ignored.
uint32_t LengthTextToSeconds(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral(R"(^\s*(\d+)(?:\s*:\s*(\d+)(?:\s*:\s*(\d+))?)?)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return 0;
    uint32_t seconds = 0;
    for (int group = 1; group <= 3 && match.hasCaptured(group); ++group)
        seconds = seconds * 60 + match.captured(group).toUInt();
    return seconds;
}
} // namespace

void CSearchFile::ConvertOldMediaTag(std::unique_ptr<CTag>& tag)
{
    if (!tag || !tag->HasName())
        return;
    const QString name = QString::fromLatin1(tag->GetName());
    auto named = [&name](const char* old) { return name.compare(QLatin1String(old), Qt::CaseInsensitive) == 0; };
    auto toString = [&tag](uint8_t id)
    {
        const QString value = tag->GetStr();
        tag = value.isEmpty() ? nullptr : std::make_unique<CTag>(CTag::CTagString(id, value));
    };
    auto toInteger = [&tag](uint8_t id, uint32_t value)
    { tag = value == 0 ? nullptr : std::make_unique<CTag>(CTag::CTagIntById(id, value)); };

    if (tag->IsStr())
    {
        if (named("Artist"))
            toString(FT_MEDIA_ARTIST);
        else if (named("Album"))
            toString(FT_MEDIA_ALBUM);
        else if (named("Title"))
            toString(FT_MEDIA_TITLE);
        else if (named("codec"))
            toString(FT_MEDIA_CODEC);
        else if (named("length"))
            toInteger(FT_MEDIA_LENGTH, LengthTextToSeconds(tag->GetStr()));
    }
    else if (tag->IsInt())
    {
        if (named("length"))
            toInteger(FT_MEDIA_LENGTH, tag->GetInt());
        else if (named("bitrate"))
            toInteger(FT_MEDIA_BITRATE, tag->GetInt());
    }
}

bool IsValidSearchResultClient(uint32_t ip, uint16_t port)
{
    // The address as received, first byte lowest; read in host order it must not be the port again.
    const uint32_t hostOrder = (ip & 0xFF) << 24 | (ip & 0xFF00) << 8 | (ip >> 8 & 0xFF00) | ip >> 24;
    return ip != 0 && port != 0 && hostOrder != port && (ip & 0xFF) != 0 && (ip & 0xFF00) != 0 &&
           (ip & 0xFF0000) != 0 && (ip & 0xFF000000) != 0;
}

CSearchFile::CSearchFile(CFileDataIO& data, bool optUtf8, uint32_t searchIdentity, uint32_t serverIP,
                         uint16_t serverPort, const QString* folder, bool fromKademlia, bool fromServerUDP)
    : kademlia(fromKademlia), serverUDPAnswer(fromServerUDP), searchID(searchIdentity), clientServerIP(serverIP),
      clientServerPort(serverPort)
{
    uint8_t hash[16];
    data.ReadHash16(hash);
    SetFileHash(hash);
    clientID = data.ReadUInt32();
    clientPort = data.ReadUInt16();
    if ((clientID != 0 || clientPort != 0) && !IsValidSearchResultClient(clientID, clientPort))
    {
        clientID = 0;
        clientPort = 0;
    }

    const uint32_t tagCount = data.ReadUInt32();
    for (uint32_t i = 0; i < tagCount; ++i)
    {
        auto tag = std::make_unique<CTag>(CTag::CTagFromFile(data, optUtf8));
        ConvertOldMediaTag(tag);
        if (!tag)
            continue;
        if (!tag->HasName() && tag->GetNameID() == FT_FILERATING && tag->IsInt())
        {
            const uint32_t shown = (tag->GetInt() & 0xFF) / RATING_STEP;
            *tag = CTag::CTagIntById(FT_FILERATING, shown);
            StoreRatingAndComment(false, shown, shown != 0 ? 1 : 0);
        }
        AddTag(std::move(tag));
    }

    const QString typeText = GetStringTag(FILE_TYPE_TAG);
    CAbstractFile::SetFileName(GetStringTag(FT_FILENAME), false, typeText.isEmpty(), true);

    // A size above 4 GiB comes as a 32-bit low half with a high-half tag, or as one 64-bit tag; it is kept as the
    // one 64-bit tag.
    uint64_t size = 0;
    if (CTag* sizeTag = GetTag(FT_FILESIZE))
    {
        if (sizeTag->IsInt())
        {
            size = sizeTag->GetInt();
            if (CTag* high = GetTag(FT_FILESIZE_HI))
            {
                if (high->IsInt())
                    size |= uint64_t(high->GetInt()) << 32;
                DeleteTag(high);
            }
            // Replaced in place, so the tag order stays as received.
            *GetTag(FT_FILESIZE) = CTag::CTagIntById(FT_FILESIZE, size, true);
        }
        else if (sizeTag->IsInt64())
        {
            size = sizeTag->GetInt64();
            DeleteSizeHighTag();
        }
    }
    CAbstractFile::SetFileSize(size);

    TakeFileTypeTag(typeText);

    if (clientServerIP != 0 && clientServerPort != 0)
        servers.push_back({clientServerIP, clientServerPort, GetSourceCount(), serverUDPAnswer});
    if (folder)
        directory = *folder;
}

CSearchFile::CSearchFile(const CSearchFile& other)
    : CAbstractFile(other), kademlia(other.kademlia), serverUDPAnswer(other.serverUDPAnswer), clientID(other.clientID),
      clientPort(other.clientPort), searchID(other.searchID), clientServerIP(other.clientServerIP),
      clientServerPort(other.clientServerPort), kadPublishInfo(other.kadPublishInfo), sources(other.sources),
      servers(other.servers), directory(other.directory), nameWithoutKeywords(other.nameWithoutKeywords),
      spamRating(other.spamRating), previewPossible(other.previewPossible), knownType(other.knownType)
{
}

void CSearchFile::UpdateRatingCommentAvailability(bool /*forceRedraw*/)
{
    // The result list refreshes its rows itself; without one there is nothing to redraw.
    StoreRatingAndComment(false, 0, 0);
}

void CSearchFile::StoreToFile(CFileDataIO& data) const
{
    data.WriteHash16(GetFileHash().data());
    data.WriteUInt32(clientID);
    data.WriteUInt16(clientPort);
    // A tag of a type that has no written form (one a peer sent without a value we know) is left out, and the
    // count says how many were written.
    const uint64_t countAt = data.GetPosition();
    data.WriteUInt32(0);
    uint32_t written = 0;
    for (const std::unique_ptr<CTag>& tag : GetTags())
    {
        const bool ok =
            !tag->HasName() && tag->GetNameID() == FT_FILERATING && tag->IsInt()
                ? CTag::CTagIntById(FT_FILERATING, (tag->GetInt() * RATING_STEP) & 0xFF).WriteCompactTag(data)
                : tag->WriteCompactTag(data, StrEncodingRawUtf8);
        if (ok)
            ++written;
    }
    const uint64_t end = data.GetPosition();
    data.Seek(int64_t(countAt), CFileDataIO::begin);
    data.WriteUInt32(written);
    data.Seek(int64_t(end), CFileDataIO::begin);
}

uint32_t CSearchFile::GetSourceCount() const
{
    return GetUInt32Tag(FT_SOURCES);
}

uint32_t CSearchFile::GetCompleteSourceCount() const
{
    return GetUInt32Tag(FT_COMPLETE_SOURCES);
}

namespace
{
uint32_t AddToCount(CSearchFile& file, uint8_t id, uint32_t count, bool keepLarger)
{
    CTag* tag = file.GetTag(id);
    if (!tag)
    {
        file.AddTag(std::make_unique<CTag>(CTag::CTagIntById(id, count)));
        return count;
    }
    if (tag->IsInt())
        *tag = CTag::CTagIntById(id, keepLarger ? std::max(tag->GetInt(), count) : uint32_t(tag->GetInt() + count));
    return tag->GetInt();
}
} // namespace

uint32_t CSearchFile::AddSources(uint32_t count)
{
    return AddToCount(*this, FT_SOURCES, count, kademlia);
}

uint32_t CSearchFile::AddCompleteSources(uint32_t count)
{
    return AddToCount(*this, FT_COMPLETE_SOURCES, count, kademlia);
}

int CSearchFile::IsCompleteFromCounts(uint32_t sourceCount, uint32_t complete) const
{
    if (kademlia)
        return -1;
    // A peer's own list names one source, the peer: whether it has the whole file is known only when it says so.
    if (directory && sourceCount == 1)
        return complete > 0 ? 1 : -1;
    return sourceCount != 0 && complete != 0 ? 1 : 0;
}
