#pragma once

#include <QString>

// The Kad window as the main dialog's logic reaches it: node-list links hand their address to it, and connection
// changes refresh its bootstrap controls.
class IKadWindow
{
public:
    virtual ~IKadWindow() = default;

    // Downloads a nodes.dat from the address and takes its contacts.
    virtual void DownloadNodesFile(const QString& url) = 0;
    virtual void UpdateBootstrapControls() = 0;
};
