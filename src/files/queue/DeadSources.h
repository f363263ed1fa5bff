#pragma once

#include "files/queue/DeadSource.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

class CUpDownClient;

// Sources that proved useless, each refused again until its entry expires: one list of the client list for every
// download, and one of each download. Nothing of it is stored on disk.
class CDeadSources final
{
public:
    static constexpr uint32_t GLOBAL_LOWID_MS = 1800000;
    static constexpr uint32_t GLOBAL_HIGHID_MS = 900000;
    static constexpr uint32_t FILE_MS = 2700000;
    static constexpr uint32_t CLEANUP_MS = 3600000;

    CDeadSources() = default;
    CDeadSources(const CDeadSources&) = delete;
    CDeadSources& operator=(const CDeadSources&) = delete;

    void Init(bool global);
    void MarkDead(const CUpDownClient& client);
    bool IsMarkedDead(const CUpDownClient& client) const;
    void PurgeExpired();

    size_t GetCount() const { return count; }

private:
    struct Entry
    {
        CDeadSource key;
        uint32_t expires = 0;
    };

    // The stored key decides how a probe matches it, so entries are kept by hash value and matched one by one.
    Entry* Find(const CDeadSource& probe);
    const Entry* Find(const CDeadSource& probe) const;
    void Store(const CDeadSource& key, uint32_t expires);
    bool IsLive(const CDeadSource& key, uint32_t now) const;

    std::unordered_map<size_t, std::vector<Entry>> entries;
    size_t count = 0;
    uint32_t lastCleanUp = 0;
    bool global = false;
};
