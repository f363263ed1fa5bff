#pragma once

#include "peers/net/OVSocket.h"

#include <cstdint>
#include <memory>

class CServer;
class CServerConnect;

// The progress of one server connection, as the socket reports it to the server connection.
enum EServerConnectionState : int
{
    StateFatalError = -5,   // connecting failed for a reason other than those below
    StateDisconnected = -4, // an established connection closed or failed
    StateServerDead = -3,   // refused, timed out, or the address could not be used
    StateError = -2,        // the resolved address of a server known by name is blocked by the IP filter
    StateServerFull = -1,   // closed while the login answer was awaited
    StateNotConnected = 0,
    StateConnecting = 1,
    StateConnected = 2,    // logged in: the server assigned an ID
    StateWaitForLogin = 3, // TCP connected, login sent, answer awaited
};

// The TCP connection to one eD2k server: connects (by address or host name, plainly or obfuscated), reports its
// progress to the server connection and handles every message the server sends. Framing, packing, obfuscation
// and sending are the packet socket's.
class CServerSocket final : public COVSocket
{
public:
    // A packed message may not inflate past this.
    static constexpr uint32_t MAX_UNPACKED_SIZE = 250000;
    // What one connection may bring at most: message lines shown or logged (the rest are counted once the
    // connection ends), and servers added to the catalog from the server's lists.
    static constexpr uint32_t MAX_MESSAGE_LINES = 100;
    static constexpr uint32_t MAX_LEARNT_SERVERS = 255;

    CServerSocket(CServerConnect& owner, bool manualSingleConnect);
    ~CServerSocket() override;

    // A socket for an outgoing connection, bound to the configured local address.
    bool Create();
    // Connects to a copy of the record; without noCrypt obfuscated when the settings and the server allow it.
    void ConnectTo(const CServer& server, bool noCrypt);
    void SetConnectionState(EServerConnectionState newState);
    EServerConnectionState GetConnectionState() const { return connectionState; }
    const CServer* GetCurrentServer() const { return curServer.get(); }
    bool IsManualSingleConnect() const { return manualSingleConnect; }
    bool IsMarkedFailed() const { return markedFailed; }
    void SetMarkedFailed() { markedFailed = true; }
    // Tick of the last packet sent or data received.
    uint32_t GetLastTransmission() const { return lastTransmission; }

    void SendPacket(Packet* packet, bool deleteAfter = true, bool isControl = true, uint32_t payloadSize = 0,
                    bool sendNow = false) override;

    // A framed message as the packet socket hands it over: unpacked when packed, then handled.
    bool PacketReceived(Packet* packet) override;
    // The message handlers; false when the message ended the connection.
    bool ProcessPacket(const uint8_t* data, uint32_t size, uint8_t opcode);

protected:
    void OnConnect(int errorCode) override;
    void OnReceive(int errorCode) override;
    void OnClose(int errorCode) override;
    void OnError(int errorCode) override;
    bool OnHostNameResolved(const sockaddr_in& address) override;

private:
    void ProcessServerMessage(const uint8_t* data, uint32_t size);
    void ProcessIDChange(const uint8_t* data, uint32_t size);
    void ProcessServerIdent(const uint8_t* data, uint32_t size);
    void ProcessServerList(const uint8_t* data, uint32_t size);
    void ProcessCallbackRequested(const uint8_t* data, uint32_t size);
    void ProcessFoundSources(const uint8_t* data, uint32_t size, bool withObfuscation);
    void ShowServerMessageLine(const QString& line);
    // The catalog's record of the server this socket talks to, or null.
    CServer* FindListedServer() const;
    // The name part of the log lines.
    QString ServerName() const;
    // "name (address:port)".
    QString ServerAddressText() const;
    void LogDroppedMessageLines();

    CServerConnect& serverConnect;
    EServerConnectionState connectionState = StateNotConnected;
    std::unique_ptr<CServer> curServer;
    bool markedFailed = false;
    uint32_t lastTransmission = 0;
    bool startNewMessageLog = true;
    uint32_t messageLines = 0;
    uint32_t droppedMessageLines = 0;
    uint32_t learntServers = 0;
    // The login's ID is taken once; later changes on the connection are ignored.
    bool clientIDTaken = false;
    bool ignoredIDChangeLogged = false;
    bool manualSingleConnect = false;
};
