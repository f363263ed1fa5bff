#pragma once

#include "TestWait.h"

// The socket tests' name for WaitUntil.
template <typename Predicate> bool RunEventsUntil(Predicate done, int boundMilliseconds = 20000)
{
    return WaitUntil(done, boundMilliseconds);
}
