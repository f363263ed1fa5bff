#pragma once

#include <cstdint>

// Says in the log when Kademlia's state changes, once each change, as the server connection's log does: connected
// (open or firewalled), firewalled or open while connected, disconnected, and the buddy a firewalled node gets
// or loses.
class CKademliaStateLog final
{
public:
    struct SState
    {
        bool connected = false;
        bool firewalled = true;
        bool buddy = false;
        bool operator==(const SState&) const = default;
    };

    void Observe(const SState& now);

private:
    SState last;
};
