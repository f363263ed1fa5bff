#pragma once

#include <QString>

#include <cstddef>
#include <mutex>

// The text of the three panes of the server window that show the log, the server messages and the debug log.
// Lines come on the main thread; the web interface reads and clears the panes from its connection threads, so
// every call takes the lock. Each pane keeps its newest text up to a bound, dropping whole lines at the front.
class CLogPanes final
{
public:
    enum EPane : int
    {
        PaneLog = 0,
        PaneServerInfo = 1,
        PaneDebugLog = 2,
    };

    static CLogPanes& Instance();

    // The line with a line feed after it.
    void AddLine(EPane pane, const QString& line);
    QString Read(EPane pane) const;
    void Clear(EPane pane);
    // At least one line stays, however long.
    void SetMaxChars(size_t chars);

private:
    mutable std::mutex mutex;
    QString panes[3];
    size_t maxChars = 64 * 1024;
};
