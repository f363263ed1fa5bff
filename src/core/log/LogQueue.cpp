/*
 * Takes log lines from other threads into two locked queues and writes them out when the main
 * thread calls the handlers. A handler swaps its queue with an empty one under the lock and writes
 * after releasing it, so other threads wait only for the swap and lines queued meanwhile stay for
 * the next call.
 */
#include "core/log/LogQueue.h"

#include "core/log/Log.h"

namespace
{
constexpr qsizetype MAX_TEXT_CHARS = 999;
}

void CLogQueue::QueueLogLineEx(uint32_t flags, const QString& text, int level)
{
    if (text.isEmpty() || ((flags & LogFlagDebug) && !verbose))
        return;
    SLogItem item{flags, level, text.left(MAX_TEXT_CHARS)};
    const std::lock_guard guard(lock);
    (flags & LogFlagDebug ? debugLogQueue : logQueue).push_back(std::move(item));
}

void CLogQueue::QueueLogLine(bool statusBar, const QString& text)
{
    QueueLogLineEx(statusBar ? LogFlagStatusBar : 0u, text);
}

void CLogQueue::QueueDebugLogLine(bool statusBar, const QString& text)
{
    QueueLogLineEx(LogFlagDebug | (statusBar ? LogFlagStatusBar : 0u), text);
}

void CLogQueue::Write(const std::deque<SLogItem>& items)
{
    for (const SLogItem& item : items)
        WriteLogTextV(item.flags, item.level, item.text);
}

void CLogQueue::HandleDebugLogQueue()
{
    std::deque<SLogItem> items;
    {
        const std::lock_guard guard(lock);
        items.swap(debugLogQueue);
    }
    // Debug lines queued before verbose was switched off have left the queue by now and are
    // dropped.
    if (verbose)
        Write(items);
}

void CLogQueue::HandleLogQueues()
{
    std::deque<SLogItem> items;
    {
        const std::lock_guard guard(lock);
        items.swap(logQueue);
    }
    Write(items);
}

void CLogQueue::Clear()
{
    const std::lock_guard guard(lock);
    logQueue.clear();
    debugLogQueue.clear();
}

size_t CLogQueue::Size() const
{
    const std::lock_guard guard(lock);
    return logQueue.size() + debugLogQueue.size();
}
