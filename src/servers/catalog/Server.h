#pragma once

#include <cstdint>

// One eD2k server of the catalog, as the client protocol reads it: its address (first byte lowest) and port.
class CServer final
{
public:
    CServer(uint32_t serverIP, uint16_t serverPort) : ip(serverIP), port(serverPort) {}

    uint32_t GetIP() const { return ip; }
    uint16_t GetPort() const { return port; }

private:
    uint32_t ip = 0;
    uint16_t port = 0;
};
