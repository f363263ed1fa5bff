#include "files/hashing/HashingControl.h"

#include "core/registry/ServiceRegistry.h"

#include <algorithm>
#include <cerrno>

#include <sys/resource.h>
#include <unistd.h>

namespace
{
thread_local const std::atomic<bool>* currentStopFlag = nullptr;
}

std::mutex& CHashingControl::GetHashingMutex()
{
    static std::mutex mutex;
    return mutex;
}

void CHashingControl::LowerThreadPriority()
{
    constexpr int BELOW_NORMAL_STEP = 5;
    constexpr int LOWEST = 19;
    // Linux gives each thread its own nice value; failing to lower it costs nothing but speed elsewhere.
    const pid_t thread = ::gettid();
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, thread);
    if (errno == 0)
        ::setpriority(PRIO_PROCESS, thread, std::min(current + BELOW_NORMAL_STEP, LOWEST));
}

bool CHashingControl::IsStopRequested()
{
    // A closing application takes no more results: hashing gives up at the next part.
    return (currentStopFlag != nullptr && currentStopFlag->load()) || !theApp.IsRunning();
}

CHashingControl::CStopFlagScope::CStopFlagScope(const std::atomic<bool>& flag) : previous(currentStopFlag)
{
    currentStopFlag = &flag;
}

CHashingControl::CStopFlagScope::~CStopFlagScope()
{
    currentStopFlag = previous;
}
