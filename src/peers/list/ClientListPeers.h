#pragma once

#include "files/partfile/DownloadPeer.h"

class CClientList;

// The client list as the downloads see it when they judge the senders of corrupt data.
class CClientListPeers final : public IDownloadPeerList
{
public:
    explicit CClientListPeers(CClientList& list) : clients(list) {}

    bool IsBannedIP(uint32_t ip) const override;
    void AddBannedIP(uint32_t ip) override;
    IDownloadPeer* FindClientByIP(uint32_t ip) const override;
    void AddTrackedClient(IDownloadPeer* peer) override;

private:
    CClientList& clients;
};
