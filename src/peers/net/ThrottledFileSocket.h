#pragma once

#include "peers/net/ThrottledControlSocket.h"

#include <cstdint>

// A socket as the upload throttler sees it when it also carries file data.
class ThrottledFileSocket : public ThrottledControlSocket
{
public:
    virtual SendResult SendAllQueuedData(uint32_t maxBytes, uint32_t minFragment) = 0;
    virtual uint32_t GetLastSendCallTick() const = 0;
    // How much file data should go now to keep the packet in progress on its schedule.
    virtual uint32_t BytesNeededNow() = 0;
    // The last write would have blocked; the socket waits for its write notification.
    virtual bool IsSendBlocked() const = 0;
    virtual bool HasQueuedData() const = 0;
};
