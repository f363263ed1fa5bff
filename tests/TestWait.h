#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>

// Waits until `done` holds or the bound passes, running the event loop meanwhile (queued calls, sockets, timers);
// the result is `done` at the end. Every wait of a test goes through it, so that a lost event fails the test
// instead of hanging it.
template <typename Predicate> bool WaitUntil(Predicate done, int boundMilliseconds = 20000)
{
    const QDeadlineTimer deadline(boundMilliseconds);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return done();
}

// Runs the event loop for a while, for what has no sign of its own to wait for.
inline void RunEventsFor(int milliseconds)
{
    WaitUntil([] { return false; }, milliseconds);
}
