#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QSocketNotifier;

// Calls of worker threads into the main thread, where this object is made. The functions wait in a queue of our
// own under a lock, and an event descriptor that the main loop watches says that there is work: no Qt object is
// touched off the main thread, and the lock orders the worker's writes before the main thread's reads. Calls
// still queued when the object goes are dropped.
class CMainThreadCalls final : public QObject
{
    Q_OBJECT

public:
    CMainThreadCalls();
    ~CMainThreadCalls() override;
    CMainThreadCalls(const CMainThreadCalls&) = delete;
    CMainThreadCalls& operator=(const CMainThreadCalls&) = delete;

    // Queues the function without waiting.
    void Post(std::function<void()> function);
    // Queues the function and waits until it has run; the wait also ends when the stop descriptor becomes
    // readable, and then false: the function may still run later, so it must own what else it touches. On the
    // main thread itself the function runs at once.
    bool Run(std::function<void()> function, int stopFd);

private:
    void Drain();

    int wakeFd = -1;
    QSocketNotifier* notifier = nullptr;
    std::mutex mutex;
    std::deque<std::function<void()>> pending;
};
