#pragma once

#include <cstdint>
#include <unordered_map>

namespace Kademlia
{
class IKadClock;

// How many publisher records of a node's keyword entries come from each /24 subnet, and the clock they are timed
// by. A keyword entry's trust shrinks with the records of its publishers' subnets, so that one subnet cannot
// push its entries to the top of the answers. One per store: nodes side by side keep apart.
class CPublisherTracking final
{
public:
    explicit CPublisherTracking(const IKadClock& kadClock) : clock(kadClock) {}
    CPublisherTracking(const CPublisherTracking&) = delete;
    CPublisherTracking& operator=(const CPublisherTracking&) = delete;

    const IKadClock& GetClock() const { return clock; }

    // ip in Kad byte order; its last octet does not count.
    void AddPublisher(uint32_t ip);
    void RemovePublisher(uint32_t ip);
    uint32_t GetSubnetCount(uint32_t ip) const;
    void Clear() { subnets.clear(); }

private:
    static uint32_t SubnetOf(uint32_t ip) { return ip & 0xFFFFFF00u; }

    const IKadClock& clock;
    // A subnet whose count fell to 0 keeps its slot.
    std::unordered_map<uint32_t, uint32_t> subnets;
};
} // namespace Kademlia
