#include "files/queue/DeadSources.h"

#include "core/net/AddressText.h"
#include "peers/client/UpDownClient.h"
#include "platform/Clock.h"

#include <algorithm>

namespace
{
constexpr size_t GLOBAL_BUCKETS = 3001;
constexpr size_t FILE_BUCKETS = 503;

bool IsZeroHash(const uint8_t* hash)
{
    return std::all_of(hash, hash + 16, [](uint8_t b) { return b == 0; });
}

CDeadSource IdKey(const CUpDownClient& client)
{
    return CDeadSource(client.GetUserIDHybrid(), client.GetUserPort(), client.GetServerIP(), client.GetKadPort());
}

bool HasUserHashKey(const CUpDownClient& client)
{
    return client.HasValidBuddyID() || client.SupportsDirectUDPCallback();
}
} // namespace

void CDeadSources::Init(bool isGlobal)
{
    global = isGlobal;
    entries.rehash(global ? GLOBAL_BUCKETS : FILE_BUCKETS);
    lastCleanUp = GetTickCount();
}

const CDeadSources::Entry* CDeadSources::Find(const CDeadSource& probe) const
{
    const auto bucket = entries.find(probe.HashValue());
    if (bucket == entries.end())
        return nullptr;
    for (const Entry& entry : bucket->second)
        if (entry.key.Matches(probe))
            return &entry;
    return nullptr;
}

CDeadSources::Entry* CDeadSources::Find(const CDeadSource& probe)
{
    return const_cast<Entry*>(std::as_const(*this).Find(probe));
}

void CDeadSources::Store(const CDeadSource& key, uint32_t expires)
{
    if (Entry* existing = Find(key))
    {
        existing->key = key;
        existing->expires = expires;
        return;
    }
    entries[key.HashValue()].push_back({key, expires});
    ++count;
}

bool CDeadSources::IsLive(const CDeadSource& key, uint32_t now) const
{
    const Entry* entry = Find(key);
    // Expiry ticks may wrap: compared by their distance from now.
    return entry != nullptr && int32_t(entry->expires - now) > 0;
}

void CDeadSources::MarkDead(const CUpDownClient& client)
{
    const uint32_t now = GetTickCount();
    if (IsLowID(client.GetUserIDHybrid()))
    {
        const uint32_t expires = now + (global ? GLOBAL_LOWID_MS : FILE_MS);
        if (client.GetServerIP() != 0)
            Store(CDeadSource(client.GetUserIDHybrid(), client.GetUserPort(), client.GetServerIP(), 0), expires);
        if (HasUserHashKey(client))
            Store(CDeadSource(client.GetUserHash()), expires);
    }
    else
        Store(IdKey(client), now + (global ? GLOBAL_HIGHID_MS : FILE_MS));
    if (now - lastCleanUp > CLEANUP_MS)
        PurgeExpired();
}

bool CDeadSources::IsMarkedDead(const CUpDownClient& client) const
{
    const uint32_t now = GetTickCount();
    const bool lowID = IsLowID(client.GetUserIDHybrid());
    if ((!lowID || client.GetServerIP() != 0) && IsLive(IdKey(client), now))
        return true;
    const bool byHash =
        (HasUserHashKey(client) && !IsZeroHash(client.GetUserHash())) || (lowID && client.GetServerIP() == 0);
    return byHash && IsLive(CDeadSource(client.GetUserHash()), now);
}

void CDeadSources::PurgeExpired()
{
    const uint32_t now = GetTickCount();
    lastCleanUp = now;
    for (auto bucket = entries.begin(); bucket != entries.end();)
    {
        count -= std::erase_if(bucket->second, [now](const Entry& entry) { return int32_t(entry.expires - now) < 0; });
        bucket = bucket->second.empty() ? entries.erase(bucket) : std::next(bucket);
    }
}
