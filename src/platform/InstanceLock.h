#pragma once

#include "platform/UniqueFd.h"

#include <QString>

// The lock that makes one process the running copy for a user and a port: an exclusive lock on a file in a
// private folder. The system drops it when the holder ends in any way, so a crash leaves no stale lock behind, and
// programs the holder starts do not inherit it.
class CInstanceLock final
{
public:
    CInstanceLock() = default;
    CInstanceLock(const CInstanceLock&) = delete;
    CInstanceLock& operator=(const CInstanceLock&) = delete;

    enum class EResult
    {
        Acquired,
        HeldByOther,
        Failed, // the lock file cannot be opened or locked; error says why
    };
    EResult TryAcquire(const QString& path, QString* error = nullptr);
    bool IsHeld() const { return fd.IsValid(); }
    void Release() { fd.Close(); }

private:
    CUniqueFd fd;
};
