#include "kademlia/node/KadProgramContext.h"

#include "core/app/OvrixApp.h"
#include "core/io/LittleEndian.h"
#include "core/io/Packet.h"
#include "core/ipfilter/IPFilter.h"
#include "core/stats/Statistics.h"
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
} // namespace Kademlia
