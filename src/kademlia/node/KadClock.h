#pragma once

#include <cstdint>
#include <ctime>

namespace Kademlia
{
// The time of one Kademlia node. The program's node reads the program's one clock; a simulation of many nodes in
// one process gives each its own.
class IKadClock
{
public:
    virtual ~IKadClock() = default;
    // Milliseconds, wrapping after 49.7 days; compared by unsigned difference.
    virtual uint32_t GetTickCount() const = 0;
    // Seconds since 1970.
    virtual time_t GetTime() const = 0;
};

class CKadProgramClock final : public IKadClock
{
public:
    uint32_t GetTickCount() const override;
    time_t GetTime() const override;
};
} // namespace Kademlia
