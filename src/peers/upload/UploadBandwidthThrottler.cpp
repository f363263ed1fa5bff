/*
 * One thread meters everything the sockets send. Each pass in RunInternal looks at which slots can
 * send, settles on a rate, sleeps, lets Measure turn the elapsed time into a byte budget, spends
 * it in SendPhase and has Settle decide what the next pass inherits. Other threads reach that loop
 * through the temporary control queues, the slot array and WakeUp. An allowed rate of 0 inside a
 * pass also serves as the sign that the network is the bottleneck, and several steps treat it
 * specially.
 */
#include "peers/upload/UploadBandwidthThrottler.h"

#include "core/log/Log.h"
#include "peers/net/ThrottledFileSocket.h"
#include "peers/upload/ThrottlerSources.h"
#include "peers/upload/UploadCapacityEstimate.h"
#include "platform/Clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>

namespace
{
constexpr uint32_t MIN_FRAGMENT = 1300;
constexpr uint32_t DOUBLE_FRAGMENT = 2600;
// Below this rate whole 1300-byte fragments would make the upload stutter.
constexpr uint32_t SMALL_RATE = 6144;
constexpr uint32_t SMALL_FRAGMENT = 536;
// A rate in bytes per second times an interval in milliseconds gives thousandths of a byte, so
// counting in these units keeps the fractions that short passes would otherwise round away.
constexpr int64_t UNITS_PER_BYTE = 1000;
constexpr int64_t MAX_BUDGET = 0x7FFFFFFF;
// A pass that came this much later than planned counts no more than that: the budget must not flood.
constexpr uint32_t MAX_LATE_MS = 2000;
// With every slot busy the network is the bottleneck: only this much control data goes per pass.
constexpr uint64_t BOTTLENECK_CONTROL_BYTES = 500;
// A slot that was not asked to send for this long gets what its packet in progress needs.
constexpr uint32_t TRICKLE_AFTER_MS = 1000;
constexpr int BOTTLENECK_BUSY_SCORE = 125;
// With nothing any socket may send the thread waits for a wake-up, and passes this often only for the slot
// statistics.
constexpr uint32_t IDLE_WAIT_MS = 1000;

// Removes every occurrence, since a socket that queued itself several times stands in a list
// several times. Entries are compared as base pointers.
template <typename List, typename Socket> void EraseAll(List& list, Socket* socket)
{
    std::erase_if(list, [socket](auto* entry) { return static_cast<ThrottledControlSocket*>(entry) == socket; });
}

// With this rate Measure hands out MAX_BUDGET and SleepTimeFor gives 1 ms, so the sockets
// themselves set the pace.
class CNoLimit final : public IThrottlerSources
{
public:
    uint32_t GetUploadLimit() const override { return UploadBandwidthThrottler::NO_LIMIT; }
    uint32_t GetUploadDatarate() const override { return 0; }
    bool IsUploadCapacityUnknown() const override { return false; }
};

// The object is built on first use, before the constructor that asked for it completes. A
// throttler with static storage is therefore destroyed before the sources its thread reads.
IThrottlerSources& NoLimit()
{
    static CNoLimit sources;
    return sources;
}

void LogNullSocket(const char* phase, size_t index, size_t size)
{
    WriteDebugLogLine(false,
                      "There was a NULL socket in the UploadBandwidthThrottler Standard list (%s)! Prevented "
                      "usage. Index: %i Size: %i",
                      phase, int(index), int(size));
}
} // namespace

// Lives on the stack of RunInternal and is touched by the throttler's thread alone, so it needs no
// lock.
struct UploadBandwidthThrottler::SLoopState
{
    explicit SLoopState(uint32_t startTick) : lastLoopTick(startTick), lastTickReachedBandwidth(startTick) {}

