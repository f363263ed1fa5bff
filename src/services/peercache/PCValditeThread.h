#pragma once

#include "services/peercache/PeerCacheServiceKey.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <stop_token>
#include <thread>
#include <vector>

class CMainThreadCalls;
class CPeerCacheVersionRules;

// Fetches a cache's descriptor over HTTP from the first of its ports that answers and checks it, on a thread of its
// own; the result reaches the main thread by a queued call. Going away stops the fetch.
class CPCValditeThread final
{
public:
    static inline const std::vector<uint16_t> CACHE_PORTS = {4662, 1214, 80};
    static constexpr qsizetype MAX_DESCRIPTOR_BYTES = 65536;
    static constexpr qsizetype MAX_HEADER_BYTES = 3072;
    static constexpr uint64_t PORT_TIMEOUT_MS = 10000;

    struct SResult
    {
        bool valid = false;
        uint16_t port = 0; // the port that answered
        QString failure;   // why it is not valid
    };
    struct SRequest
    {
        uint32_t cacheIP = 0;  // network order
        uint32_t publicIP = 0; // network order
        CPeerCacheServiceKey key;
        std::vector<uint16_t> ports = CACHE_PORTS;
    };

    CPCValditeThread(SRequest request, CPeerCacheVersionRules& rules, CMainThreadCalls& mainThread,
                     std::function<void(const SResult&)> done);
    ~CPCValditeThread();
    CPCValditeThread(const CPCValditeThread&) = delete;
    CPCValditeThread& operator=(const CPCValditeThread&) = delete;

    // The blocking work: fetch and check.
    static SResult Validate(const SRequest& request, CPeerCacheVersionRules& rules, std::stop_token stop = {});

private:
    std::jthread thread;
};
