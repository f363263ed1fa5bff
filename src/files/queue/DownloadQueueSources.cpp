#include "files/queue/DownloadQueue.h"

#include "core/registry/ServiceRegistry.h"
#include "core/ipfilter/IPFilter.h"
#include "core/log/Log.h"
#include "core/net/AddressText.h"
#include "core/net/NetworkHelpers.h"
#include "core/settings/PreferenceStore.h"
#include "files/links/ED2KLink.h"
#include "files/partfile/DownloadServices.h"
#include "files/partfile/PartFile.h"
#include "kademlia/node/KadNode.h"
#include "peers/client/UpDownClient.h"
#include "peers/list/ClientList.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace
{
enum EKadSourceType : uint8_t
{
    KAD_SOURCE_OPEN = 1,
    KAD_SOURCE_FIREWALLED = 3,
    KAD_SOURCE_OPEN_LARGE = 4,
    KAD_SOURCE_FIREWALLED_LARGE = 5,
    KAD_SOURCE_DIRECT_CALLBACK = 6,
};
constexpr uint8_t SOURCE_FROM_KADEMLIA = 1;
constexpr uint8_t SOURCE_FROM_PASSIVE = 3;

// The two modes of IsSamePeer are tried in turn, and a match in either is enough.
bool IsSameClient(const CUpDownClient& a, const CUpDownClient& b)
{
    return a.IsSamePeer(b, true) || a.IsSamePeer(b, false);
}
} // namespace

// A peer is dead for this file when either the list shared by all downloads or the file's own list
// marks it; without a client list only the file's own list counts.
bool CDownloadQueue::IsDeadSource(const CPartFile& file, const CUpDownClient& client) const
{
    return (theApp.clientlist && theApp.clientlist->GetGlobalDeadSourceList().IsMarkedDead(client)) ||
           file.GetDeadSources().IsMarkedDead(client);
}

// True means the peer must not be used. Not const in effect: it also records which refusals were
// logged.
bool CDownloadQueue::IsRefusedForObfuscation(const CUpDownClient& client)
{
    if (client.RequiresCryptLayer() &&
        (!CPreferenceStore::GetBool(EPref::CryptLayerSupported) || !client.HasValidHash()))
        return true;
    if (!CPreferenceStore::IsClientCryptLayerRequired() || (client.SupportsCryptLayer() && client.HasValidHash()))
        return false;
    // The same source comes again from every server and exchange: the user is told once why it is left out.
    const uint64_t key = uint64_t(client.GetUserIDHybrid()) << 16 | client.GetUserPort();
    // The set is emptied when full, which bounds its memory at the price that an old refusal may
    // be logged once more.
    if (obfuscationRefusalsLogged.size() >= MAX_LOGGED_REFUSALS)
        obfuscationRefusalsLogged.clear();
    // The insert reports true just for a new key. User ID 5 with port 4662 gives 5 * 65536 + 4662
    // = 332342, so two ports at one ID are logged separately.
    if (obfuscationRefusalsLogged.insert(key).second)
        WriteLog("Source %s is not used: obfuscation is required and %s", client.DbgGetClientInfo(),
                 client.SupportsCryptLayer() ? "its user hash is unknown" : "it does not support obfuscation");
    return true;
}

// Takes ownership of source: on every false return it has been deleted, so the caller must not
// touch it afterwards. False does not always mean that nothing changed, as a known peer may have
// gained this file as a further request.
bool CDownloadQueue::CheckAndAddSource(CPartFile* file, CUpDownClient* source)
{
    const auto refuse = [source]
    {
        delete source;
        return false;
    };
    // The client list owns every peer: without it a source would belong to nobody.
    if (file->IsStopped() || !theApp.clientlist)
        return refuse();
    // A source with this client's own hash would be a connection to itself. A peer without a hash
    // cannot be judged here and passes.
    if (source->HasValidHash() && std::memcmp(source->GetUserHash(), CPreferenceStore::GetUserHash().data(), 16) == 0)
    {
        if (CPreferenceStore::GetBool(EPref::Verbose))
            WriteDebugLog("Tried to add source with matching hash to your own.");
        return refuse();
    }
    if (IsDeadSource(*file, *source) || IsRefusedForObfuscation(*source))
        return refuse();

    for (const auto& download : filelist)
        for (CUpDownClient* known : download->GetSourceList())
        {
            if (!IsSameClient(*known, *source))
                continue;
            // The peer is a source already: of this file nothing changes, of another it offers this one too.
            if (download.get() == file || !known->AddOtherFileRequest(file))
                return refuse();
            // The peer object already known stands for the new one, so it is the one shown under
            // this file, and the duplicate goes.
            DownloadListView().AddSource(*file, *known, true);
            delete source;
            return false;
        }

    // From here on the code works with added, the pointer that was given to the merge, and no
    // longer with source.
    CUpDownClient* added = source;
    if (theApp.clientlist && theApp.clientlist->MergeWithKnownClient(added, nullptr))
        added->SetRequestedFile(file);
    else if (theApp.clientlist)
        theApp.clientlist->AddClient(added, true);
    file->GetSourceList().push_back(added);
    DownloadListView().AddSource(*file, *added, false);
    return true;
}

