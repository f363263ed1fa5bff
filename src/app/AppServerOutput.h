#pragma once

#include "servers/connection/ServerConnectOutput.h"

// What the server connection shows in the headless program: its message lines go to the server-info pane that
// the web interface reads, and the pop-up for a lost connection, an important error, to the mail notifier.
class CAppServerOutput final : public CServerConnectOutput
{
public:
    void AddServerMessageLine(const QString& line, bool success) override;
    void ShowNotification(const QString& text) override;
};
