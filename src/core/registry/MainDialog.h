#pragma once

#include "platform/InstanceChannel.h"

#include <QString>

#include <cstdint>

// The main dialog as the rest of the program reaches it: its closing routine, the port-mapping re-check, what
// another start hands over, and the server window's panes.
class IMainDialog
{
public:
    virtual ~IMainDialog() = default;

    // The closing routine of the close command, the session's end and the termination signals.
    virtual void OnClose() = 0;
    // A termination request: closes without asking.
    virtual void OnConsoleThreadEvent(int event) = 0;
    // What another start handed over, or the own command line's argument: a link, a command or a collection
    // file. Records that arrive before the start-up has ended wait for its end. Always true.
    virtual bool OnCopyData(const SCopyData& record) = 0;
    // Asks the current implementation to re-check its mappings; true when it started one that will answer.
    virtual bool RecheckUPnPMappings(bool wantResult) = 0;
    // The skin changed: every window reloads its skinned colours, icons and bitmaps. Nothing to do without windows.
    virtual void OnSysColorChange() {}

    // After any change of the eD2k or Kad connection: status pane, tray icon, connect button and counts.
    virtual void RefreshConnectionState() {}
    // The users-and-files pane, after new counts.
    virtual void UpdateUsersFilesPane() {}
    // A pop-up of the kind (1 plain, 2 chat, 3 download finished, 4 log entry, 5 important error, 6 new version,
    // 7 download added), when its setting wants it, with its sound and, for 3 and 5, its mail.
    virtual void ShowPopupNotification(int /*kind*/, const QString& /*text*/, const QString& /*link*/ = {}) {}
    // A message of the eD2k server for the server-information pane; flags as the log's.
    virtual void OutputServerMessage(uint32_t /*flags*/, const QString& /*text*/) {}

    // The server window's log, server-info and debug-log panes; callable from any thread.
    static QString ReadLogPane();
    static QString ReadServerInfoPane();
    static QString ReadDebugLogPane();
    // The log pane's last complete line, at most 1024 characters; empty while it holds none.
    static QString ReadLastLogLine();
    static void ClearLogPane();
    static void ClearServerInfoPane();
    static void ClearDebugLogPane();
    // The server window's "My Info" pane: the short network report.
    static QString GetMyInfoText();
};
