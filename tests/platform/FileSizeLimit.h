#pragma once

#include <csignal>

#include <sys/resource.h>

// Lowers the largest file this process may write, as a full volume would stop the copy part way.
class CFileSizeLimit final
{
public:
    explicit CFileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved);
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit
        {
            bytes, saved.rlim_max
        };
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    CFileSizeLimit(const CFileSizeLimit&) = delete;
    CFileSizeLimit& operator=(const CFileSizeLimit&) = delete;
    ~CFileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
    }

private:
    struct rlimit saved
    {
    };
    void (*previousHandler)(int) = nullptr;
};
