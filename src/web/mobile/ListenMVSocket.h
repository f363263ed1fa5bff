#pragma once

#include "platform/net/AsyncSocketEx.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>

class CMVServer;
class CMVSocket;

// Past this many open connections a new one is closed at once: a phone needs one or two at a time, and a flood of
// connections must not take the program's descriptors.
constexpr size_t MV_MAX_CONNECTIONS = 32;
// One address holds at most this many of them, so that one client cannot shut the phones out.
constexpr size_t MV_MAX_CONNECTIONS_PER_ADDRESS = MV_MAX_CONNECTIONS / 4;

// The mobile remote control's listener on the main thread: accepts the phones' connections and owns them.
class CListenMVSocket final : public CAsyncSocketEx
{
public:
    explicit CListenMVSocket(CMVServer* server);
    ~CListenMVSocket() override;

    // Listens on the port (0: any free one) of the bind address; false on failure.
    bool Start(uint16_t port);
    uint16_t GetPort() const;
    // Every second: deletes closed connections, closes idle ones and shuts down the sending side of those whose
    // time has come.
    void Process();
    size_t GetConnectionCount() const { return sockets.size(); }

protected:
    void OnAccept(int error) override;

private:
    size_t CountOpenFrom(uint32_t ip) const;

    CMVServer* owner = nullptr;
    std::list<std::unique_ptr<CMVSocket>> sockets;
    bool refusing = false; // the cap was reached and said so in the log; cleared once below it again
};
