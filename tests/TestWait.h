#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

// Waits until `done` holds or the bound passes, running the event loop meanwhile (queued calls, sockets, timers);
// the result is `done` at the end. Every wait of a test goes through it, so that a lost event fails the test
// instead of hanging it.
template <typename Predicate> bool WaitUntil(Predicate done, int boundMilliseconds = 20000)
{
    const QDeadlineTimer deadline(boundMilliseconds);
    // The loop sleeps until an event comes; the tick wakes it to look again at what no event tells of (other
    // threads, other processes, files). Processing for a time span instead would poll without sleeping.
    QTimer tick;
    tick.start(10);
    while (!done() && !deadline.hasExpired())
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        // The test stands where the event loop would: what was given up with deleteLater goes now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return done();
}

// Runs the event loop for a while, for what has no sign of its own to wait for.
inline void RunEventsFor(int milliseconds)
{
    WaitUntil([] { return false; }, milliseconds);
}
