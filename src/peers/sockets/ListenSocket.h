#pragma once

#include "peers/sockets/ClientReqSocket.h"
#include "platform/net/AsyncSocketEx.h"

#include <cstdint>
#include <vector>

// Accepts the peers' connections on the client port and owns every peer socket, incoming or outgoing. It keeps
// the number of connections within the limits of the settings, refuses filtered and banned addresses at once, and
// every five seconds deletes the sockets marked for deletion and disconnects the silent ones.
class CListenSocket final : public CAsyncSocketEx
{
public:
    // A marked socket whose handle is closed is deleted this long after it was marked.
    static constexpr uint32_t DELETE_DELAY_MS = CClientReqSocket::DELETE_DELAY_MS;
    // Eleven failed accepts in one notification rebuild the listening socket.
    static constexpr int MAX_ACCEPT_ERRORS = 10;

    CListenSocket() = default;
    ~CListenSocket() override;

    // Listens on the TCP port and local address of the settings.
    bool StartListening();
    // Listens anew when the port setting changed since; every peer socket goes.
    bool RebindIfPortChanged();
    void ResumeAccepting();
    void CloseAllSockets();
    // Answers the port-test service on the connection it opened; false when no such connection is open.
    bool SendPortTestReply();

    bool AtConnectionLimit(bool ignoreInterval) const;
    // Once a second.
    void SampleConnectionStats();
    // Every five seconds.
    void Process();

    bool IsListening() const { return listening; }
    uint16_t GetConnectedPort() const { return port; }
    size_t GetOpenSockets() const { return socketList.size(); }
    const std::vector<CClientReqSocket*>& GetSockets() const { return socketList; }
    uint32_t GetMaxConnectionReached() const { return maxConnectionReached; }
    uint32_t GetPeakConnections() const { return peakConnections; }
    uint32_t GetActiveConnections() const { return activeConnections; }
    float GetAverageConnections() const { return averageConnections; }
    uint32_t GetHalfOpenConnections() const { return halfOpen; }
    uint32_t GetCompleteConnections() const { return completeConnections; }
    uint16_t GetOpenSocketsInterval() const { return openSocketsInterval; }

    // The peer sockets' share of the bookkeeping.
    void AddSocket(CClientReqSocket* socket);
    void RemoveSocket(CClientReqSocket* socket);
    void AddConnection() { ++openSocketsInterval; }
    void CountConnectionState(SocketConnectionState state, int delta);

protected:
    void OnAccept(int error) override;

private:
    enum ERejectReason
    {
        REJECT_NONE = 0,
        REJECT_FILTERED = 1,
        REJECT_BANNED = 2,
    };

    // Why a new connection from that address must go, with the log line that says so.
    static ERejectReason CheckNewConnection(uint32_t ip);
    static bool IsServerConnecting();

    bool listening = false;
    std::vector<CClientReqSocket*> socketList;
    uint16_t openSocketsInterval = 0;
    uint32_t maxConnectionReached = 0;
    int32_t pendingConnections = 0;
    uint32_t peakConnections = 0;
    uint32_t totalConnectionChecks = 0;
    float averageConnections = 0;
    uint32_t activeConnections = 0;
    uint16_t port = 0;
    uint32_t halfOpen = 0;
    uint32_t completeConnections = 0;
};
