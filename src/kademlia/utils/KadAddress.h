#pragma once

#include "core/net/AddressText.h"

#include <QtEndian>

#include <cstdint>

namespace Kademlia
{
// Kademlia holds an address as a number whose most significant byte is the first octet.
inline QString KadIPToString(uint32_t ip)
{
    return IPToString(qbswap(ip));
}
} // namespace Kademlia
