#pragma once

#include <vector>

class CServer;

// The rows of the server-list window, as the catalog keeps them in step. Without a window nothing is shown and
// the list keeps its own order.
class IServerListView
{
public:
    virtual ~IServerListView() = default;

    // A record joined the catalog at its head or its tail.
    virtual void ServerAdded(const CServer& /*server*/, bool /*atTail*/) {}
    // A record is about to leave the catalog and be deleted.
    virtual void ServerRemoved(const CServer& /*server*/) {}
    // The record's texts or counts changed.
    virtual void RefreshServer(const CServer& /*server*/) {}
    // The records in the order of the rows as the user sorted them; empty when there are no rows.
    virtual std::vector<const CServer*> GetRowOrder() const { return {}; }
};
