#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <thread>

class CMainThreadCalls;

// The host name of an address by its PTR record, asked of the configured name servers on a thread of its own.
// Without one the address above is asked: a provider's neighbouring address carries the same domain, which is all
// the cache search uses. The name (empty when neither has one) reaches the main thread by a queued call.
class CPCReverseDnsThread final
{
public:
    struct SAnswer
    {
        QString hostName;
        uint32_t askedIP = 0; // the address whose name it is: ours or the neighbour's
    };

    CPCReverseDnsThread(uint32_t ip, CMainThreadCalls& mainThread, std::function<void(const SAnswer&)> done);
    ~CPCReverseDnsThread();
    CPCReverseDnsThread(const CPCReverseDnsThread&) = delete;
    CPCReverseDnsThread& operator=(const CPCReverseDnsThread&) = delete;

    // The blocking work.
    static SAnswer LookUp(uint32_t ip);
    // The PTR record's name for the address (network order), or empty.
    static QString QueryPtr(uint32_t ip);

private:
    std::jthread thread;
};
