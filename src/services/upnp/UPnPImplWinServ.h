#pragma once

#include "services/upnp/UPnPImpl.h"

#include <memory>

// Maps the ports through our own UPnP control point: an SSDP search for a WAN connection device (then for an
// Internet gateway device), the devices' descriptions, and SOAP actions on their WAN IP or PPP connection service.
// An attempt runs in a worker thread of its own, every request bounded in time and size, so that no answer of a
// host on the LAN can hold the main thread.
class CUPnPImplWinServ final : public CUPnPImpl
{
public:
    CUPnPImplWinServ();
    ~CUPnPImplWinServ() override;

    void StartDiscovery(uint16_t tcpPort, uint16_t udpPort, uint16_t webPort) override;
    // A re-check is not offered: the ports are mapped again only by the next full attempt.
    bool RefreshMappings() override { return false; }
    void StopAsyncFind() override;
    void DeletePorts() override;
    // No host service is needed: always ready.
    bool IsReady() override { return true; }
    int32_t GetImplementationID() const override { return 0; }

    // How long StopAsyncFind waits for the worker to notice.
    static constexpr int STOP_WAIT_MS = 5000;

    struct SSearch;

private:
    // The attempt last started; its services stay for DeletePorts.
    std::shared_ptr<SSearch> search;
};
