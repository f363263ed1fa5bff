#include "kademlia/node/KadProgramContext.h"

#include "core/registry/ServiceRegistry.h"
#include "core/registry/MainDialog.h"
#include "core/io/LittleEndian.h"
#include "core/io/Packet.h"
#include "core/ipfilter/IPFilter.h"
#include "core/stats/Statistics.h"
#include "files/partfile/PartFile.h"
#include "files/queue/DownloadQueue.h"
#include "files/shared/SharedFileIndex.h"
#include "kademlia/search/Search.h"
#include "servers/search/Ed2kSearch.h"
#include "servers/search/SearchResults.h"
#include "core/settings/PreferenceStore.h"
#include "peers/sockets/ClientUDPSocket.h"
#include "servers/catalog/ServerCatalog.h"

#include <QtEndian>

namespace Kademlia
{
QString CKadProgramContext::GetPrefsFilePath() const
{
    return GetConfigDir() + QStringLiteral("preferencesKad.dat");
}

QString CKadProgramContext::GetConfigDir() const
{
    return CPreferenceStore::GetFolderPath(OV_CONFIGDIR);
}

CKadUInt128 CKadProgramContext::GetClientHash() const
{
    return CKadUInt128(CPreferenceStore::GetUserHash().data());
}

uint16_t CKadProgramContext::GetInternKadPort() const
{
    return uint16_t(CPreferenceStore::GetInt(EPref::UDPPort));
}

QByteArray CKadProgramContext::GetUDPVerifySecret() const
{
    return QByteArray::fromHex(CPreferenceStore::GetText(EPref::KadUDPKey).toLatin1());
}

uint32_t CKadProgramContext::GetServerAverageFiles() const
{
    return theApp.serverlist ? theApp.serverlist->GetAvgFile() : 0;
}

QString CKadProgramContext::GetNodesFilePath() const
{
    return CPreferenceStore::GetFolderPath(OV_CONFIGDIR) + QStringLiteral("nodes.dat");
}

uint16_t CKadProgramContext::GetClientTCPPort() const
{
    return uint16_t(CPreferenceStore::GetInt(EPref::Port));
}

uint32_t CKadProgramContext::GetPublicIP() const
{
    return theApp.GetPublicIP();
}

bool CKadProgramContext::IsIPFiltered(uint32_t ip, QString& description) const
{
    if (!theApp.ipfilter || !theApp.ipfilter->IsFiltered(ip))
        return false;
    description = theApp.ipfilter->GetLastHitDescription();
    return true;
}

bool CKadProgramContext::GetLogFilteredIPs() const
{
    return CPreferenceStore::GetLogFilteredIPs();
}

bool CKadProgramContext::GetFilterBadIPs() const
{
    return CPreferenceStore::GetBool(EPref::FilterBadIPs);
}

void CKadProgramContext::SendKadPacket(std::unique_ptr<Packet> packet, uint32_t ip, uint16_t port,
                                       uint32_t receiverVerifyKey, const CKadUInt128* targetID) const
{
    theStats.AddUpOverheadKad(packet->GetSize() + Packet::UDP_HEADER_SIZE);
    if (!theApp.clientudp)
        return;
    unsigned char target[16];
    if (targetID)
        StoreUInt128(*targetID, target);
    theApp.clientudp->SendPacket(std::move(packet), qToBigEndian(ip), port, true, targetID ? target : nullptr, true,
                                 receiverVerifyKey);
}

void CKadProgramContext::KadSearchEnded(uint32_t type, const CKadUInt128& target, uint32_t searchID) const
{
    if (theApp.downloadqueue)
        if (CPartFile* file = theApp.downloadqueue->GetFileByKadSearchID(searchID))
            file->SetKadFileSearchID(0);
    // However a keyword lookup ends (its time, its answers, a stop), its tab shows it finished.
    if (type == CSearch::KEYWORD && theApp.ed2kSearch)
        theApp.ed2kSearch->KadSearchFinished(searchID);
    if (type != CSearch::NOTES)
        return;
    unsigned char hash[16];
    target.ToByteArray(hash);
    if (theApp.sharedfiles)
        if (CKnownFile* file = theApp.sharedfiles->FindFileByHash(hash))
            file->SetNotesSearchRunning(false);
    if (theApp.downloadqueue)
        if (CPartFile* file = theApp.downloadqueue->FindFileByHash(hash))
            file->SetNotesSearchRunning(false);
    if (theApp.searchlist)
        theApp.searchlist->SetNotesSearchRunning(hash, false);
}

void CKadProgramContext::RecheckUPnPMappings() const
{
    if (theApp.ovrixdlg)
        theApp.ovrixdlg->RecheckUPnPMappings(false);
}
} // namespace Kademlia
