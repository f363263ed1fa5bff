#pragma once

#include <cstdint>

namespace Kademlia
{
// The Kademlia engine as the rest of the program asks about it. Until the engine is built it never runs:
// not connected, firewalled, and without an address of its own.
class CKadEngine final
{
public:
    CKadEngine() = delete;

    static bool IsRunning() { return false; }
    // Running and heard from within the last 1200 s.
    static bool IsConnected() { return false; }
    // The TCP-firewalled state; true while the engine does not run.
    static bool IsFirewalled() { return true; }
    // Our public address as Kademlia learnt it, most significant byte first in the number; 0 when unknown.
    static uint32_t GetIPAddress() { return 0; }
    // Asks the peer at this address (host order) for contacts; nothing while the engine does not run.
    static void Bootstrap(uint32_t /*ip*/, uint16_t /*port*/, bool /*kad2*/) {}
    // A datagram of the Kademlia protocol (0xE4 first, unpacked) from ip:port in host order; whether it carried the
    // verify key we gave that address, the sender's verify key and our public address. Nothing while not running.
    static void ProcessPacket(const uint8_t* /*data*/, uint32_t /*length*/, uint32_t /*ip*/, uint16_t /*port*/,
                              bool /*validReceiverKey*/, uint32_t /*senderKey*/, uint32_t /*ownPublicIP*/)
    {
    }
};
} // namespace Kademlia
