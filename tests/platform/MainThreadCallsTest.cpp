// Worker threads calling into the main thread. Also run under ThreadSanitizer (make tsan-test).
#include "platform/MainThreadCalls.h"

#include "TestWait.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <sys/eventfd.h>
#include <unistd.h>

namespace
{
constexpr int WORKERS = 4;
constexpr int CALLS_PER_WORKER = 400;

// Each worker posts numbered calls and, between them, waits for calls of its own; the main thread keeps what
// they write in plain variables, touched by it alone. Every call arrives, on the main thread, in the order of
// its worker, and what a waited-for call wrote is the worker's to read once the wait returns.
TEST(MainThreadCalls, CallsOfManyWorkersRunOnTheMainThreadInTheirOrder)
{
    CMainThreadCalls calls;
    QThread* const mainThread = QThread::currentThread();
    std::vector<std::vector<int>> arrived(WORKERS);
    int offMainThread = 0;
    std::atomic<int> workersDone = 0;
    std::atomic<int> waitsWrong = 0;
    std::vector<std::thread> workers;
    for (int worker = 0; worker < WORKERS; ++worker)
        workers.emplace_back(
            [&, worker]
            {
                for (int call = 0; call < CALLS_PER_WORKER; ++call)
                {
                    calls.Post(
                        [&, worker, call]
                        {
                            offMainThread += QThread::currentThread() != mainThread;
                            arrived[size_t(worker)].push_back(call);
                        });
                    if (call % 50 == 0)
                    {
                        auto answer = std::make_shared<int>(0);
                        const bool ran = calls.Run([answer, call] { *answer = call + 1; }, -1);
                        waitsWrong += !ran || *answer != call + 1;
                    }
                }
                ++workersDone;
            });
    const bool finished = WaitUntil(
        [&]
        {
            if (workersDone < WORKERS)
                return false;
            for (const std::vector<int>& list : arrived)
                if (list.size() < CALLS_PER_WORKER)
                    return false;
            return true;
        },
        60000);
    for (std::thread& worker : workers)
        worker.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(offMainThread, 0);
    EXPECT_EQ(waitsWrong, 0);
    std::vector<int> inOrder(CALLS_PER_WORKER);
    for (int call = 0; call < CALLS_PER_WORKER; ++call)
        inOrder[size_t(call)] = call;
    for (const std::vector<int>& list : arrived)
        EXPECT_EQ(list, inOrder);
}

// A wait ended by the stop descriptor says so, and the call it leaves queued still runs later on what it owns;
// on the main thread itself a call runs at once.
TEST(MainThreadCalls, AStoppedWaitReturnsFalseAndTheCallMayRunLater)
{
    CMainThreadCalls calls;
    EXPECT_TRUE(calls.Run([] {}, -1));
    bool ranAtOnce = false;
    calls.Run([&ranAtOnce] { ranAtOnce = true; }, -1);
    EXPECT_TRUE(ranAtOnce);

    const int stop = ::eventfd(1, EFD_CLOEXEC);
    ASSERT_GE(stop, 0);
    auto ran = std::make_shared<std::atomic<bool>>(false);
    bool waited = true;
    std::thread worker([&] { waited = calls.Run([ran] { *ran = true; }, stop); });
    worker.join();
    ::close(stop);
    EXPECT_FALSE(waited);
    EXPECT_FALSE(*ran);
    EXPECT_TRUE(WaitUntil([&] { return bool(*ran); }));
}

// Calls still queued when the object goes never run, and what they hold is let go.
TEST(MainThreadCalls, CallsQueuedWhenTheObjectGoesAreDropped)
{
    auto held = std::make_shared<int>(0);
    bool ran = false;
    {
        CMainThreadCalls calls;
        std::thread worker([&] { calls.Post([&ran, held] { ran = true; }); });
        worker.join();
        EXPECT_EQ(held.use_count(), 2);
    }
    RunEventsFor(50);
    EXPECT_FALSE(ran);
    EXPECT_EQ(held.use_count(), 1);
}
} // namespace
