#pragma once

#include "core/crypto/KadUInt128.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

class Packet;

namespace Kademlia
{
class IKadClientSide;
class IKadClientServices;
class IKadClock;

// What one Kademlia node takes from its surroundings: its clock, where it keeps its identity, and who it is
// on the client side. The program's node reads the program's clock and settings; a simulation gives every node
// its own.
class IKadNodeContext
{
public:
    virtual ~IKadNodeContext() = default;

    virtual const IKadClock& GetClock() const = 0;
    // The path of preferencesKad.dat.
    virtual QString GetPrefsFilePath() const = 0;
    // The folder of the node's other state files (the index files of its store).
    virtual QString GetConfigDir() const = 0;
    // The user hash of the client side, in big-endian order.
    virtual CKadUInt128 GetClientHash() const = 0;
    // The client UDP port.
    virtual uint16_t GetInternKadPort() const = 0;
    // The 16-byte secret behind the verify keys the node hands out.
    virtual QByteArray GetUDPVerifySecret() const = 0;
    // The average number of files a user shares on the big servers; 0 when unknown.
    virtual uint32_t GetServerAverageFiles() const = 0;

    // The path of nodes.dat.
    virtual QString GetNodesFilePath() const = 0;
    // The client TCP port.
    virtual uint16_t GetClientTCPPort() const = 0;
    // Our public address in network order as the client side knows it; 0 when unknown.
    virtual uint32_t GetPublicIP() const = 0;
    // Whether the IP filter blocks the address (network order); description names the range it hit.
    virtual bool IsIPFiltered(uint32_t ip, QString& description) const = 0;
    // Whether addresses refused by a filter or a limit are named in the debug log.
    virtual bool GetLogFilteredIPs() const = 0;
    // Whether publishes and requests far from our ID and addresses that cannot be reached are passed over.
    virtual bool GetFilterBadIPs() const = 0;
    // The file-sharing side the lookups search and publish for; the base answers nothing.
    virtual IKadClientServices& GetClientServices() const;
    // Hands a Kademlia datagram to the datagram port: ip in host order, the receiver's verify key (0: none) and
    // the receiver's ID to obfuscate towards (none: no obfuscation by ID).
    virtual void SendKadPacket(std::unique_ptr<Packet> packet, uint32_t ip, uint16_t port, uint32_t receiverVerifyKey,
                               const CKadUInt128* targetID) const = 0;
    // The client list's side of the firewall checks and the buddy.
    virtual IKadClientSide& GetClientSide() const = 0;
    // A lookup of the kind (the search manager's kinds) for the target ended: what waited on it stops waiting.
    virtual void KadSearchEnded(uint32_t type, const CKadUInt128& target, uint32_t searchID) const = 0;
    // A keyword lookup ran its full time: the search window shows Kademlia's part of that search as finished.
    virtual void KadKeywordSearchFinished(uint32_t /*searchID*/) const {}
    // Asks the port mapping to re-check its mappings, wanting no result; the base has none to ask.
    virtual void RecheckUPnPMappings() const {}
};
} // namespace Kademlia
