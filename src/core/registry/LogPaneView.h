#pragma once

#include <QFont>
#include <QString>

#include <cstdint>

// The window that shows the three log panes (the server window). The main dialog writes each line into the pane
// text the web interface reads (CLogPanes) and into this view; the view draws and never keeps its own copy. Main
// thread only. Panes are numbered as their tabs: 0 server information, 1 log, 2 verbose log.
class ILogPaneView
{
public:
    virtual ~ILogPaneView() = default;

    // Both add to the pane's end and mark its tab when that is not the selected one.
    // A line (without its line end) in the colour of the severity in the low two bits of the log flags.
    virtual void AddPaneLine(int pane, const QString& line, uint32_t flags) = 0;
    // Text whose "ed2k://", "http://", "https://" and "ftp://" words become links.
    virtual void AddPaneTextWithLinks(int pane, const QString& text) = 0;
    virtual void ClearPane(int pane) = 0;
    // The log font goes to the log and verbose panes, the message font to the server-information pane.
    virtual void ApplyLogFont(const QFont& font) = 0;
    virtual void ApplyMessageFont(const QFont& font) = 0;
};
