#pragma once

#include <QString>

#include <cstdint>

// What a download reads of and asks of a peer that offers it parts or sends it data. The peer object implements
// it; the download never owns a peer.
class IDownloadPeer
{
public:
    static constexpr uint16_t NO_PART = 0xFFFF;

    virtual ~IDownloadPeer() = default;

    virtual uint32_t GetConnectIP() const = 0;
    virtual bool HasLowID() const = 0;
    // One line naming the peer for debug logs.
    virtual QString DbgGetClientInfo() const = 0;
    virtual void Ban(const QString& reason) = 0;

    // The peer's part map for the file it is asked for; false for every part while it has sent none.
    virtual bool HasPartMap() const = 0;
    virtual bool IsPartAvailable(uint32_t part) const = 0;
    // The part the peer was last asked blocks of, NO_PART when none.
    virtual uint16_t GetLastAskedPart() const = 0;
    virtual void SetLastAskedPart(uint16_t part) = 0;
    // True for a peer running this program (as opposed to other clients of the network).
    virtual bool IsOwnClientKind() const = 0;
    virtual uint32_t GetVersion() const = 0;
    // Bytes per second the peer currently sends us.
    virtual uint32_t GetDownloadDatarate() const = 0;

    // Hash-tree recovery: the peer announced support, sent its master hash for this file, and whether a recovery
    // request to it is running.
    virtual bool IsSupportingAICH() const = 0;
    virtual bool HasAICHMasterHash() const = 0;
    virtual const uint8_t* GetAICHMasterHash() const = 0; // 20 bytes, valid when HasAICHMasterHash
    virtual bool IsAICHRequestPending() const = 0;
    virtual void SendAICHRequest(uint16_t part) = 0;
};

// What a download asks of the list of all known peers when it judges senders of corrupt data.
class IDownloadPeerList
{
public:
    virtual ~IDownloadPeerList() = default;

    virtual bool IsBannedIP(uint32_t ip) const = 0;
    virtual void AddBannedIP(uint32_t ip) = 0;
    virtual IDownloadPeer* FindClientByIP(uint32_t ip) const = 0;
    // Keeps the peer in the list of tracked peers, so that a reconnect under another name is recognised.
    virtual void AddTrackedClient(IDownloadPeer* peer) = 0;
};
