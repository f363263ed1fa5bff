/*
 * Splits header values into records for two lists and judges a client's version by them. A
 * required record sets minimum parts for its own client, a rejected record refuses what it
 * matches, and with both lists empty every client passes. Filling and asking take the same lock.
 */
#include "services/peercache/PeerCacheVersionRules.h"

#include <QStringList>

void CPeerCacheVersionRules::AddAll(std::vector<CClientVersionInfo>& list, const QString& headerValue)
{
    const QStringList records = headerValue.split(u' ', Qt::SkipEmptyParts);
    std::lock_guard lock(listLock);
    for (const QString& record : records)
        list.push_back(CClientVersionInfo::FromText(record));
}

void CPeerCacheVersionRules::AddRequired(const QString& headerValue)
{
    AddAll(requiredVersions, headerValue);
}

void CPeerCacheVersionRules::AddRejected(const QString& headerValue)
{
    AddAll(rejectedVersions, headerValue);
}

bool CPeerCacheVersionRules::IsVersionCompatible(const CClientVersionInfo& info) const
{
    std::lock_guard lock(listLock);
    for (const CClientVersionInfo& required : requiredVersions)
    {
        // A record for another client, or an open type on either side, demands nothing here.
        if (required.clientType == CClientVersionInfo::ANY_TYPE || info.clientType == CClientVersionInfo::ANY_TYPE ||
            required.clientType != info.clientType || required.secondClientCode != info.secondClientCode)
            continue;
        // Each part on its own, as the caches compare them.
        for (int part = 0; part < 4; ++part)
        {
            const uint32_t want = required.Part(part);
            const uint32_t have = info.Part(part);
            // If 1.5 is required, 2.3 is refused because 3 < 5, although its first part is higher.
            // ANY on either side skips the part.
            if (want != CClientVersionInfo::ANY && have != CClientVersionInfo::ANY && have < want)
                return false;
        }
    }
    for (const CClientVersionInfo& rejected : rejectedVersions)
        if (rejected.Matches(info))
            return false;
    return true;
}
