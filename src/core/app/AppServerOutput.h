#pragma once

#include "servers/connection/ServerConnectOutput.h"

// What the server connection shows in the headless program: its message lines go to the server-info pane that
// the web interface reads.
class CAppServerOutput final : public CServerConnectOutput
{
public:
    void AddServerMessageLine(const QString& line, bool success) override;
};
