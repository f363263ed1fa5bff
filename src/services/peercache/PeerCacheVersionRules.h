#pragma once

#include "services/peercache/ClientVersionInfo.h"

#include <QString>

#include <mutex>
#include <vector>

// The client versions a cache asks for and the ones it refuses, as its descriptor's headers list them. The
// validation thread fills the lists while the main thread may ask.
class CPeerCacheVersionRules final
{
public:
    // Each space-separated record of a header value.
    void AddRequired(const QString& headerValue);
    void AddRejected(const QString& headerValue);

    // Every part at least what a required record of the same client asks, and no refused record matching.
    bool IsVersionCompatible(const CClientVersionInfo& info) const;

private:
    void AddAll(std::vector<CClientVersionInfo>& list, const QString& headerValue);

    mutable std::mutex listLock;
    std::vector<CClientVersionInfo> requiredVersions;
    std::vector<CClientVersionInfo> rejectedVersions;
};
