#pragma once

#include <cstdint>

// What the upload throttler's thread may send with when a socket has control packets waiting.
struct SendResult
{
    bool success = true;
    uint32_t sentFileBytes = 0;
    uint32_t sentControlBytes = 0;
};

// A socket as the upload throttler sees it when only control packets may go.
class ThrottledControlSocket
{
public:
    virtual ~ThrottledControlSocket() = default;

    // Writes at most maxBytes (rounded up to whole fragments of minFragment) of control data.
    virtual SendResult SendControlData(uint32_t maxBytes, uint32_t minFragment) = 0;
};
