#pragma once

#include <cstdint>

namespace Kademlia
{
// Somebody waiting for Kademlia to find a node's ID by its address or a node's address by its ID (a friend).
class CKadClientSearcher
{
public:
    enum EStatus : uint8_t
    {
        FOUND = 0,
        NOT_FOUND = 1,
        TIMED_OUT = 2,
    };

    virtual ~CKadClientSearcher() = default;
    // The node's ID, 16 bytes.
    virtual void KadSearchNodeIDByIPResult(EStatus status, const uint8_t* nodeID) = 0;
    // The node's address in network order and its TCP port.
    virtual void KadSearchIPByNodeIDResult(EStatus status, uint32_t ip, uint16_t port) = 0;
};
} // namespace Kademlia
