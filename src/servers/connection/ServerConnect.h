#pragma once

#include "servers/connection/ServerConnectOutput.h"

#include <QObject>

#include <cstdint>
#include <memory>
#include <set>
#include <utility>
#include <vector>

class CServer;
class CServerCatalog;
class CServerSocket;
class CUDPSocket;
class Packet;

// Keeps the client connected to one eD2k server: walks the catalog with up to two attempts at a time, sends the
// login, adopts the first attempt that logs in, ends attempts that take too long, answers every failure with the
// next server or a timed retry, and keeps the connection alive. Everything runs on the main thread; every period
// is counted on the one clock by the main timer's one-second step.
class CServerConnect final
{
public:
    // An attempt silent this long is given up; through a proxy it may take longer.
    static constexpr uint32_t CONNECTION_TIMEOUT_MS = 25000;
    static constexpr uint32_t PROXY_CONNECTION_TIMEOUT_MS = 40000;
    // After a whole failed pass, or a fatal error, the next pass waits this long.
    static constexpr uint32_t RETRY_CONNECT_MS = 30000;
    static constexpr uint32_t RETRY_CONNECT_SECONDS = RETRY_CONNECT_MS / 1000;
    // A connection lost sooner than this after the login is not made again at once: the wait starts at
    // RETRY_CONNECT_MS and doubles with each such loss, up to the maximum. A connection that held resets it.
    static constexpr uint32_t STABLE_CONNECTION_MS = 300000;
    static constexpr uint32_t MAX_RECONNECT_BACKOFF_MS = 32 * RETRY_CONNECT_MS;

    // Takes our local address from the settings and the host name as they are now; opens the server UDP socket
    // unless ServerUDPPort is 0.
    CServerConnect();
    ~CServerConnect();
    CServerConnect(const CServerConnect&) = delete;
    CServerConnect& operator=(const CServerConnect&) = delete;

    void SetOutput(CServerConnectOutput* display) { output = display ? display : &defaultOutput; }
    CServerConnectOutput& GetOutput() const { return *output; }

    // A pass through the server list from startAt.
    void ConnectToAnyServer(uint32_t startAt = 0, bool prioSort = false, bool isAuto = true, bool noCrypt = false);
    // One attempt; without multiConnect every other attempt and the connection end first.
    void ConnectToServer(const CServer* server, bool multiConnect = false, bool noCrypt = false);
    void StopConnectionTry();
    // Ends the established connection; true when there was one.
    bool Disconnect();

    // Called by a socket entering StateWaitForLogin or StateConnected.
    void ConnectionEstablished(CServerSocket* socket);
    // Called by a socket entering a state below StateConnecting.
    void ConnectionFailed(CServerSocket* socket);
    // Takes the socket out of the lists and closes it; it is deleted once the current notification returned.
    void DestroySocket(CServerSocket* socket);

    // The main timer's one-second and sixty-second steps.
    void TryNextConnection();
    void CheckForTimeout();
    void RetryConnectTimer();
    void KeepConnectionAlive();
    // The retry of a failed pass is due: RetryConnectTimer runs.
    void CheckRetryTimer();

    void InitLocalIP();
    // Our local address (first byte lowest): the configured bind address, else the first IPv4 address of the
    // host name; 0 when neither gives one.
    uint32_t GetLocalIP() const { return localIP; }

    // Sends on the given socket, else on the established connection. Without either the packet is deleted when
    // asked to, and the result is false.
    bool SendPacket(Packet* packet, bool deleteAfter = true, CServerSocket* to = nullptr);

    // Whether the server UDP socket exists.
    bool HasUDPSocket() const { return udpSocket != nullptr; }
    CUDPSocket* GetUDPSocket() const { return udpSocket.get(); }
    // While connected to a network, hands the packet or, without one, the raw bytes to the server UDP socket for
    // the server (port 0: the server's own UDP port). The packet is deleted when asked to, in every case; the raw
    // bytes stay the caller's. Always true.
    bool SendUDPPacket(Packet* packet, const CServer* server, bool deleteAfter, uint16_t port = 0,
                       const uint8_t* raw = nullptr, uint32_t rawLength = 0);

    void SetClientID(uint32_t id);
    // The id the server assigned: 0 before the first login, 0x1000000 or more for a high id.
    uint32_t GetClientID() const { return clientID; }
    // True only once the login has finished.
    bool IsConnected() const { return connected; }
    bool IsConnecting() const { return connecting; }
    bool IsSingleConnect() const { return singleConnecting; }
    bool IsLowID() const;
    // The record of the established connection, or null.
    const CServer* GetCurrentServer() const;
    // Whether the established connection's server has this address (first byte lowest) and port.
    bool IsCurrentServer(uint32_t ip, uint16_t port) const;
    bool IsConnectedObfuscated() const;
    // A server with this address (first byte lowest) has our login and is testing our port.
    bool IsExpectingServerPortTest(uint32_t ip) const;

    // Whether we recently had a high id: 0 no, then 1 and 2 while low ids from a pass are refused.
    uint32_t GetSmartIdCheckState() const { return smartIdCheckState; }
    void SetSmartIdCheckState(uint32_t state) { smartIdCheckState = state; }

    // For tests: the running attempts and the sockets not yet destroyed.
    size_t GetAttemptCount() const { return connectionAttempts.size(); }
    size_t GetOpenSocketCount() const { return openSockets.size(); }
    bool IsRetryPending() const { return retryPending; }
    // The wait before the retry after the last quick loss; 0 while connections hold.
    uint32_t GetReconnectBackoff() const { return reconnectBackoffMs; }

private:
    struct SAttempt
    {
        CServerSocket* socket = nullptr;
        uint32_t startTick = 0;
    };

    void RemoveAttempt(const CServerSocket* socket);
    void StartRetryTimer(uint32_t delayMs = RETRY_CONNECT_MS);
    // After a lost connection: at once when it held, else after the grown back-off.
    void ReconnectAfterLoss();
    void SendLogin(CServerSocket* socket);
    void EndConnectionStatistics();
    // With obfuscation required the rotation passes over the servers without an obfuscated port: each is named
    // in the log once.
    void LogPlainServersLeftOut(const CServerCatalog& catalog);

    uint32_t clientID = 0;
    bool connecting = false;
    bool singleConnecting = false;
    bool connected = false;
    bool tryObfuscated = false;
    std::set<std::pair<QString, uint16_t>> plainServersLogged;
    uint32_t startAutoConnectPos = 0;
    CServerSocket* connectedSocket = nullptr;
    // Every server socket made and not yet destroyed; the connection owns them.
    std::vector<std::unique_ptr<CServerSocket>> openSockets;
    // The retry timer, as a deadline on the one clock.
    bool retryPending = false;
    uint32_t retryDue = 0;
    uint32_t loginTick = 0;
    uint32_t reconnectBackoffMs = 0;
    uint32_t localIP = 0;
    uint32_t smartIdCheckState = 0;
    // Running attempts by socket, in the order they started; an attempt is entered before its socket connects.
    std::vector<SAttempt> connectionAttempts;
    // Destroyed sockets, deleted once the notification that destroyed them has returned.
    std::vector<std::unique_ptr<CServerSocket>> destroyedSockets;
    // Queued deletions hang on it and end with the connection.
    std::unique_ptr<QObject> context = std::make_unique<QObject>();
    CServerConnectOutput defaultOutput;
    CServerConnectOutput* output = &defaultOutput;
    // Null when ServerUDPPort is 0 or the socket could not be opened.
    std::unique_ptr<CUDPSocket> udpSocket;
};
