/*
 * Provides in-memory doubles for the two interfaces through which a download sees its sources, so
 * that a test can set a peer's answers and read back what the download did to it. Plain public
 * fields hold everything: an override either returns what a field says or records its argument in
 * one. No field is derived from another, so a test sets each fact it needs by itself.
 */
#pragma once

#include "files/partfile/DownloadPeer.h"

#include <QString>

#include <array>
#include <cstring>
#include <map>
#include <set>
#include <vector>

// A peer as far as a download sees one: the parts it offers, its rate, its recovery support.
class CStandInPeer final : public IDownloadPeer
{
public:
    explicit CStandInPeer(uint32_t address = 0, std::set<uint32_t> offeredParts = {})
        : ip(address), parts(std::move(offeredParts))
    {
    }

    uint32_t GetConnectIP() const override { return ip; }
    bool HasLowID() const override { return lowID; }
    QString DbgGetClientInfo() const override { return QStringLiteral("stand-in peer %1").arg(ip); }
    void Ban(const QString& reason) override { banReason = reason; }
    bool HasPartMap() const override { return partMap; }
    // Without a part map no part counts as offered, even one that is listed in parts.
    bool IsPartAvailable(uint32_t part) const override { return partMap && parts.count(part) != 0; }
    uint16_t GetLastAskedPart() const override { return lastAskedPart; }
    void SetLastAskedPart(uint16_t part) override { lastAskedPart = part; }
    bool IsOwnClientKind() const override { return ownKind; }
    uint32_t GetVersion() const override { return version; }
    uint32_t GetDownloadDatarate() const override { return datarate; }
    bool IsSupportingAICH() const override { return supportsAICH; }
    bool HasAICHMasterHash() const override { return hasMasterHash; }
    // Points into this object, so it is valid only while the peer lives; the 20 bytes are zero
    // until a test fills them.
    const uint8_t* GetAICHMasterHash() const override { return masterHash.data(); }
    bool IsAICHRequestPending() const override { return requestPending; }
    // The request is only noted: requestPending stays as it is, so a test that needs a pending
    // request sets it itself.
    void SendAICHRequest(uint16_t part) override { requestedRecovery.push_back(part); }

    uint32_t ip = 0;
    std::set<uint32_t> parts;
    bool partMap = true;
    bool lowID = false;
    uint16_t lastAskedPart = NO_PART;
    bool ownKind = false;
    uint32_t version = 0;
    uint32_t datarate = 0;
    bool supportsAICH = false;
    bool hasMasterHash = false;
    std::array<uint8_t, 20> masterHash{};
    bool requestPending = false;
    QString banReason;
    std::vector<uint16_t> requestedRecovery;
};

// The list of known peers: banned addresses, tracked peers and the peers by address.
class CStandInPeerList final : public IDownloadPeerList
{
public:
    bool IsBannedIP(uint32_t ip) const override { return banned.count(ip) != 0; }
    void AddBannedIP(uint32_t ip) override { banned.insert(ip); }
    IDownloadPeer* FindClientByIP(uint32_t ip) const override
    {
        const auto found = byIP.find(ip);
        return found == byIP.end() ? nullptr : found->second;
    }
    void AddTrackedClient(IDownloadPeer* peer) override { tracked.insert(peer); }

    std::set<uint32_t> banned;
    // Neither this map nor tracked owns its peers, so the test must keep them alive. Tracking a
    // peer does not enter it here.
    std::map<uint32_t, IDownloadPeer*> byIP;
    std::set<IDownloadPeer*> tracked;
};