    uint32_t lastLoopTick;
    // Budget carried between passes, in thousandths of a byte; negative while an overspend is
    // being paid off.
    int64_t units = 0;
    // Index of the slot whose turn comes next in the equal share, kept so that a small budget does
    // not favour the first slots.
    uint32_t rememberedSlotCounter = 0;
    uint32_t lastTickReachedBandwidth;
    uint32_t sleepTime = 1;
    CUploadCapacityEstimate estimate;
    // Bytes of the current pass, control data included; spentOverhead is the control part of it.
    uint64_t spent = 0;
    uint64_t spentOverhead = 0;
};

UploadBandwidthThrottler::UploadBandwidthThrottler() : UploadBandwidthThrottler(NoLimit()) {}

// The thread member is declared last in the class, so the locks, events and createdTick exist
// before RunInternal starts. Moving it up in the header would let the thread use members not yet
// built.
UploadBandwidthThrottler::UploadBandwidthThrottler(IThrottlerSources& throttlerSources)
    : sources(throttlerSources), createdTick(GetTickCount()), thread([this] { RunInternal(); })
{
}

UploadBandwidthThrottler::~UploadBandwidthThrottler()
{
    StopThread();
}

// Up to 12288 bytes per second fixed bands apply; above that the rate is divided by a per-slot
// share that grows with it.
uint32_t UploadBandwidthThrottler::SlotsForRate(uint32_t rate)
{
    // At 30000 the share is 30000 / 43 + 2072 = 2769, which gives 10 slots. From 241144 on the
    // share stays at 7680.
    const uint32_t perSlot = rate <= 20480 ? SLOT_UNIT : std::min(rate / 43 + SLOT_UNIT, 7680u);
    uint32_t slots;
    if (rate > 12288)
        slots = uint16_t(rate / perSlot);
    else if (rate > 7168)
        slots = 3;
    else if (rate > 3072)
        slots = 2;
    else
        slots = 1;
    return std::max(slots, 1u);
}

UploadBandwidthThrottler::SFragments UploadBandwidthThrottler::FragmentsFor(uint32_t allowedDataRate)
{
    // A rate of 0, the bottleneck case, also lands here and gets small fragments.
    if (allowedDataRate < SMALL_RATE)
        return {SMALL_FRAGMENT, SMALL_FRAGMENT};
    return {MIN_FRAGMENT, DOUBLE_FRAGMENT};
}

uint32_t UploadBandwidthThrottler::SleepTimeFor(uint32_t allowedDataRate, int64_t units, uint32_t doubleFragment,
                                                uint32_t estimate)
{
    // A whole byte is already saved up, or nothing limits the rate, so the shortest sleep will do.
    if (allowedDataRate == NO_LIMIT || units >= UNITS_PER_BYTE)
        return 1;
    if (allowedDataRate == 0)
    {
        if (estimate == 0)
            return 1;
        // With no rate to wait for, the sleep is the time the estimated line needs for one double
        // fragment, rounded up: 536 bytes at an estimate of 10000 take 54 ms.
        const uint64_t wait = (uint64_t(doubleFragment) * UNITS_PER_BYTE + estimate - 1) / estimate;
        return uint32_t(std::max<uint64_t>(1, std::min<uint64_t>(wait, UINT32_MAX)));
    }
    const uint64_t missing = uint64_t(UNITS_PER_BYTE - units);
    // Bytes per second equal units per millisecond, so this is the missing units over the rate,
    // rounded up. A debt of 499000 units at 5000 bytes per second lacks 500000 units and sleeps
    // 100 ms.
    const uint64_t wait = (missing + allowedDataRate - 1) / allowedDataRate;
    return uint32_t(std::max<uint64_t>(1, std::min<uint64_t>(wait, UINT32_MAX)));
}

