#pragma once

#include "servers/catalog/Server.h"

#include <cstdint>
#include <memory>
#include <vector>

// The list of known eD2k servers, in their order, with the rotation the connection walks. The catalog subsystem
// fills in its files and admission rules.
class CServerCatalog final
{
public:
    CServerCatalog() = default;
    CServerCatalog(const CServerCatalog&) = delete;
    CServerCatalog& operator=(const CServerCatalog&) = delete;

    // Re-dates the servers' datagram obfuscation keys once our public address changed.
    void CheckForExpiredUDPKeys() {}
    // The first server with this address (first byte lowest), or null.
    const CServer* GetServerByIP(uint32_t ip) const
    {
        for (const auto& server : list)
            if (server->GetIP() == ip)
                return server.get();
        return nullptr;
    }

    // True when the record joined the list (the catalog owns it then).
    bool AddServer(CServer* server, bool /*addTail*/ = true)
    {
        if (FindServerByAddress(server->GetAddress(), server->GetPort()))
            return false;
        list.emplace_back(server);
        return true;
    }
    void RemoveServer(const CServer* server)
    {
        for (auto it = list.begin(); it != list.end(); ++it)
            if (it->get() == server)
                return void(list.erase(it));
    }
    size_t GetServerCount() const { return list.size(); }
    CServer* GetServerAt(size_t index) const { return list.at(index).get(); }
    int GetPositionOfServer(const CServer* server) const
    {
        if (list.empty())
            return -1;
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].get() == server)
                return int(i);
        return int(list.size()) - 1;
    }
    CServer* FindServerByAddress(const QString& address, uint16_t port) const
    {
        for (const auto& server : list)
            if (server->GetAddress() == address && (port == 0 || server->GetPort() == port))
                return server.get();
        return nullptr;
    }
    // The connection rotation: null once the pass reached the end of the list.
    CServer* GetNextServer(bool onlyObfuscated)
    {
        while (serverPos < list.size())
        {
            CServer* next = list[serverPos++].get();
            if (!onlyObfuscated || next->SupportsObfuscatedTCP())
                return next;
        }
        return nullptr;
    }
    void SetServerPosition(size_t position) { serverPos = position < list.size() ? position : 0; }
    size_t GetServerPosition() const { return serverPos; }
    void MoveServersByPriority() {}
    void GetUserSortedServers() {}
    void RemoveDuplicatesByAddress(const CServer* /*server*/) {}
    void RemoveDuplicatesByIP(const CServer* /*server*/) {}

private:
    size_t serverPos = 0;
    std::vector<std::unique_ptr<CServer>> list;
};
