/*
 * Writes one shared file's record into a list for a peer, or passes it on to the server's form
 * when a server is given. A peer's record is the hash, the own ID and port, a tag count and the
 * tags. The tags are gathered in a vector first, because their number goes out ahead of them. The
 * peer's version and abilities decide which tags it gets and how they are encoded.
 */
#include "files/shared/SharedFileIndex.h"

#include "core/registry/ServiceRegistry.h"
#include "core/fs/FileTypes.h"
#include "core/io/FileDataIO.h"
#include "core/io/Tag.h"
#include "core/settings/PreferenceStore.h"
#include "files/known/KnownFile.h"
#include "peers/client/UpDownClient.h"

#include <QFileInfo>

#include <vector>

namespace
{
// Peers from this version on read the compact tag form, and take the length as a number.
constexpr uint32_t COMPACT_TAGS_VERSION = 42700;
// The test against it is <=, so 42399 itself still gets the length as text and 42400 is the first
// to get a number.
constexpr uint32_t NUMERIC_LENGTH_VERSION = 42399;
// A rating of 3 goes to a peer as 3 * 51 = 153, while a server gets the plain 3.
constexpr uint32_t PEER_RATING_FACTOR = 51;
} // namespace

void CSharedFileIndex::WriteFileEntry(CFileDataIO& out, CKnownFile& file, const CServer* server,
                                      const CUpDownClient* client)
{
    if (server)
        return WriteServerFileEntry(out, file, *server);
    out.WriteHash16(file.GetFileHash().data());
    // ID and port are both 0 unless others can connect to us.
    const bool reachable = theApp.IsConnected() && !theApp.IsFirewalled();
    out.WriteUInt32(reachable ? theApp.GetID() : 0);
    out.WriteUInt16(reachable ? uint16_t(thePrefs.GetInt(EPref::Port)) : 0);

    const uint32_t version = client ? client->GetVersion() : 0;
    std::vector<CTag> tags;
    tags.push_back(CTag::CTagString(0x01, file.GetFileName()));
    // A large file's real size goes only to a peer that supports such files; otherwise the size
    // tag is still there, but 0.
    if (!file.IsLargeFile())
        tags.push_back(CTag::CTagIntById(0x02, file.GetFileSize()));
    else if (client && client->SupportsLargeFiles())
        tags.push_back(CTag::CTagIntById(0x02, file.GetFileSize(), true));
    else
        tags.push_back(CTag::CTagIntById(0x02, 0));
    if (const uint32_t rating = file.GetFileRating(); rating != 0)
        tags.push_back(CTag::CTagIntById(0xF7, rating * PEER_RATING_FACTOR));
    if (const QByteArray typeTag = GetEd2kFileTypeTagById(GetFileTypeIdFromName(file.GetFileName()));
        !typeTag.isEmpty())
        tags.push_back(CTag::CTagString(0x03, QString::fromLatin1(typeTag)));
    // Without a client, version is 0 too. "Song.MP3" adds "mp3"; a name without a dot, or ending
    // in one, adds no tag.
    if (version == 0)
    {
        const QString name = file.GetFileName();
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        if (const QString extension = dot >= 0 ? name.mid(dot + 1).toLower() : QString(); !extension.isEmpty())
            tags.push_back(CTag::CTagString(0x04, extension));
    }
    if (file.GetMetaDataVer() != 0)
    {
        static constexpr struct
        {
            uint8_t id;
            const char* name;
        } media[] = {{FT_MEDIA_ARTIST, "Artist"}, {FT_MEDIA_ALBUM, "Album"},     {FT_MEDIA_TITLE, "Title"},
                     {FT_MEDIA_LENGTH, "length"}, {FT_MEDIA_BITRATE, "bitrate"}, {FT_MEDIA_CODEC, "codec"}};
        for (const auto& item : media)
        {
            const CTag* tag = file.GetTag(item.id);
            if (!tag)
                continue;
            if (tag->IsStr() && !tag->GetStr().isEmpty())
                tags.push_back(CTag::CTagStringByName(item.name, tag->GetStr()));
            else if (tag->IsInt() && tag->GetInt() != 0)
            {
                if (item.id == FT_MEDIA_LENGTH && version <= NUMERIC_LENGTH_VERSION)
                    tags.push_back(CTag::CTagStringByName(item.name, FormatSecondsAsTime(uint32_t(tag->GetInt()))));
                else
                    tags.push_back(CTag::CTagIntByName(item.name, tag->GetInt()));
            }
        }
    }

    // A null client gets the local encoding and, with version 0, the long tag form.
    const StringEncoding encoding = client && client->GetUnicodeSupport() ? StrEncodingRawUtf8 : StrEncodingLocal;
    out.WriteUInt32(uint32_t(tags.size()));
    for (const CTag& tag : tags)
    {
        if (version >= COMPACT_TAGS_VERSION)
            tag.WriteCompactTag(out, encoding);
        else
            tag.WriteTagToFile(out, encoding);
    }
}