// Adds the units earned in the interval to those carried over. The returned units still contain
// the budget; Settle subtracts what was really spent. With 999 units carried, 10 ms at 5000 bytes
// per second give 50999 units and a budget of 50 bytes.
UploadBandwidthThrottler::SMeasure UploadBandwidthThrottler::Measure(int64_t units, uint32_t interval,
                                                                     uint32_t sleepTime, uint32_t allowedDataRate)
{
    SMeasure result;
    result.interval = interval;
    if (allowedDataRate == NO_LIMIT)
    {
        // Debt from earlier passes is dropped here, as it means nothing without a limit.
        result.units = 0;
        result.budget = MAX_BUDGET;
        return result;
    }
    result.units = units;
    // No time has passed, so the budget stays 0 and the carried units are kept.
    if (interval == 0)
        return result;
    // The sum is made in 64 bits because sleepTime can be as large as UINT32_MAX.
    const uint64_t longest = uint64_t(sleepTime) + MAX_LATE_MS;
    if (interval > longest)
    {
        result.cut = true;
        result.interval = uint32_t(std::min<uint64_t>(longest, UINT32_MAX));
    }
    const uint64_t gained = uint64_t(result.interval) * allowedDataRate;
    // Tested before the addition, because signed overflow would be undefined.
    if (units > 0 && gained > uint64_t(std::numeric_limits<int64_t>::max() - units))
    {
        result.units = std::numeric_limits<int64_t>::max();
        result.budget = MAX_BUDGET;
        return result;
    }
    result.units = units + int64_t(gained);
    result.budget = result.units / UNITS_PER_BYTE;
    return result;
}

// Turns the leftover of a pass into the carry. Of 50999 units, spending 60 bytes leaves a debt of
// 9001 and counts as bandwidth reached; spending 20 leaves 30999, which is cut to 999. Without a
// limit units start at 0, so the bandwidth counts as reached in every pass and no extra slot is
// offered from here.
UploadBandwidthThrottler::SSettle UploadBandwidthThrottler::Settle(int64_t units, uint64_t spent, size_t socketCount,
                                                                   uint32_t minFragment, uint32_t timeSinceLastLoop,
                                                                   uint32_t sinceReached)
{
    SSettle result;
    result.units = units - int64_t(spent) * UNITS_PER_BYTE;
    // A pass may overspend by whole fragments; the debt is bounded so that a burst is not paid for for long.
    const int64_t floor = -(int64_t(socketCount) + 1) * int64_t(minFragment) * UNITS_PER_BYTE;
    // With 3 sockets and a minimum fragment of 1300 the debt stops at 5200000 units, that is 5200
    // bytes.
    result.units = std::max(result.units, floor);
    if (result.units < UNITS_PER_BYTE)
    {
        result.reachedBandwidth = true;
        return result;
    }
    // Unspent budget is not carried over: sockets that had nothing to send must not save up for a burst.
    result.units = UNITS_PER_BYTE - 1;
    // Leftover budget must persist for over a second, or over two intervals when passes are long:
    // at 600 ms per pass, more than 1200 ms. Setting reachedBandwidth restarts that clock, which
    // spaces the offers out.
    if (sinceReached > std::max<uint64_t>(1000, 2 * uint64_t(timeSinceLastLoop)))
    {
        result.reachedBandwidth = true;
        result.offerMoreSlots = true;
    }
    return result;
}

void UploadBandwidthThrottler::QueueControlSocket(ThrottledControlSocket* socket, bool hasSent)
{
    {
        std::lock_guard lock(tempQueueLock);
        // Checked under the same lock the ending thread takes to clear these lists, so no pointer
        // is added after that clearing.
        if (!running)
            return;
        (hasSent ? tempControlQueueFirst : tempControlQueue).push_back(socket);
    }
    // Called after the push, so the woken thread finds the socket, and outside the block, so the
    // two locks are not nested.
    WakeUp();
}

void UploadBandwidthThrottler::WakeUp()
{
    {
        std::lock_guard lock(wakeLock);
        // Later requests keep the first tick, from which the idle thread starts counting its
        // budget.
        if (!wakeRequested)
            wakeTick = GetTickCount();
        wakeRequested = true;
    }
    wakeCondition.notify_one();
}

// The flag outlives the moment of the call, so a WakeUp between two waits ends the next wait at
// once instead of being lost. The predicate also filters out spurious wake-ups.
std::optional<uint32_t> UploadBandwidthThrottler::SleepUnlessWoken(uint32_t milliseconds)
{
    std::unique_lock lock(wakeLock);
    const bool woken =
        wakeCondition.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return wakeRequested; });
    // One wait uses up all requests made so far. wakeTick is still read under the lock, which is
    // released after the return value is built.
    wakeRequested = false;
    return woken ? std::optional(wakeTick) : std::nullopt;
}

