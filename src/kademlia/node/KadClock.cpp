/*
 * Forwards both time readings to the platform's CClock and holds no state.
 */
#include "kademlia/node/KadClock.h"

#include "platform/Clock.h"

namespace Kademlia
{
uint32_t CKadProgramClock::GetTickCount() const
{
    return CClock::GetTickCount();
}

time_t CKadProgramClock::GetTime() const
{
    return CClock::GetTime();
}
} // namespace Kademlia
