#include "peers/list/ClientListPeers.h"

#include "peers/client/UpDownClient.h"
#include "peers/list/ClientList.h"

bool CClientListPeers::IsBannedIP(uint32_t ip) const
{
    return clients.IsBannedIP(ip);
}

void CClientListPeers::AddBannedIP(uint32_t ip)
{
    clients.AddBannedIP(ip);
}

IDownloadPeer* CClientListPeers::FindClientByIP(uint32_t ip) const
{
    return clients.FindClientByIP(ip);
}

void CClientListPeers::AddTrackedClient(IDownloadPeer* peer)
{
    // Every peer this list hands out is one of the client list's.
    if (const auto* client = dynamic_cast<const CUpDownClient*>(peer))
        clients.TrackClient(client);
}