void UploadBandwidthThrottler::InsertFileSocket(uint32_t index, ThrottledFileSocket* socket)
{
    std::lock_guard lock(arrayLock);
    if (!socket || !running)
        return;
    // A socket already in the array is moved, not doubled, and the index applies to the array
    // without it: putting A at 2 in A, B, C gives B, C, A.
    if (const auto found = std::find(standardOrder.begin(), standardOrder.end(), socket); found != standardOrder.end())
        standardOrder.erase(found);
    standardOrder.insert(standardOrder.begin() + std::min<size_t>(index, standardOrder.size()), socket);
    WakeUp();
}

// Takes the socket out of the slot order alone; it may still stand in the control queues, which
// ForgetSocket clears too.
bool UploadBandwidthThrottler::RemoveFileSocket(ThrottledFileSocket* socket)
{
    std::lock_guard lock(arrayLock);
    const auto found = std::find(standardOrder.begin(), standardOrder.end(), socket);
    if (found == standardOrder.end())
        return false;
    standardOrder.erase(found);
    highestFullyActivatedSlots = std::min<uint32_t>(highestFullyActivatedSlots, uint32_t(standardOrder.size()));
    return true;
}

// The thread holds arrayLock for its whole send phase, so taking it here waits out any sending
// under way. For the same reason this must not be called from inside a socket's send call, nor
// with a socket's send lock held: the first would lock a mutex twice, the second reverses the lock
// order.
void UploadBandwidthThrottler::ForgetSocket(ThrottledControlSocket* socket)
{
    std::lock_guard lock(arrayLock);
    if (!running)
        return;
    EraseAll(controlQueueFirst, socket);
    EraseAll(controlQueue, socket);
    {
        std::lock_guard tempLock(tempQueueLock);
        EraseAll(tempControlQueueFirst, socket);
        EraseAll(tempControlQueue, socket);
    }
    const auto found = std::find_if(standardOrder.begin(), standardOrder.end(),
                                    [socket](ThrottledFileSocket* entry)
                                    { return static_cast<ThrottledControlSocket*>(entry) == socket; });
    // One match is enough, because InsertFileSocket keeps each socket in the array once.
    if (found != standardOrder.end())
    {
        standardOrder.erase(found);
        highestFullyActivatedSlots = std::min<uint32_t>(highestFullyActivatedSlots, uint32_t(standardOrder.size()));
    }
}

// Reading starts a new measuring period: the value falls to 0 and later passes raise it again.
uint32_t UploadBandwidthThrottler::TakeHighestFullyActivatedSlots()
{
    std::lock_guard lock(arrayLock);
    return std::exchange(highestFullyActivatedSlots, 0);
}

// Passes add to the total under the same lock, so no byte is lost or reported twice. The figure
// includes the control bytes that TakeSentOverhead reports; a pass may come between the two calls.
uint64_t UploadBandwidthThrottler::TakeSentBytes()
{
    std::lock_guard lock(arrayLock);
    return std::exchange(sentBytesSinceLastCall, 0);
}

uint64_t UploadBandwidthThrottler::TakeSentOverhead()
{
    std::lock_guard lock(arrayLock);
    return std::exchange(sentOverheadSinceLastCall, 0);
}

// Returns without waiting for the thread: a pass already beyond the wait at the top still runs to
// its end.
void UploadBandwidthThrottler::Pause(bool paused)
{
    if (paused)
        pauseEvent.Reset();
    else
        pauseEvent.Set();
}

// running must be false before the pause is lifted, so that a paused thread leaves instead of
// starting a pass. A sleeping thread finishes its wait first. A second call finds the thread
// already joined and returns, which lets the destructor follow an explicit stop.
void UploadBandwidthThrottler::StopThread()
{
    {
        std::lock_guard lock(arrayLock);
        running = false;
    }
    pauseEvent.Set();
    if (!thread.joinable())
        return;
    threadEndedEvent.Wait();
    thread.join();
}

