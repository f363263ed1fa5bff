#pragma once

#include "platform/ManualResetEvent.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class IThrottlerSources;
class ThrottledControlSocket;
class ThrottledFileSocket;

// Meters every byte the peer and server sockets send against the upload limit, on a thread of its own. Sockets
// with control packets queue themselves; the upload slots' sockets stand in an array in slot order. Every pass
// the thread works out how much it may spend and lets the sockets send in four phases: control data, a trickle
// for slots that fell behind, an equal share for the first slots, and the rest to the slots in order.
//
// Locks, always taken in this order: arrayLock, then a socket's send lock, then tempQueueLock. The thread never
// holds tempQueueLock while it calls a socket, so a socket may queue itself while it holds its own send lock.
class UploadBandwidthThrottler final
{
public:
    static constexpr uint32_t NO_LIMIT = 0xFFFFFFFF;
    // Bytes per slot and second of the equal share.
    static constexpr uint32_t SLOT_UNIT = 2072;

    // Starts the thread at once. Without sources nothing limits it: it sends as fast as the sockets take data.
    UploadBandwidthThrottler();
    explicit UploadBandwidthThrottler(IThrottlerSources& sources);
    ~UploadBandwidthThrottler();
    UploadBandwidthThrottler(const UploadBandwidthThrottler&) = delete;
    UploadBandwidthThrottler& operator=(const UploadBandwidthThrottler&) = delete;

    // From any thread: the socket has control data. One that has sent on its connection goes first.
    void QueueControlSocket(ThrottledControlSocket* socket, bool hasSent);
    // From any thread: a slot's socket got file data or can send again. The thread's wait ends now instead of at
    // the end of its sleep, so that data packed between two passes does not sit out the rest of the sleep.
    void WakeUp();
    // The upload queue's slot order. A socket put in wakes the thread: it may hold data already.
    void InsertFileSocket(uint32_t index, ThrottledFileSocket* socket);
    bool RemoveFileSocket(ThrottledFileSocket* socket);
    // The socket goes away: it leaves every list and is not called again once this returns.
    void ForgetSocket(ThrottledControlSocket* socket);

    // Read and cleared by the upload queue once per tick.
    uint32_t TakeHighestFullyActivatedSlots();
    uint64_t TakeSentBytes();
    uint64_t TakeSentOverhead();

    // Holds the thread at the top of its next pass (while the slots are put in a new order), or lets it go on.
    void Pause(bool paused);
    // Ends the thread after the pass under way and waits for it.
    void StopThread();

    // How many slots a data rate in bytes per second is worth.
    static uint32_t SlotsForRate(uint32_t rate);

    // The budget arithmetic of one pass, in thousandths of a byte ("units").
    struct SFragments
    {
        uint32_t minimum = 0;
        uint32_t doubled = 0;
    };
    static SFragments FragmentsFor(uint32_t allowedDataRate);
    // How long to sleep until at least one byte may go at the allowed rate; estimate is the capacity estimate.
    static uint32_t SleepTimeFor(uint32_t allowedDataRate, int64_t units, uint32_t doubleFragment, uint32_t estimate);
    struct SMeasure
    {
        int64_t units = 0;
        int64_t budget = 0;    // bytes this pass may spend
        uint32_t interval = 0; // the interval counted, cut to sleepTime + 2000
        bool cut = false;      // the interval was longer than that
    };
    static SMeasure Measure(int64_t units, uint32_t interval, uint32_t sleepTime, uint32_t allowedDataRate);
    struct SSettle
    {
        int64_t units = 0;
        bool reachedBandwidth = false; // the budget was used up: the bandwidth is reached now
        bool offerMoreSlots = false;   // unspent budget kept coming for a while: there is room for another slot
    };
    // After spending: what is carried into the next pass. sinceReached is the time since the bandwidth was last
    // reached.
    static SSettle Settle(int64_t units, uint64_t spent, size_t socketCount, uint32_t minFragment,
                          uint32_t timeSinceLastLoop, uint32_t sinceReached);

private:
    void RunInternal();
    // Everything the thread carries from one pass to the next.
    struct SLoopState;
    void SendPhase(SLoopState& loop, int64_t budget, uint32_t allowedDataRate, const SFragments& fragments,
                   uint32_t now);
    // Sleeps up to the given time, less when WakeUp is called meanwhile or was called since the last wait; when woken,
    // the tick of the first WakeUp since the last wait.
    std::optional<uint32_t> SleepUnlessWoken(uint32_t milliseconds);

    IThrottlerSources& sources;

    // Served by the thread; the first list goes before the other.
    std::deque<ThrottledControlSocket*> controlQueue;
    std::deque<ThrottledControlSocket*> controlQueueFirst;
    // Other threads append here; the thread takes them over at the start of each send phase.
    std::deque<ThrottledControlSocket*> tempControlQueue;
    std::deque<ThrottledControlSocket*> tempControlQueueFirst;
    std::vector<ThrottledFileSocket*> standardOrder;

    // Over standardOrder, the two served lists and the statistics; held by the thread for its whole send phase.
    std::mutex arrayLock;
    std::mutex tempQueueLock;
    CManualResetEvent threadEndedEvent{false};
    CManualResetEvent pauseEvent{true};
    std::mutex wakeLock;
    std::condition_variable wakeCondition;
    bool wakeRequested = false;
    uint32_t wakeTick = 0;

    uint64_t sentBytesSinceLastCall = 0;
    uint64_t sentOverheadSinceLastCall = 0;
    uint32_t highestFullyActivatedSlots = 0;
    std::atomic<bool> running = true;
    // The first pass counts from here, not from whenever the new thread first runs.
    const uint32_t createdTick;

    std::thread thread;
};
