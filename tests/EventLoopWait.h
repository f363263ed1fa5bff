#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>

// Runs the event loop until `done` holds or the bound passes; the result is `done` at the end. Socket tests wait
// through it, so a lost notification fails the test instead of hanging it.
template <typename Predicate> bool RunEventsUntil(Predicate done, int boundMilliseconds = 20000)
{
    QDeadlineTimer deadline(boundMilliseconds);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return done();
}