void UploadBandwidthThrottler::RunInternal()
{
    SLoopState loop(createdTick);
    // The last wait was ended by a WakeUp: what woke the thread can go at once, without the pause between passes.
    bool woken = false;
    while (running)
    {
        pauseEvent.Wait();
        if (!running)
            break;
        // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 it
        // gives 32.
        uint32_t timeSinceLastLoop = GetTickCount() - loop.lastLoopTick;
        uint32_t allowedDataRate = sources.GetUploadLimit();

        // How many of the first slots want to send, and how many of those the network holds back.
        const uint32_t slotsForRate = SlotsForRate(sources.GetUploadDatarate());
        uint32_t consideredSlots = 0;
        uint32_t busySlots = 0;
        size_t socketCount = 0;
        // Whether any socket has data the network takes now: the others call WakeUp once they can send.
        bool sendable = false;
        {
            std::lock_guard lock(arrayLock);
            socketCount = standardOrder.size();
            // At least the first three slots are looked at, even if the present rate is worth
            // fewer.
            const size_t looked = std::min<size_t>(socketCount, std::max(3u, slotsForRate));
            for (size_t i = 0; i < socketCount; ++i)
            {
                ThrottledFileSocket* socket = standardOrder[i];
                if (!socket || !socket->HasQueuedData())
                    continue;
                const bool blocked = socket->IsSendBlocked();
                sendable = sendable || !blocked;
                if (i < looked)
                {
                    ++consideredSlots;
                    busySlots += blocked ? 1 : 0;
                }
            }
            sendable = sendable || !controlQueue.empty() || !controlQueueFirst.empty();
        }
        if (!sendable)
        {
            std::lock_guard lock(tempQueueLock);
            sendable = !tempControlQueue.empty() || !tempControlQueueFirst.empty();
        }
        // Dividing by the larger number keeps a few blocked slots from looking like a full line: 2
        // blocked of 2 considered, at a rate worth 10 slots, count as 20 percent busy.
        const uint32_t slots = std::max(consideredSlots, slotsForRate);

        const bool estimating = sources.IsUploadCapacityUnknown();
        if (estimating)
        {
            // The estimate gets the limit before it is lowered below, so it can rise again up to
            // the real limit.
            loop.estimate.Pass(busySlots, slots, uint32_t(socketCount), GetTickCount(), sources.GetUploadDatarate(),
                               allowedDataRate);
            if (loop.estimate.GetEstimate() > 0)
                allowedDataRate = std::min(allowedDataRate, loop.estimate.GetEstimate());
        }

        if (consideredSlots > 0 && busySlots == consideredSlots && socketCount > 0)
        {
            // Every considered slot is blocked. From here on 0 means bottleneck: small fragments,
            // a sleep based on the estimate, and a fixed allowance for control data.
            allowedDataRate = 0;
            if (estimating)
                loop.estimate.RaiseBusyToAtLeast(BOTTLENECK_BUSY_SCORE);
        }

        const SFragments fragments = FragmentsFor(allowedDataRate);
        loop.sleepTime =
            SleepTimeFor(allowedDataRate, loop.units, fragments.doubled, estimating ? loop.estimate.GetEstimate() : 0);
        if (!sendable)
        {
            // The time spent waiting is no budget, so that what comes next does not leave in a burst: the count
            // starts when a socket asked for the thread.
            if (const std::optional<uint32_t> wokenAt = SleepUnlessWoken(IDLE_WAIT_MS))
            {
                // A request made during the last pass can be older than lastLoopTick; moving the
                // start back would count that time twice. The signed difference also copes with a
                // wrapping counter.
                if (int32_t(*wokenAt - loop.lastLoopTick) > 0)
                    loop.lastLoopTick = *wokenAt;
                woken = true;
                // From the top: the pause, the slots and the limit as they are now.
                continue;
            }
            const uint32_t now = GetTickCount();
            // After an idle wait without a request, at most one normal sleep counts as elapsed:
            // 1000 ms of waiting with a sleepTime of 3 counts as 3 ms.
            loop.lastLoopTick = now - std::min(now - loop.lastLoopTick, loop.sleepTime);
        }
        else if (timeSinceLastLoop < loop.sleepTime && !woken)
            SleepUnlessWoken(loop.sleepTime - timeSinceLastLoop);
        woken = false;

        const uint32_t thisLoopTick = GetTickCount();
        // Measured again because the thread may have slept since the first reading.
        timeSinceLastLoop = thisLoopTick - loop.lastLoopTick;
        loop.lastLoopTick = thisLoopTick;
        const SMeasure measure = Measure(loop.units, timeSinceLastLoop, loop.sleepTime, allowedDataRate);
        if (measure.cut)
            WriteDebugLogLine(false,
                              "UploadBandwidthThrottler: Time since last loop too long. time: %ims wanted: "
                              "%ims Max: %ims",
                              int(timeSinceLastLoop), int(loop.sleepTime), int(measure.interval));
        // Stored before the early continue below: lastLoopTick has already moved on, so the units
        // earned in a skipped pass would otherwise be lost.
        loop.units = measure.units;
        timeSinceLastLoop = measure.interval;
        // At rate 0 the pass goes on without a budget, since control data and the trickle are
        // still served.
        if (measure.budget < 1 && allowedDataRate != 0)
            continue;

        // Held to the end of the pass, so the slot array, the settlement and the statistics belong
        // together. The array may have changed since it was looked at above.
        std::lock_guard lock(arrayLock);
        loop.spent = loop.spentOverhead = 0;
        SendPhase(loop, measure.budget, allowedDataRate, fragments, thisLoopTick);

        const SSettle settle = Settle(loop.units, loop.spent, standardOrder.size(), fragments.minimum,
                                      timeSinceLastLoop, thisLoopTick - loop.lastTickReachedBandwidth);
        loop.units = settle.units;
        // One more than the slots that exist tells the reader of this value that another could be
        // filled.
        if (settle.offerMoreSlots)
            highestFullyActivatedSlots = uint32_t(standardOrder.size() + 1);
        if (settle.reachedBandwidth)
            loop.lastTickReachedBandwidth = thisLoopTick;
        sentBytesSinceLastCall += loop.spent;
        sentOverheadSinceLastCall += loop.spentOverhead;
    }

    {
        // Released before arrayLock is taken in the next block, because the reverse nesting would
        // break the lock order.
        std::lock_guard lock(tempQueueLock);
        tempControlQueue.clear();
        tempControlQueueFirst.clear();
    }
    {
        std::lock_guard lock(arrayLock);
        controlQueue.clear();
        controlQueueFirst.clear();
        standardOrder.clear();
    }
    // Last: once the event is set the owner may free everything above.
    threadEndedEvent.Set();
}

