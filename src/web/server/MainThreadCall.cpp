/*
 * Carries functions to a Qt object's thread through its event queue; RunOnMainThread also waits,
 * polling an eventfd beside the caller's stop descriptor.
 */
#include "web/server/MainThreadCall.h"

#include <QObject>
#include <QThread>

#include <cerrno>
#include <cstdint>
#include <memory>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace
{
// Written by the main thread once the function ran; closed by whichever of the two lets go last.
struct CallDone
{
    CallDone() : fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~CallDone()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // A copy would close the same descriptor twice.
    CallDone(const CallDone&) = delete;
    CallDone& operator=(const CallDone&) = delete;
    int fd;
};
} // namespace

void PostToMainThread(QObject* context, std::function<void()> function)
{
    QMetaObject::invokeMethod(context, std::move(function), Qt::QueuedConnection);
}

bool RunOnMainThread(QObject* context, std::function<void()> function, int stopFd)
{
    // Queuing here would deadlock, as the waiting thread is the one that has to run the function.
    if (QThread::currentThread() == context->thread())
    {
        function();
        return true;
    }
    // Shared with the queued call: if the waiter leaves early, the later write still finds the
    // descriptor open.
    auto done = std::make_shared<CallDone>();
    if (done->fd < 0)
        return false;
    QMetaObject::invokeMethod(
        context,
        [done, function = std::move(function)]
        {
            function();
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(done->fd, &one, sizeof one);
        },
        Qt::QueuedConnection);
    for (;;)
    {
        pollfd fds[2] = {{done->fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        const int ready = ::poll(fds, stopFd >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        // Completion is looked at before the stop, so a function that has run gives true even when
        // both are ready.
        if (ready > 0 && (fds[0].revents & POLLIN))
            return true;
        return false;
    }
}
