#pragma once

namespace Kademlia
{
class CContact;
class CSearch;

// What one node tells the window that shows it: the routing table's contacts as they come, change and go, the
// lookups as they start, progress and end, and its connection state. Every call comes on the thread that runs the
// node. The defaults show nothing, for a node without a window (a headless run, a simulated node).
class IKadView
{
public:
    virtual ~IKadView() = default;

    // A contact entered the routing table; true when it is shown, so that its leaving is told as well.
    virtual bool AddContact(const CContact& /*contact*/) { return false; }
    // A shown contact left the routing table; it may be freed right after.
    virtual void RemoveContact(const CContact& /*contact*/) {}
    // A shown contact's type, address, version or verification changed.
    virtual void UpdateContactItem(const CContact& /*contact*/) {}
    // The routing table loads many contacts at once: the contact views may stay hidden until it is done.
    virtual void HideContactViews() {}
    virtual void ShowContactViews() {}

    virtual void AddSearchItem(const CSearch& /*search*/) {}
    // The search is about to be freed.
    virtual void RemoveSearchItem(const CSearch& /*search*/) {}
    // Its counters or its state changed.
    virtual void UpdateSearchItem(const CSearch& /*search*/) {}

    // The node started, stopped, or became connected or unconnected.
    virtual void ConnectionStateChanged() {}
};
} // namespace Kademlia
