#pragma once

#include "services/upnp/UPnPImpl.h"

#include <memory>

// Maps the ports through Debian's miniupnpc. Each attempt runs in a short-lived worker thread, so the main thread
// never blocks on the network; one process-wide mutex keeps attempts and removals from overlapping. It can re-check
// its mappings later and re-add those the gateway dropped.
class CUPnPImplMiniLib final : public CUPnPImpl
{
public:
    CUPnPImplMiniLib();
    ~CUPnPImplMiniLib() override;

    void StartDiscovery(uint16_t tcpPort, uint16_t udpPort, uint16_t webPort) override;
    bool RefreshMappings() override;
    void StopAsyncFind() override;
    void DeletePorts() override;
    bool IsReady() override;
    int32_t GetImplementationID() const override { return 1; }

    // How long StopAsyncFind waits for a worker.
    static constexpr int STOP_WAIT_MS = 7000;

    struct SShared;

private:
    void StartThread();

    // Shared with the worker, which keeps it alive until the library's own time-outs end it.
    const std::shared_ptr<SShared> shared;
};
