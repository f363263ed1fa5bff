#pragma once

#include <cstdint>

// What the stream obfuscation needs of the socket it sits in.
class IStreamObfuscatorHost
{
public:
    virtual ~IStreamObfuscatorHost() = default;

    // Writes below the obfuscation: the count of bytes taken, or -1 when the socket takes nothing now or failed.
    virtual int SendRaw(const uint8_t* data, int length) = 0;
    // The handshake failed or the peer may not connect this way (a SocketErrorCode); the socket disconnects.
    virtual void OnObfuscationError(int errorCode) = 0;
    // The peer's IPv4 address in network order, 0 when unknown.
    virtual uint32_t GetPeerIP() const = 0;
    // The server connection waits for a server to test our port from this address.
    virtual bool IsExpectingServerPortTest(uint32_t ip) const = 0;
    // The address asked for a Kademlia firewall check in the last 180 s.
    virtual bool IsKadFirewallCheckIP(uint32_t ip) const = 0;
};
