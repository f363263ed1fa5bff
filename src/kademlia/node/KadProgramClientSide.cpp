#include "kademlia/node/KadProgramClientSide.h"

#include "core/registry/ServiceRegistry.h"
#include "core/io/LittleEndian.h"
#include "core/io/Opcodes.h"
#include "core/io/Packet.h"
#include "core/io/SafeMemFile.h"
#include "core/net/NetworkHelpers.h"
#include "core/settings/PreferenceStore.h"
#include "core/stats/Statistics.h"
#include "peers/client/UpDownClient.h"
#include "peers/list/ClientList.h"
#include "peers/sockets/ClientReqSocket.h"

#include <QtEndian>

namespace Kademlia
{
void CKadProgramClientSide::NoteKadFirewallCheckIP(uint32_t ip)
{
    if (theApp.clientlist)
        theApp.clientlist->AddKadFirewallCheckIP(qToBigEndian(ip));
}

bool CKadProgramClientSide::IsKadFirewallCheckIP(uint32_t ip) const
{
    return theApp.clientlist && theApp.clientlist->IsKadFirewallCheckIP(qToBigEndian(ip));
}

bool CKadProgramClientSide::AcknowledgeKadFirewallCheck(uint32_t ip)
{
    return theApp.clientlist && theApp.clientlist->AcknowledgeKadFirewallCheck(qToBigEndian(ip));
}

bool CKadProgramClientSide::AddKadFirewallRequest(const CContact& contact, uint8_t connectOptions)
{
    return theApp.clientlist && theApp.clientlist->AddKadFirewallRequest(contact, connectOptions);
}

bool CKadProgramClientSide::IncomingBuddy(const CContact& contact, const CKadUInt128& buddyID)
{
    return theApp.clientlist && theApp.clientlist->IncomingBuddy(contact, buddyID);
}

void CKadProgramClientSide::RequestBuddy(const CContact& contact, uint8_t connectOptions)
{
    if (theApp.clientlist)
        theApp.clientlist->RequestBuddy(contact, connectOptions);
}

bool CKadProgramClientSide::RequestUDPFirewallCheck(const CContact& contact)
{
    return theApp.clientlist && theApp.clientlist->RequestUDPFirewallCheck(contact);
}

uint8_t CKadProgramClientSide::GetBuddyStatus() const
{
    return theApp.clientlist ? theApp.clientlist->GetBuddyStatus() : 0;
}

IKadClientSide::ECallbackRelay CKadProgramClientSide::RelayCallback(const CKadUInt128& buddyID,
                                                                    const CKadUInt128& fileID, uint32_t requesterIP,
                                                                    uint16_t requesterTCPPort)
{
    CUpDownClient* buddy = theApp.clientlist ? theApp.clientlist->GetBuddy() : nullptr;
    if (!buddy)
        return ECallbackRelay::NoBuddy;
    if (!buddy->GetSocket())
        return ECallbackRelay::NoSocket;
    CSafeMemFile data(16 + 16 + 4 + 2);
    uint8_t id[16];
    StoreUInt128(buddyID, id);
    data.WriteHash16(id);
    StoreUInt128(fileID, id);
    data.WriteHash16(id);
    data.WriteUInt32(requesterIP);
    data.WriteUInt16(requesterTCPPort);
    auto packet = Packet::PacketFromMemFile(data, PROT_EXTENDED, OP_CALLBACK);
    theStats.AddUpOverheadFileRequest(packet->GetSize());
    buddy->GetSocket()->SendPacket(packet.release(), true, true);
    return ECallbackRelay::Sent;
}

uint8_t CKadProgramClientSide::GetOwnConnectOptions() const
{
    OwnConnectState own;
    own.cryptLayerSupported = thePrefs.GetBool(EPref::CryptLayerSupported);
    own.cryptLayerRequested = CPreferenceStore::IsClientCryptLayerRequested();
    own.cryptLayerRequired = CPreferenceStore::IsClientCryptLayerRequired();
    return ::GetOwnConnectOptions(own, false);
}
} // namespace Kademlia
