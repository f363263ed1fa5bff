#pragma once

#include "servers/connection/ServerConnectOutput.h"

// What the server connection shows goes to the main dialog: the connection state and counts to the status bar,
// message lines to the server-information pane, a lost connection to the pop-up of an important error.
class CAppServerOutput final : public CServerConnectOutput
{
public:
    void ShowConnectionState() override;
    void AddServerMessageLine(const QString& line, bool success) override;
    void ShowUserAndFileCount() override;
    void ShowNotification(const QString& text) override;
};
