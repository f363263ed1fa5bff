/*
 * Offers the shared files to the connected server in batches and writes each file the way that
 * server understands it. Process runs the timing: while reofferWanted is set, a batch goes out at
 * most once a minute. OfferFilesToServer picks files not yet marked as offered, highest priority
 * first, marks those it writes and clears reofferWanted once none is left. A lost connection or a
 * completed download removes the marks and sets it again.
 */
#include "core/registry/ServiceRegistry.h"
#include "core/io/Opcodes.h"
#include "core/fs/FileTypes.h"
#include "core/io/Packet.h"
#include "core/io/SafeMemFile.h"
#include "core/io/Tag.h"
#include "core/log/Log.h"
#include "core/settings/PreferenceStore.h"
#include "core/stats/Statistics.h"
#include "files/known/KnownFile.h"
#include "files/shared/SharedFileIndex.h"
#include "platform/Clock.h"
#include "servers/catalog/Server.h"
#include "servers/connection/ServerConnect.h"

#include <list>

namespace
{
// Also the batch size when the server names no usable limit of its own.
constexpr uint32_t MAX_FILES_PER_OFFER = 200;
// Compared with <=, so the next offer goes out once 60000 ms have passed.
constexpr uint32_t REOFFER_INTERVAL_MS = 59999;
// Stand-ins for the own address in an offer to a server that knows them: complete file, part file.
constexpr uint32_t OFFER_COMPLETE_ID = 0xFBFBFBFB;
constexpr uint16_t OFFER_COMPLETE_PORT = 0xFBFB;
constexpr uint32_t OFFER_PART_ID = 0xFCFCFCFC;
constexpr uint16_t OFFER_PART_PORT = 0xFCFC;

// Upload priorities from the highest (release) to the lowest.
int PriorityRank(uint8_t priority)
{
    switch (priority)
    {
    case PR_VERYHIGH:
        return 0;
    case PR_HIGH:
        return 1;
    case PR_NORMAL:
        return 2;
    case PR_LOW:
        return 3;
    default:
        return 4;
    }
}
} // namespace

// The flag stays set after a batch was sent, so the rest follows a minute later: 450 files at 200
// a batch go out as 200, 200 and 50, and a fourth call finds none and clears it. The time is noted
// even if nothing could be sent.
void CSharedFileIndex::Process()
{
    Publish();
    if (!reofferWanted || GetTickCount() - lastOfferTick <= REOFFER_INTERVAL_MS)
        return;
    OfferFilesToServer();
    lastOfferTick = GetTickCount();
}

void CSharedFileIndex::ClearServerPublishedFlags()
{
    reofferWanted = true;
    std::lock_guard guard(listLock);
    for (const auto& [key, file] : files)
        file->SetOfferedToServer(false);
}

void CSharedFileIndex::AddCompletedFile(CKnownFile* file)
{
    const CServer* server = theApp.serverconnect ? theApp.serverconnect->GetCurrentServer() : nullptr;
    if (file && server && (server->GetTCPFlags() & SRV_TCPFLG_COMPRESSION))
    {
        reofferWanted = true;
        file->SetOfferedToServer(false);
    }
}

