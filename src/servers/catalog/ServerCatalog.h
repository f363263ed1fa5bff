#pragma once

#include <cstdint>

class CServer;

// The list of known eD2k servers. Until the server network is built it holds none, so no server has an
// obfuscation key to re-date.
class CServerCatalog final
{
public:
    CServerCatalog() = default;
    CServerCatalog(const CServerCatalog&) = delete;
    CServerCatalog& operator=(const CServerCatalog&) = delete;

    // Re-dates the servers' datagram obfuscation keys once our public address changed.
    void CheckForExpiredUDPKeys() {}
    // The first server with this address (first byte lowest), or null.
    const CServer* GetServerByIP(uint32_t /*ip*/) const { return nullptr; }
};
