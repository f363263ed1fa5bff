#include "kademlia/node/KadProgramServices.h"

#include "core/registry/ServiceRegistry.h"
#include "core/fs/FileTypes.h"
#include "core/io/LittleEndian.h"
#include "core/net/NetworkHelpers.h"
#include "core/settings/CommentFilter.h"
#include "core/settings/PreferenceStore.h"
#include "files/known/KnownFile.h"
#include "files/partfile/PartFile.h"
#include "files/queue/DownloadQueue.h"
#include "files/shared/SharedFileIndex.h"
#include "kademlia/node/KadEngine.h"
#include "kademlia/node/KadNode.h"
#include "kademlia/node/KadUDPFirewallTester.h"
#include "kademlia/store/Entry.h"
#include "kademlia/utils/KadTagInt.h"
#include "kademlia/utils/KadTagStr.h"
#include "peers/client/UpDownClient.h"
#include "peers/list/ClientList.h"
#include "servers/search/SearchResults.h"

#include <QtEndian>

namespace Kademlia
{
namespace
{
struct SHash
{
    explicit SHash(const CKadUInt128& id) { id.ToByteArray(bytes); }
    unsigned char bytes[16];
};

CKnownFile* SharedFile(const CKadUInt128& fileID)
{
    return theApp.sharedfiles ? theApp.sharedfiles->FindFileByHash(SHash(fileID).bytes) : nullptr;
}
} // namespace

bool CKadProgramServices::GetDownloadSize(const CKadUInt128& fileID, uint64_t& size) const
{
    const CPartFile* file = theApp.downloadqueue ? theApp.downloadqueue->FindFileByHash(SHash(fileID).bytes) : nullptr;
    if (!file)
        return false;
    size = file->GetFileSize();
    return true;
}

bool CKadProgramServices::GetSharedFile(const CKadUInt128& fileID, SSharedFile& shared) const
{
    CKnownFile* file = SharedFile(fileID);
    if (!file)
        return false;
    shared.name = file->GetFileName();
    shared.size = file->GetFileSize();
    shared.partFile = file->IsPartFile();
    shared.completeSources = file->GetCompleteSourcesCount();
    shared.fileType = QString::fromLatin1(GetEd2kFileTypeTagById(GetFileTypeIdFromName(shared.name)));
    if (file->GetMetaDataVer() > 0)
        for (uint8_t id : {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5})
            if (const CTag* tag = file->GetTag(id))
            {
                const QByteArray name(1, char(id));
                if (tag->IsStr())
                    shared.metaTags.push_back(std::make_unique<CKadTagStr>(name, tag->GetStr()));
                else if (tag->IsInt() || tag->IsInt64())
                    shared.metaTags.push_back(std::make_unique<CKadTagUInt>(name, tag->GetInt64()));
            }
    shared.rating = file->GetFileRating();
    shared.comment = file->GetFileComment();
    return true;
}

IKadClientServices::SSourceState CKadProgramServices::GetSourceState() const
{
    SSourceState state;
    state.firewalled = theApp.IsFirewalled();
    if (const CUpDownClient* buddy = theApp.clientlist ? theApp.clientlist->GetBuddy() : nullptr)
    {
        state.hasBuddy = true;
        state.buddyIP = qFromBigEndian(buddy->GetIP());
        state.buddyPort = buddy->GetUDPPort();
    }
    state.tcpPort = uint16_t(thePrefs.GetInt(EPref::Port));
    OwnConnectState own;
    own.cryptLayerSupported = thePrefs.GetBool(EPref::CryptLayerSupported);
    own.cryptLayerRequested = CPreferenceStore::IsClientCryptLayerRequested();
    own.cryptLayerRequired = CPreferenceStore::IsClientCryptLayerRequired();
    own.firewalled = state.firewalled;
    own.kadRunning = theApp.kademlia && theApp.kademlia->GetEngine().IsRunning();
    own.kadUdpPortOpen = theApp.kademlia && !theApp.kademlia->GetUDPFirewallTester().IsUDPFirewalled(true) &&
                         theApp.kademlia->GetUDPFirewallTester().IsVerified();
    state.connectOptions = GetOwnConnectOptions(own, true);
    return state;
}

void CKadProgramServices::BeginResults()
{
    if (theApp.searchlist)
        theApp.searchlist->BeginResults();
}

void CKadProgramServices::EndResults()
{
    if (theApp.searchlist)
        theApp.searchlist->EndResults();
}

void CKadProgramServices::KeywordResult(uint32_t searchID, const CKadUInt128& fileID, const QString& name,
                                        uint64_t size, const QString& type, uint32_t publishInfo,
                                        const std::vector<CTag>& tags)
{
    if (theApp.searchlist)
        theApp.searchlist->KadSearchKeywordResult(searchID, SHash(fileID).bytes, name, size, type, publishInfo, tags);
}

void CKadProgramServices::SourceResult(uint32_t searchID, const CKadUInt128& userHash, uint8_t type, uint32_t ip,
                                       uint16_t tcpPort, uint16_t udpPort, uint32_t buddyIP, uint16_t buddyPort,
                                       const uint8_t* buddyID, uint8_t connectOptions)
{
    // The source entry carries the buddy ID in its wire form; the clients keep IDs as hashes, as the buddy itself
    // keeps the ID of the node it serves, so that relayed re-asks find it.
    CKadUInt128 buddy;
    LoadUInt128(buddyID, buddy);
    if (theApp.downloadqueue)
        theApp.downloadqueue->AddKademliaSource(searchID, SHash(userHash).bytes, SHash(buddy).bytes, type, ip, tcpPort,
                                                udpPort, buddyIP, buddyPort, connectOptions);
}

QStringList CKadProgramServices::GetCommentFilterWords() const
{
    return CommentFilterWords();
}

bool CKadProgramServices::NoteResult(const CKadUInt128& fileID, std::unique_ptr<CEntry>& note, bool& resultsTook)
{
    const SHash hash(fileID);
    resultsTook = theApp.searchlist && theApp.searchlist->AddNotes(*note, hash.bytes);
    CKnownFile* file = SharedFile(fileID);
    if (!file && theApp.downloadqueue)
        file = theApp.downloadqueue->FindFileByHash(hash.bytes);
    return file && file->AddKadNote(note);
}
} // namespace Kademlia
