#pragma once

#include "core/text/Printf.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

struct SLogItem
{
    uint32_t flags = 0;
    int level = 2;
    QString text;
};

// Log lines of other threads, held until the main timer writes them in the order they came.
class CLogQueue final
{
public:
    // Callable from any thread. Empty texts give no line; longer texts are cut like the front end's.
    void QueueLogLineEx(uint32_t flags, const QString& text, int level = 2);
    void QueueLogLine(bool statusBar, const QString& text);
    void QueueDebugLogLine(bool statusBar, const QString& text);

    template <typename... Args> void QueueLogLineEx(uint32_t flags, const char* format, const Args&... args)
    {
        QueueLogLineEx(flags, FormatPrintf(format, args...));
    }
    template <typename... Args> void QueueLogLine(bool statusBar, const char* format, const Args&... args)
    {
        QueueLogLine(statusBar, FormatPrintf(format, args...));
    }
    template <typename... Args> void QueueDebugLogLine(bool statusBar, const char* format, const Args&... args)
    {
        if (verbose)
            QueueDebugLogLine(statusBar, FormatPrintf(format, args...));
    }

    // Main thread, every tick: the debug lines first (written only while verbose), then the normal lines.
    void HandleDebugLogQueue();
    void HandleLogQueues();
    void Clear();

    void SetVerbose(bool on) { verbose = on; }
    size_t Size() const;

private:
    static void Write(const std::deque<SLogItem>& items);

    mutable std::mutex lock;
    std::deque<SLogItem> logQueue;
    std::deque<SLogItem> debugLogQueue;
    std::atomic<bool> verbose = false;
};
