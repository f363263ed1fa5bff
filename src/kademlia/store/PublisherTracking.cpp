/*
 * Counts publisher records per /24 subnet: 0x0A010203 and 0x0A0102FF share one counter, which
 * starts at 0 and moves by one.
 */
#include "kademlia/store/PublisherTracking.h"

namespace Kademlia
{
void CPublisherTracking::AddPublisher(uint32_t ip)
{
    ++subnets[SubnetOf(ip)];
}

void CPublisherTracking::RemovePublisher(uint32_t ip)
{
    const auto found = subnets.find(SubnetOf(ip));
    // An unknown subnet or a count of 0 is left alone, so the unsigned count cannot wrap.
    if (found != subnets.end() && found->second > 0)
        --found->second;
}

uint32_t CPublisherTracking::GetSubnetCount(uint32_t ip) const
{
    const auto found = subnets.find(SubnetOf(ip));
    return found != subnets.end() ? found->second : 0;
}
} // namespace Kademlia