// For a peer object that exists already. Unlike CheckAndAddSource it leaves the object alone when
// it refuses, and it finds duplicates by pointer instead of comparing peers. True is returned only
// when the peer joins the file's own source list.
bool CDownloadQueue::CheckAndAddKnownSource(CPartFile* file, CUpDownClient* source)
{
    if (file->IsStopped() || IsDeadSource(*file, *source) || IsRefusedForObfuscation(*source))
        return false;
    // The address test is skipped for a low ID, because such a peer is not reached by connecting
    // to its IP.
    if (!source->HasLowID() && !IsRoutableIP(source->GetIP()))
        return false;

    for (const auto& download : filelist)
    {
        const std::list<CUpDownClient*>& sources = download->GetSourceList();
        if (std::find(sources.begin(), sources.end(), source) == sources.end())
            continue;
        // A source of another download stays in that list and merely takes this file as a further
        // request; the result is still false.
        if (download.get() != file && source->AddOtherFileRequest(file))
            DownloadListView().AddSource(*file, *source, true);
        return false;
    }

    source->SetRequestedFile(file);
    file->GetSourceList().push_back(source);
    // This replaces the origin the peer had before, so the source statistics count it as passive.
    source->SetSourceFrom(SOURCE_FROM_PASSIVE);
    DownloadListView().AddSource(*file, *source, false);
    if (CPreferenceStore::VerboseAnd(EPref::DebugSourceExchange))
        WriteDebugLog("SXRecv: Passively added source; %s, File=\"%s\"", source->DbgGetClientInfo(),
                      file->GetFileName());
    return true;
}

// Expects ip in host byte order. The checks that need no peer object run first, so the early
// returns have nothing to free; once built, the peer belongs to CheckAndAddSource.
void CDownloadQueue::AddKademliaSource(uint32_t searchID, const uint8_t* kadID, const uint8_t* buddyID, uint8_t type,
                                       uint32_t ip, uint16_t tcpPort, uint16_t udpPort, uint32_t buddyIP,
                                       uint16_t buddyPort, uint8_t connectOptions)
{
    CPartFile* file = GetFileByKadSearchID(searchID);
    if (file == nullptr || file->IsStopped() || file->GetSourceCount() >= file->GetSourceLimit())
        return;

    const uint32_t networkOrderIP = qToBigEndian(ip);
    if (theApp.ipfilter && theApp.ipfilter->IsFiltered(networkOrderIP))
    {
        if (CPreferenceStore::GetLogFilteredIPs())
            WriteDebugLog("IPfiltered source IP=%s (%s) received from Kademlia", IPToString(networkOrderIP),
                          theApp.ipfilter->GetLastHitDescription());
        return;
    }
    const uint16_t ownPort = uint16_t(CPreferenceStore::GetInt(EPref::Port));
    // The port must match as well as the address, since another client behind the same router can
    // share the public IP.
    if ((ip == theApp.kademlia->GetEngine().GetIPAddress() || networkOrderIP == theApp.GetID()) && tcpPort == ownPort)
        return;

    CUpDownClient* source = nullptr;
    switch (type)
    {
    case KAD_SOURCE_OPEN:
    case KAD_SOURCE_OPEN_LARGE:
        if (tcpPort == 0)
        {
            if (CPreferenceStore::GetBool(EPref::Verbose))
                WriteDebugLog("Ignored source (IP=%s) received from Kademlia, no tcp port received",
                              IPToString(networkOrderIP));
            return;
        }
        source = new CUpDownClient(file, tcpPort, ip, 0, 0, false);
        break;
    case KAD_SOURCE_FIREWALLED:
    case KAD_SOURCE_FIREWALLED_LARGE:
        // Two firewalled sides cannot reach each other: the callback asked for through the buddy
        // would have to connect to this client.
        if (theApp.IsFirewalled())
            return;
        // The peer gets 1 in place of an IP, which is a low ID in ED2K terms, so it is treated as
        // one that must be called back.
        source = new CUpDownClient(file, tcpPort, 1, 0, 0, false);
        source->SetBuddyID(buddyID);
        source->SetBuddyIP(buddyIP);
        source->SetBuddyPort(buddyPort);
        break;
    case KAD_SOURCE_DIRECT_CALLBACK:
        // Here too the peer has to open the connection, which fails when this side is firewalled.
        if (theApp.IsFirewalled())
            return;
        if ((connectOptions & CONNECT_OPTION_DIRECT_CALLBACK) == 0)
        {
            WriteDebugLogWarning("Received Kad source type 6 (direct callback) which has the direct callback flag "
                                 "not set (%s)",
                                 IPToString(networkOrderIP));
            return;
        }
        source = new CUpDownClient(file, tcpPort, 1, 0, 0, false);
        // The peer keeps its low ID but needs its real address, to which the callback request is
        // sent over UDP.
        source->SetIP(networkOrderIP);
        break;
    default:
        return;
    }
    source->SetUDPPort(udpPort);
    source->SetSourceFrom(SOURCE_FROM_KADEMLIA);
    source->SetUserHash(kadID);
    source->SetConnectOptions(connectOptions, true);
    CheckAndAddSource(file, source);
}

