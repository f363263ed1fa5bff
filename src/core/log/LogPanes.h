#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <mutex>

class ILogPaneView;

// The text of the three panes of the server window that show the server messages, the log and the debug log.
// Lines come on the main thread and go on to the view, when one is set; the web interface reads and clears the
// panes from its connection threads, so every call takes the lock. Each pane keeps its newest text up to a bound,
// dropping whole lines at the front.
class CLogPanes final
{
public:
    // The panes by their tabs in the server window.
    enum EPane : int
    {
        PaneServerInfo = 0,
        PaneLog = 1,
        PaneDebugLog = 2,
    };

    static CLogPanes& Instance();

    // The line (without its line end) in the colour of the flags' severity; kept with a line feed after it.
    void AddLine(EPane pane, const QString& line, uint32_t flags = 0);
    // Text whose link words the view makes links; kept as it is.
    void AddTextWithLinks(EPane pane, const QString& text);
    QString Read(EPane pane) const;
    // From any thread: the view is cleared on the main thread.
    void Clear(EPane pane);
    // At least one line stays, however long.
    void SetMaxChars(size_t chars);

    // The window that shows the panes; null without one. Main thread only.
    void SetView(ILogPaneView* paneView) { view = paneView; }
    ILogPaneView* GetView() const { return view; }

private:
    void Append(EPane pane, const QString& text);

    mutable std::mutex mutex;
    QString panes[3];
    size_t maxChars = 64 * 1024;
    ILogPaneView* view = nullptr;
};
