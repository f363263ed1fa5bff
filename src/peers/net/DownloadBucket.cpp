#include "peers/net/DownloadBucket.h"

#include "peers/net/OVSocket.h"

#include <algorithm>

void CDownloadBucket::Refill(uint64_t bytesPerSecond, uint64_t nowMs)
{
    limited = bytesPerSecond != 0;
    if (limited)
    {
        const uint64_t elapsed = lastRefill == 0 ? MIN_REFILL_MS : nowMs - lastRefill;
        const uint64_t refill = bytesPerSecond * elapsed / 1000;
        available = std::min(available + refill, std::max(refill, bytesPerSecond * MIN_REFILL_MS / 1000));
    }
    lastRefill = nowMs;
    // Each connection woken takes its share or waits again at the back; those woken when the bucket ran dry
    // again are left for the next refill.
    for (size_t turns = waiting.size(); turns > 0 && !waiting.empty() && (!limited || available > 0); --turns)
    {
        COVSocket* socket = waiting.front();
        waiting.pop_front();
        socket->ResumeReceive();
    }
}

void CDownloadBucket::Wait(COVSocket& socket)
{
    if (std::find(waiting.begin(), waiting.end(), &socket) == waiting.end())
        waiting.push_back(&socket);
}

void CDownloadBucket::Forget(const COVSocket& socket)
{
    std::erase(waiting, &socket);
}
