#pragma once

#include <functional>

class QObject;

// Runs the function on the thread of the context object (the main thread) by a queued call and waits until it
// has run. The wait also ends when the stop descriptor becomes readable (the interface stops): then false, and
// the function may still run later, unless the context is gone by then, so it must own everything else it
// touches. On that thread itself the function runs at once.
bool RunOnMainThread(QObject* context, std::function<void()> function, int stopFd);
// Queues the function for the context's thread without waiting; dropped when the context goes first.
void PostToMainThread(QObject* context, std::function<void()> function);