// The server's flags choose the form of nearly every field: the address, the size, the type, the
// media tags and the tag encoding itself.
void CSharedFileIndex::WriteServerFileEntry(CFileDataIO& out, CKnownFile& file, const CServer& server)
{
    const uint32_t flags = server.GetTCPFlags();
    const bool compression = (flags & SRV_TCPFLG_COMPRESSION) != 0;
    const bool newTags = (flags & SRV_TCPFLG_NEWTAGS) != 0;
    out.WriteHash16(file.GetFileHash().data());

    uint32_t id = 0;
    uint16_t port = 0;
    if (compression)
    {
        id = file.IsPartFile() ? OFFER_PART_ID : OFFER_COMPLETE_ID;
        port = file.IsPartFile() ? OFFER_PART_PORT : OFFER_COMPLETE_PORT;
    }
    else if (theApp.serverconnect && theApp.serverconnect->IsConnected() && !theApp.serverconnect->IsLowID())
    {
        id = theApp.GetID();
        port = uint16_t(thePrefs.GetInt(EPref::Port));
    }
    out.WriteUInt32(id);
    out.WriteUInt16(port);

    std::vector<CTag> tags;
    tags.push_back(CTag::CTagString(0x01, file.GetFileName()));
    if (!file.IsLargeFile())
        tags.push_back(CTag::CTagIntById(0x02, file.GetFileSize()));
    else if (flags & SRV_TCPFLG_LARGEFILES)
    {
        // The size goes as two 32-bit halves: 5 GiB (5368709120) becomes 1073741824 in 0x02 and 1
        // in 0x3A.
        tags.push_back(CTag::CTagIntById(0x02, uint32_t(file.GetFileSize())));
        tags.push_back(CTag::CTagIntById(0x3A, uint32_t(file.GetFileSize() >> 32)));
    }
    else
        tags.push_back(CTag::CTagIntById(0x02, 0));
    if (const uint32_t rating = file.GetFileRating(); rating != 0)
        tags.push_back(CTag::CTagIntById(0xF7, rating));

    const int typeId = GetFileTypeIdFromName(file.GetFileName());
    const int ed2kType = GetEd2kTypeOfFileType(typeId);
    // The number is used only from 1 to 5 and if the server takes it; otherwise the type goes as
    // text, or not at all when it has none.
    if ((flags & SRV_TCPFLG_TYPETAGINTEGER) && ed2kType >= 1 && ed2kType <= 5)
        tags.push_back(CTag::CTagIntById(0x03, uint32_t(ed2kType)));
    else if (const QByteArray typeTag = GetEd2kFileTypeTagById(typeId); !typeTag.isEmpty())
        tags.push_back(CTag::CTagString(0x03, QString::fromLatin1(typeTag)));

    if (file.GetMetaDataVer() != 0)
    {
        // Servers index length, bit rate and codec; artist, album and title are for peers.
        static constexpr struct
        {
            uint8_t id;
            const char* name;
        } media[] = {{FT_MEDIA_LENGTH, "length"}, {FT_MEDIA_BITRATE, "bitrate"}, {FT_MEDIA_CODEC, "codec"}};
        for (const auto& item : media)
        {
            const CTag* tag = file.GetTag(item.id);
            if (!tag)
                continue;
            // Empty texts and zero numbers are left out, so a tag that is present carries a value.
            if (tag->IsStr())
            {
                if (tag->GetStr().isEmpty())
                    continue;
                tags.push_back(newTags ? CTag::CTagString(item.id, tag->GetStr())
                                       : CTag::CTagStringByName(item.name, tag->GetStr()));
            }
            else if (tag->IsInt() && tag->GetInt() != 0)
            {
                // Length has three forms: a number under its ID with both flags, a number under
                // its name with compression alone, and text without compression, whatever newTags
                // says.
                if (item.id == FT_MEDIA_LENGTH)
                {
                    if (compression && newTags)
                        tags.push_back(CTag::CTagIntById(item.id, tag->GetInt()));
                    else if (compression)
                        tags.push_back(CTag::CTagIntByName(item.name, tag->GetInt()));
                    else
                        tags.push_back(CTag::CTagStringByName(item.name, FormatSecondsAsTime(tag->GetInt())));
                }
                else
                    tags.push_back(newTags ? CTag::CTagIntById(item.id, tag->GetInt())
                                           : CTag::CTagIntByName(item.name, tag->GetInt()));
            }
        }
    }

    out.WriteUInt32(uint32_t(tags.size()));
    for (const CTag& tag : tags)
    {
        if (newTags)
            tag.WriteCompactTag(out, StrEncodingRawUtf8);
        else
            tag.WriteTagToFile(out, StrEncodingRawUtf8);
    }
}

// Returns with reofferWanted still set when there are no files or no connection, so Process tries
// again later.
void CSharedFileIndex::OfferFilesToServer()
{
    CServerConnect* connection = theApp.serverconnect.get();
    if (files.empty() || !connection || !connection->IsConnected())
        return;
    const CServer* server = connection->GetCurrentServer();
    const bool largeFilesAccepted = server && (server->GetTCPFlags() & SRV_TCPFLG_LARGEFILES);

    std::list<CKnownFile*> candidates;
    {
        std::lock_guard guard(listLock);
        for (const auto& [key, file] : files)
        {
            if (file->IsOfferedToServer() || (file->IsLargeFile() && !largeFilesAccepted))
                continue;
            // Before the first of the same or a lower priority: among equals the one found later comes first.
            const int rank = PriorityRank(file->GetUpPriority());
            // The list stays sorted by rank: with 0, 2, 2 in it, a new 2 goes in at position 1,
            // right after the 0.
            auto position = candidates.begin();
            while (position != candidates.end() && PriorityRank((*position)->GetUpPriority()) < rank)
                ++position;
            candidates.insert(position, file);
        }
    }

    const uint32_t softLimit = server ? server->GetSoftFiles() : 0;
    // A limit from 1 to 200 is taken as it is, so 150 gives 150; 0 or 5000 gives 200.
    const uint32_t limit = softLimit >= 1 && softLimit <= MAX_FILES_PER_OFFER ? softLimit : MAX_FILES_PER_OFFER;
    const auto count = uint32_t(std::min<size_t>(limit, candidates.size()));
    if (count == 0 || !server)
    {
        reofferWanted = false;
        return;
    }

    CSafeMemFile list(1024);
    // The count leads the list, so exactly this many entries must follow.
    list.WriteUInt32(count);
    auto next = candidates.begin();
    for (uint32_t i = 0; i < count; ++i, ++next)
    {
        WriteFileEntry(list, **next, server, nullptr);
        (*next)->SetOfferedToServer(true);
    }
    std::unique_ptr<Packet> packet = Packet::PacketFromMemFile(list, PROT_EDONKEY, OP_OFFERFILES);
    // Packed before the size is read, so the statistics count what is really sent.
    if (server->GetTCPFlags() & SRV_TCPFLG_COMPRESSION)
        packet->Pack();
    theStats.AddUpOverheadServer(packet->GetSize());
    if (thePrefs.GetBool(EPref::Verbose))
        WriteDebugLog("Server, Sendlist: Packet size:%u", packet->GetSize());
    // The packet is given away here, so its size had to be counted and logged before.
    connection->SendPacket(packet.release(), true);
}
