#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The key under which a useless source is remembered: by its client id, ports and server for a source that can
// be reached directly or by callback, or by its user hash alone for one that is reached through Kademlia.
class CDeadSource
{
public:
    using Hash = std::array<uint8_t, 16>;

    CDeadSource(uint32_t id, uint16_t tcpPort, uint32_t server, uint16_t kadUDPPort)
        : clientID(id), serverIP(server), port(tcpPort), kadPort(kadUDPPort)
    {
    }
    explicit CDeadSource(const uint8_t* hash);
    virtual ~CDeadSource() = default;
    CDeadSource(const CDeadSource&) = default;
    CDeadSource& operator=(const CDeadSource&) = default;

    // Not symmetric: the stored key (this) decides which of its fields take part.
    bool Matches(const CDeadSource& probe) const;
    size_t HashValue() const;

    uint32_t GetID() const { return clientID; }

private:
    uint32_t clientID = 0;
    uint32_t serverIP = 0;
    uint16_t port = 0;
    uint16_t kadPort = 0;
    Hash userHash{};
};
