/*
 * Gives the same fixed text for every exception, whatever its cause.
 */
#include "kademlia/utils/IOException.h"

#include <algorithm>
#include <cstring>

namespace Kademlia
{
bool CIOException::GetErrorMessage(char* buffer, unsigned bufferSize, unsigned* helpContext) const
{
    static constexpr char MESSAGE[] = "ONLY AVAILABLE WITH OVRIX INTEGRATION";
    if (buffer != nullptr && bufferSize > 0)
    {
        // One byte stays reserved for the terminator: a 5-byte buffer receives "ONLY" and the
        // zero, a 1-byte buffer just the zero.
        const size_t count = std::min<size_t>(sizeof MESSAGE - 1, bufferSize - 1);
        std::memcpy(buffer, MESSAGE, count);
        buffer[count] = '\0';
    }
    if (helpContext != nullptr)
        *helpContext = 0;
    return true;
}
} // namespace Kademlia
