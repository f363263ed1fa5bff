#pragma once

#include <QString>

#include <cstdint>

class CServer;

// What the server connection tells the windows: the connection state, a server's row and information pane, the
// message pane, the end of a server search, the status bar's counts and the pop-up for a lost connection. The
// defaults do nothing, for a run without windows.
class CServerConnectOutput
{
public:
    virtual ~CServerConnectOutput() = default;

    virtual void ShowConnectionState() {}
    // The server's row of the list and, for the current server, the information pane.
    virtual void RefreshServer(const CServer*) {}
    // A line of the server message pane; success lines are drawn as such.
    virtual void AddServerMessageLine(const QString&, bool /*success*/) {}
    // The server answered the running search with this many results; more may be asked for.
    virtual void LocalSearchEnd(uint32_t /*count*/, bool /*moreAvailable*/) {}
    // The connection the running server search waits on is gone.
    virtual void CancelServerSearch() {}
    virtual void ShowUserAndFileCount() {}
    virtual void ShowNotification(const QString&) {}
};