// Detaches the client from all downloads without deleting it. The result tells whether it stood in
// a source list; being noted only as a further request gives false.
bool CDownloadQueue::RemoveSource(CUpDownClient* client, bool updateAvailability)
{
    // Kept now because the client's requested file is reset below, while the part counts at the
    // end still need it.
    CPartFile* requested = client->GetRequestFile();
    bool found = false;
    for (const auto& download : filelist)
    {
        std::list<CUpDownClient*>& sources = download->GetSourceList();
        const auto at = std::find(sources.begin(), sources.end(), client);
        if (at == sources.end())
            continue;
        sources.erase(at);
        found = true;
    }
    // The link between a peer and its other files is held on both sides. Each file forgets the
    // client before the client's own list is emptied, otherwise files would keep a pointer to a
    // peer that may be deleted.
    for (std::list<CPartFile*>* others : {&client->GetOtherRequestsList(), &client->GetOtherNoNeededList()})
    {
        for (CPartFile* other : *others)
            std::erase(other->GetA4AFSourceList(), client);
        others->clear();
    }
    if (found && client->GetRequestFile() != nullptr && client->GetUserName() != nullptr)
        client->GetRequestFile()->RefreshListRow(false);
    client->SetDownloadState(DS_NONE);
    DownloadListView().RemoveSource(*client, nullptr);
    client->SetRequestedFile(nullptr);
    // Comes after the client has left the lists, so the counts are renewed without it.
    if (found && updateAvailability && requested)
    {
        requested->UpdatePartAvailability();
        requested->CountAvailableParts();
    }
    return found;
}

// An exact match of address and port wins at once. Failing that, the address alone is accepted if
// a single source has it, which covers a peer whose UDP port differs from the known one.
CUpDownClient* CDownloadQueue::GetDownloadClientByIpAndUdpPort(uint32_t ip, uint16_t udpPort) const
{
    CUpDownClient* onlyByIP = nullptr;
    size_t byIPCount = 0;
    for (const auto& download : filelist)
        for (CUpDownClient* source : download->GetSourceList())
        {
            if (source->GetIP() != ip)
                continue;
            if (source->GetUDPPort() == udpPort)
                return source;
            onlyByIP = source;
            ++byIPCount;
        }
    // With two sources at one address and neither on the asked port, there is no telling which is
    // meant, so the answer is null.
    return byIPCount == 1 ? onlyByIP : nullptr;
}

void CDownloadQueue::ResolveLinkHostname(const SUnresolvedHostname* hostEntry, CPartFile* file)
{
    if (hostEntry == nullptr || file == nullptr)
        return;
    hostnameResolver.QueueHostname(file->GetFileHash().data(), hostEntry->hostName, hostEntry->port, hostEntry->url);
}
