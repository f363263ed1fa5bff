#pragma once

#include <cstdint>
#include <memory>

class CAsyncSocketEx;
class CServer;
class Packet;

// The connection to an eD2k index server, as the rest of the program asks about it. Until the server
// network is built there is never a connection: no server, no client id.
class CServerConnect final
{
public:
    // Takes our local address from the settings and the host name as they are now.
    CServerConnect();
    ~CServerConnect();
    CServerConnect(const CServerConnect&) = delete;
    CServerConnect& operator=(const CServerConnect&) = delete;

    // True only once the login has finished.
    bool IsConnected() const { return false; }
    bool IsConnecting() const { return false; }
    // The id the server assigned: 0 without a connection, 0x1000000 or more for a high id.
    uint32_t GetClientID() const { return 0; }
    // Our local address (first byte lowest): the configured bind address, else the first IPv4 address of the
    // host name; 0 when neither gives one.
    uint32_t GetLocalIP() const { return localIP; }
    // Whether the established connection's server has this address (first byte lowest) and port.
    bool IsCurrentServer(uint32_t /*ip*/, uint16_t /*port*/) const { return false; }
    // Closes the current server connection.
    void Disconnect() {}
    // A server with this address (first byte lowest) has our login and is testing our port.
    bool IsExpectingServerPortTest(uint32_t /*ip*/) const { return false; }
    // The record of the established connection, or null.
    const CServer* GetCurrentServer() const { return nullptr; }
    // Sends on the established connection; without one the packet is deleted when asked to, and the result is false.
    bool SendPacket(Packet* packet, bool deleteAfter = true);

    // Whether the server UDP socket exists.
    bool HasUDPSocket() const { return true; }
    // While connected to a network, sends the packet plain to the server's UDP port; deletes it when asked to.
    void SendUDPPacket(Packet* packet, const CServer* server, bool deleteAfter);

private:
    uint32_t localIP = 0;
    // Stands in for the server UDP socket: a plain datagram socket, opened at the first send.
    std::unique_ptr<CAsyncSocketEx> udpSocket;
};
