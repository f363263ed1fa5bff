#pragma once

#include "kademlia/node/KadClock.h"
#include "kademlia/node/KadNodeContext.h"
#include "kademlia/node/KadProgramClientSide.h"
#include "kademlia/node/KadProgramServices.h"

namespace Kademlia
{
// The surroundings of the program's own node: the one clock and the settings.
class CKadProgramContext final : public IKadNodeContext
{
public:
    const IKadClock& GetClock() const override { return clock; }
    QString GetPrefsFilePath() const override;
    QString GetConfigDir() const override;
    CKadUInt128 GetClientHash() const override;
    uint16_t GetInternKadPort() const override;
    QByteArray GetUDPVerifySecret() const override;
    uint32_t GetServerAverageFiles() const override;
    QString GetNodesFilePath() const override;
    uint16_t GetClientTCPPort() const override;
    uint32_t GetPublicIP() const override;
    bool IsIPFiltered(uint32_t ip, QString& description) const override;
    bool GetLogFilteredIPs() const override;
    bool GetFilterBadIPs() const override;
    void SendKadPacket(std::unique_ptr<Packet> packet, uint32_t ip, uint16_t port, uint32_t receiverVerifyKey,
                       const CKadUInt128* targetID) const override;
    IKadClientSide& GetClientSide() const override { return clientSide; }
    void KadSearchEnded(uint32_t type, const CKadUInt128& target, uint32_t searchID) const override;
    IKadClientServices& GetClientServices() const override { return services; }
    void RecheckUPnPMappings() const override;

private:
    CKadProgramClock clock;
    mutable CKadProgramClientSide clientSide;
    mutable CKadProgramServices services;
};
} // namespace Kademlia
