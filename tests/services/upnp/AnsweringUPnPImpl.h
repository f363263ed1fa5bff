#pragma once

#include "services/upnp/UPnPImpl.h"

// An implementation that answers at once with the outcome it was given; it stands for any of the real ones, which
// need a gateway (the labs drive those).
class CAnsweringImpl final : public CUPnPImpl
{
public:
    CAnsweringImpl(int32_t implementationID, bool succeeds) : id(implementationID), success(succeeds) {}
    void StartDiscovery(uint16_t tcp, uint16_t udp, uint16_t web) override
    {
        state->tcpPort = tcp;
        state->udpPort = udp;
        state->webPort = web;
        state->refreshRun = false;
        state->mappingState = success ? Mapped : NotMapped;
        PostResult();
    }
    bool RefreshMappings() override
    {
        ++refreshes;
        state->refreshRun = true;
        PostResult();
        return true;
    }
    void StopAsyncFind() override {}
    void DeletePorts() override {}
    bool IsReady() override { return true; }
    int32_t GetImplementationID() const override { return id; }

    int refreshes = 0;

private:
    int32_t id;
    bool success;
};
