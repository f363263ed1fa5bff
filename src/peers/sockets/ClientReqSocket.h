#pragma once

#include "peers/net/OVSocket.h"

#include <QString>

#include <atomic>
#include <cstdint>

class CFileDataIO;
class CSafeMemFile;
class CKnownFile;
class CListenSocket;
class CUpDownClient;

enum SocketConnectionState : uint32_t
{
    SS_Other = 0,
    SS_Half = 1, // an outgoing connect is under way
    SS_Complete = 2,
};

// One connection to a peer, incoming or outgoing. It is owned by the listen socket, which it joins when made and
// leaves when deleted; whatever goes wrong on it only marks it, and the listen socket's periodic check deletes it
// later, so that a handler may disconnect the very socket it runs on.
class CClientReqSocket : public COVSocket
{
public:
    static constexpr uint32_t DEFAULT_TIMEOUT_MS = 40000; // the packet socket's
    // A marked socket lives on this long, so that queued notifications find it still there.
    static constexpr uint32_t DELETE_DELAY_MS = 10000;

    explicit CClientReqSocket(CListenSocket& owner);
    ~CClientReqSocket() override;

    // A socket for an outgoing connection, bound to the configured local address.
    bool Create();

    // Links this socket and the client both ways; null unlinks.
    void SetClient(CUpDownClient* linked);
    CUpDownClient* GetClient() const { return client; }

    void RestartTimeoutTimer();
    void SetConnectionState(SocketConnectionState newState);
    SocketConnectionState GetConnectionState() const { return connectionState; }
    // Connected either way: our connect completed, or the peer's connection was accepted (which never passes
    // through the connecting states).
    bool IsConnected() const { return connectionState == SS_Complete || GetSocketState() == SS_Connected; }

    // The time-out with what the linked peer adds to it.
    virtual uint32_t GetEffectiveTimeOut() const;

    // Ends the connection for the reason given and marks the socket for deletion.
    void Disconnect(const QString& reason);
    // Stops the socket and marks it; the listen socket deletes it later.
    virtual void SafeDelete();
    bool IsMarkedForDeletion() const { return deleteThis; }
    uint32_t GetDeleteTimer() const { return deleteTimer; }
    // Disconnects a socket that was silent too long; true when it did.
    bool CheckInactivity();

    // Every packet sent or written by the throttler counts as activity.
    void SendPacket(Packet* packet, bool deleteAfter = true, bool isControl = true, uint32_t payloadSize = 0,
                    bool sendNow = false) override;
    void SendFileData(std::vector<SFileDataPacket> packets) override;
    SendResult SendControlData(uint32_t maxBytes, uint32_t minFragment) override;
    SendResult SendAllQueuedData(uint32_t maxBytes, uint32_t minFragment) override;

    void SetPortTestConnection(bool waiting) { portTestConnection = waiting; }
    bool IsPortTestConnection() const { return portTestConnection; }

    // "IP=a.b.c.d", for log lines.
    QString DbgGetClientInfo() const;

protected:
    void OnConnect(int error) override;
    void OnReceive(int error) override;
    void OnSend(int error) override;
    void OnClose(int error) override;
    void OnError(int errorCode) override;
    bool PacketReceived(Packet* packet) override;
    void OnFileDataLow() override;
    // One packet of the eDonkey protocol; false when it ended the connection.
    bool ProcessPacket(const uint8_t* data, uint32_t size, uint8_t opcode);
    // One packet of the extended protocol; rawSize is its size on the wire, before unpacking.
    bool ProcessExtPacket(const uint8_t* data, uint32_t size, uint8_t opcode, uint32_t rawSize);
    // The three packets of the secure identification, for a connection that has its client, counted by their size
    // as received; false for any other opcode. Nothing in them ends the connection.
    bool ProcessSecureIdentPacket(const uint8_t* data, uint32_t size, uint8_t opcode, uint32_t rawSize);

private:
    CListenSocket& listenSocket;
    CUpDownClient* client = nullptr;

    // Logs what a handler threw and ends the connection; false, the dispatchers' answer.
    bool HandlePacketFault(const QString& text, bool fromClient, bool errorState, uint8_t opcode, uint32_t size,
                           bool extended);
    // The handlers throw CFileException, CClientException or a text on bad input.
    void DispatchPacket(const uint8_t* data, uint32_t size, uint8_t opcode);
    void DispatchExtPacket(const uint8_t* data, uint32_t size, uint8_t opcode, uint32_t rawSize);

    // A peer's greeting on this connection: the client for it is found or made, and answered.
    void ProcessHello(const uint8_t* data, uint32_t size);
    void BootstrapKadFromClient() const;
    // A shared file, else a download of more than one part.
    CKnownFile* FindRequestedFile(const uint8_t* hash) const;
    bool RefusesLargeFile(const CKnownFile& file) const;
    void TakeAsUploadFile(CKnownFile* file);
    void OfferAsKnownSource(CKnownFile* file);
    void SendFileNotFound(const uint8_t* hash);
    // The part map of a download, 0 parts for a complete file.
    static void WriteFileStatus(CFileDataIO& out, const CKnownFile& file);
    void ProcessSetReqFileID(const uint8_t* data, uint32_t size);
    void ProcessRequestFileName(const uint8_t* data, uint32_t size);
    void ProcessFileNotFound(const uint8_t* data, uint32_t size);
    void ProcessStartUploadRequest(const uint8_t* hash);
    void ProcessRequestParts(const uint8_t* data, uint32_t size, bool largeOffsets);
    void ProcessChangeClientID(const uint8_t* data, uint32_t size);
    void ProcessMessage(const uint8_t* data, uint32_t size);
    void ProcessBlockData(const uint8_t* data, uint32_t size, bool packed, bool largeOffsets);
    QString UserNameOf() const;
    bool IsFromOurBuddy() const;
    bool PeerSupportsAICH() const;
    void ProcessBuddyPing();
    void ProcessKadCallback(const uint8_t* data, uint32_t size);
    void ProcessAICHFileHashRequest(const uint8_t* data, uint32_t size);
    // A request of its own, or (with the file) one of a multipacket.
    void ProcessSourceRequest(CSafeMemFile& in, bool secondForm, CKnownFile* multiPacketFile);
    void ProcessSourceAnswer(const uint8_t* data, uint32_t size, bool secondForm);
    void ProcessMultiPacket(const uint8_t* data, uint32_t size, bool withFileSize);
    void ProcessMultiPacketAnswer(const uint8_t* data, uint32_t size);
    std::atomic<uint32_t> timeoutTimer = 0; // the throttler's thread restarts it too
    bool deleteThis = false;
    uint32_t deleteTimer = 0;
    bool portTestConnection = false;
    SocketConnectionState connectionState = SS_Other;
};