// Runs with arrayLock held by the caller. The control, equal share and remainder loops stop once
// the budget is spent; the trickle does not look at it, which is one way a pass ends in debt.
void UploadBandwidthThrottler::SendPhase(SLoopState& loop, int64_t budget, uint32_t allowedDataRate,
                                         const SFragments& fragments, uint32_t now)
{
    {
        std::lock_guard lock(tempQueueLock);
        controlQueueFirst.insert(controlQueueFirst.end(), tempControlQueueFirst.begin(), tempControlQueueFirst.end());
        tempControlQueueFirst.clear();
        controlQueue.insert(controlQueue.end(), tempControlQueue.begin(), tempControlQueue.end());
        tempControlQueue.clear();
    }
    // A negative budget becomes 0 first; converted directly it would turn into a huge unsigned
    // number.
    const uint64_t budgetBytes = uint64_t(std::max<int64_t>(budget, 0));
    const auto spend = [&loop](const SendResult& result)
    {
        loop.spent += uint64_t(result.sentFileBytes) + result.sentControlBytes;
        loop.spentOverhead += result.sentControlBytes;
        return uint64_t(result.sentFileBytes) + result.sentControlBytes;
    };

    // Control data first; a socket with more left has queued itself again for the next pass.
    while ((budgetBytes > 0 && loop.spent < budgetBytes) ||
           (allowedDataRate == 0 && loop.spent < BOTTLENECK_CONTROL_BYTES))
    {
        std::deque<ThrottledControlSocket*>& queue = !controlQueueFirst.empty() ? controlQueueFirst : controlQueue;
        if (queue.empty())
            break;
        ThrottledControlSocket* socket = queue.front();
        // Removed before it sends. If it queues itself again it goes to the temporary lists, which
        // are taken over in the next pass, so one socket cannot keep this loop to itself.
        queue.pop_front();
        const uint32_t offered = allowedDataRate == 0 ? 1 : uint32_t(budgetBytes - loop.spent);
        spend(socket->SendControlData(offered, fragments.minimum));
    }

    const size_t size = standardOrder.size();
    // The trickle: a slot that has not been asked for a while gets what keeps its packet on schedule.
    for (size_t i = 0; i < size; ++i)
    {
        ThrottledFileSocket* socket = standardOrder[i];
        if (!socket)
        {
            LogNullSocket("trickle", i, size);
            continue;
        }
        if (now - socket->GetLastSendCallTick() <= TRICKLE_AFTER_MS)
            continue;
        const uint32_t needed = socket->BytesNeededNow();
        if (needed == 0)
            continue;
        // A slot that needed the trickle was not kept busy, so the count of fully active slots
        // drops to those before it. The later phases may raise it again.
        if (spend(socket->SendAllQueuedData(needed, fragments.minimum)) > 0 && i < highestFullyActivatedSlots)
            highestFullyActivatedSlots = uint32_t(i);
    }

    // An equal share for as many slots as the rate allows at SLOT_UNIT each, taking turns across passes.
    uint32_t slots = uint32_t(size);
    // At 10000 bytes per second 8 slots would get 1250 each, below 2072, so 4 slots share; with 4
    // slots each gets 2500 and all take part. The size test also prevents a division by zero.
    if (size > 0 && allowedDataRate / size < SLOT_UNIT)
        slots = allowedDataRate / SLOT_UNIT;
    highestFullyActivatedSlots = std::max(highestFullyActivatedSlots, slots);
    for (size_t step = 0; step < std::min<size_t>(slots, size) && loop.spent < budgetBytes; ++step)
    {
        // The counter may point past the end when slots have gone or the rate has fallen since the
        // last pass.
        if (loop.rememberedSlotCounter >= slots || loop.rememberedSlotCounter >= size)
            loop.rememberedSlotCounter = 0;
        // If the budget ends after slots 0 to 2 of 4, the next pass begins at slot 3.
        const size_t index = loop.rememberedSlotCounter++;
        ThrottledFileSocket* socket = standardOrder[index];
        if (!socket)
        {
            LogNullSocket("equal-for-all", index, size);
            continue;
        }
        const auto offered = uint32_t(std::min<uint64_t>(fragments.doubled, budgetBytes - loop.spent));
        spend(socket->SendAllQueuedData(offered, fragments.doubled));
    }

    // The rest to the slots in order.
    for (size_t i = 0; i < size && loop.spent < budgetBytes; ++i)
    {
        ThrottledFileSocket* socket = standardOrder[i];
        if (!socket)
        {
            LogNullSocket("fully activated", i, size);
            continue;
        }
        const auto offered = uint32_t(std::min<uint64_t>(budgetBytes - loop.spent, UINT32_MAX));
        const uint64_t sent = spend(socket->SendAllQueuedData(offered, fragments.doubled));
        // A slot counts as fully active if it took less than offered or at least a double
        // fragment. Sending 4000 of 10000 counts; taking all of a 1000-byte offer does not, since
        // the budget was what ended it.
        if (sent < offered || sent >= fragments.doubled)
            highestFullyActivatedSlots = std::max(highestFullyActivatedSlots, uint32_t(i + 1));
    }
}
