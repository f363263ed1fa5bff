/*
 * Lets worker threads have functions run by the thread that owns the object. Post puts a function
 * in the locked queue and writes to an event descriptor; its notifier makes the event loop call
 * Drain, which runs the queue in order. Run wraps the function so that it also signals a
 * descriptor of its own, and sleeps in poll on that one and the stop descriptor.
 */
#include "platform/MainThreadCalls.h"

#include <QSocketNotifier>
#include <QThread>

#include <cerrno>
#include <cstdint>
#include <memory>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace
{
// Set by the main thread once the function ran; the descriptor wakes the waiter, the flag under the lock tells.
struct CallDone
{
    CallDone() : fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~CallDone()
    {
        if (fd >= 0)
            ::close(fd);
    }
    CallDone(const CallDone&) = delete;
    CallDone& operator=(const CallDone&) = delete;

    std::mutex mutex;
    bool done = false;
    int fd;
};
} // namespace

CMainThreadCalls::CMainThreadCalls() : wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (wakeFd < 0)
        return;
    notifier = new QSocketNotifier(qintptr(wakeFd), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &CMainThreadCalls::Drain);
}

CMainThreadCalls::~CMainThreadCalls()
{
    delete notifier;
    if (wakeFd >= 0)
        ::close(wakeFd);
}

void CMainThreadCalls::Post(std::function<void()> function)
{
    {
        std::lock_guard lock(mutex);
        pending.push_back(std::move(function));
    }
    // Written after the push: a wake that came first could let Drain find the queue empty and
    // leave the function lying there.
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof one);
}

void CMainThreadCalls::Drain()
{
    uint64_t count = 0;
    // Resets the counter before the queue is taken, so a Post in between wakes the loop again; at
    // worst that Drain finds nothing.
    [[maybe_unused]] const ssize_t read = ::read(wakeFd, &count, sizeof count);
    std::deque<std::function<void()>> calls;
    {
        std::lock_guard lock(mutex);
        // Taken out in one swap, so the functions run without the lock and may call Post
        // themselves.
        calls.swap(pending);
    }
    for (std::function<void()>& call : calls)
        call();
}

bool CMainThreadCalls::Run(std::function<void()> function, int stopFd)
{
    // Waiting here would block the very loop that has to call Drain.
    if (QThread::currentThread() == thread())
    {
        function();
        return true;
    }
    // Shared, because the queued function may still signal it after a stop has ended Run.
    auto done = std::make_shared<CallDone>();
    if (done->fd < 0)
        return false;
    Post(
        [done, function = std::move(function)]
        {
            function();
            {
                std::lock_guard lock(done->mutex);
                done->done = true;
            }
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(done->fd, &one, sizeof one);
        });
    for (;;)
    {
        pollfd fds[2] = {{done->fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        const int ready = ::poll(fds, stopFd >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        // The flag decides, not the descriptor that woke us: if both are ready, a finished call
        // still returns true.
        std::lock_guard lock(done->mutex);
        return done->done;
    }
}
