#pragma once

#include <cstdint>

namespace Kademlia
{
// A node's verify key for datagrams to it, with our public address (as the client side holds it) at the time the
// key was received: the key is only good while that address is still ours.
struct KadUDPKeyPair
{
    uint32_t key = 0;
    uint32_t ip = 0;

    // The key when it was given for this public address, else 0.
    uint32_t GetKeyValue(uint32_t publicIP) const { return ip == publicIP ? key : 0; }
};
} // namespace Kademlia
