/*
 * Provides one hashing mutex for the whole process and a stop flag per thread; a CStopFlagScope
 * installs its flag, which must outlive it, and restores the previous one, so scopes nest.
 */
#include "files/HashingControl.h"

namespace
{
thread_local const std::atomic<bool>* currentStopFlag = nullptr;
}

std::mutex& CHashingControl::GetHashingMutex()
{
    static std::mutex mutex;
    return mutex;
}

bool CHashingControl::IsStopRequested()
{
    return currentStopFlag != nullptr && currentStopFlag->load();
}

CHashingControl::CStopFlagScope::CStopFlagScope(const std::atomic<bool>& flag) : previous(currentStopFlag)
{
    currentStopFlag = &flag;
}

CHashingControl::CStopFlagScope::~CStopFlagScope()
{
    currentStopFlag = previous;
}
