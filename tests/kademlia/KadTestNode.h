#pragma once

#include "kademlia/node/KadClock.h"
#include "kademlia/node/KadClientServices.h"
#include "kademlia/node/KadNodeContext.h"

#include "core/io/Packet.h"

#include <QByteArray>
#include <QFileInfo>
#include <QString>

#include <set>
#include <vector>

// A node's surroundings set by the test: a clock that moves only when told, its own file and identity.
class CKadTestClock final : public Kademlia::IKadClock
{
public:
    uint32_t GetTickCount() const override { return tick; }
    time_t GetTime() const override { return time; }
    void Advance(uint32_t milliseconds)
    {
        tick += milliseconds;
        time += milliseconds / 1000;
    }

    uint32_t tick = 0;
    time_t time = 1700000000;
};

class CKadTestContext final : public Kademlia::IKadNodeContext
{
public:
    const Kademlia::IKadClock& GetClock() const override { return clock; }
    QString GetPrefsFilePath() const override { return prefsFile; }
    // Beside the preferences file.
    QString GetConfigDir() const override { return QFileInfo(prefsFile).path(); }
    Kademlia::CKadUInt128 GetClientHash() const override { return clientHash; }
    uint16_t GetInternKadPort() const override { return udpPort; }
    QByteArray GetUDPVerifySecret() const override { return secret; }
    uint32_t GetServerAverageFiles() const override { return serverAverageFiles; }
    QString GetNodesFilePath() const override { return nodesFile; }
    uint16_t GetClientTCPPort() const override { return tcpPort; }
    uint32_t GetPublicIP() const override { return publicIP; }
    bool IsIPFiltered(uint32_t ip, QString& description) const override
    {
        if (!filtered.contains(ip))
            return false;
        description = QStringLiteral("test range");
        return true;
    }
    bool GetLogFilteredIPs() const override { return true; }
    bool GetFilterBadIPs() const override { return filterBadIPs; }
    Kademlia::IKadClientServices& GetClientServices() const override
    {
        return services ? *services : IKadNodeContext::GetClientServices();
    }
    void SendKadPacket(std::unique_ptr<Packet> packet, uint32_t ip, uint16_t port, uint32_t receiverVerifyKey,
                       const Kademlia::CKadUInt128* targetID) const override
    {
        SSent item{QByteArray(reinterpret_cast<const char*>(packet->GetUdpHeader()), Packet::UDP_HEADER_SIZE) +
                       QByteArray(reinterpret_cast<const char*>(packet->GetPayload()), int(packet->GetSize())),
                   ip,
                   port,
                   receiverVerifyKey,
                   targetID != nullptr,
                   targetID ? *targetID : Kademlia::CKadUInt128()};
        sent.push_back(item);
    }
    void KadSearchEnded(uint32_t type, const Kademlia::CKadUInt128& target, uint32_t searchID) const override
    {
        ended.push_back(SEnded{type, target, searchID});
    }

    CKadTestClock clock;
    QString prefsFile;
    Kademlia::CKadUInt128 clientHash{0x12345678u};
    uint16_t udpPort = 4672;
    QByteArray secret = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
    uint32_t serverAverageFiles = 0;
    QString nodesFile; // empty: the table stays in memory
    uint16_t tcpPort = 4662;
    uint32_t publicIP = 0;
    std::set<uint32_t> filtered; // network order
    bool filterBadIPs = true;
    // The file-sharing side a test gives the node; none answers nothing.
    Kademlia::IKadClientServices* services = nullptr;

    // What the node handed to the datagram port: the datagram with its 2-byte header, and where it went.
    struct SSent
    {
        QByteArray datagram;
        uint32_t ip = 0;
        uint16_t port = 0;
        uint32_t receiverVerifyKey = 0;
        bool hasTarget = false;
        Kademlia::CKadUInt128 target;
    };
    mutable std::vector<SSent> sent;

    struct SEnded
    {
        uint32_t type = 0;
        Kademlia::CKadUInt128 target;
        uint32_t searchID = 0;
    };
    mutable std::vector<SEnded> ended;
};
