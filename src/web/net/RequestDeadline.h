#pragma once

#include <cstdint>

// How long a client may take to send one request, for the web interface and the mobile remote control alike.
// Silence alone is not the attack to fear: a client that sends a header line now and then, or a body byte by byte,
// holds a connection for ever under an idle rule. So the header must be complete within a fixed time of the
// connection's start, and the body must follow at a minimum average rate.
constexpr uint64_t REQUEST_HEADER_TIME_MS = 10000;
constexpr uint64_t REQUEST_BODY_BYTES_PER_SECOND = 4096;

class CRequestDeadline final
{
public:
    // The header must be complete within REQUEST_HEADER_TIME_MS of now.
    void Start(uint64_t now) { deadline = now + REQUEST_HEADER_TIME_MS; }
    // The header is complete: the body of the given length must follow at the minimum rate.
    void OnHeaderComplete(uint64_t now, uint32_t bodyLength)
    {
        deadline = now + REQUEST_HEADER_TIME_MS + uint64_t(bodyLength) * 1000 / REQUEST_BODY_BYTES_PER_SECOND;
    }
    // The request is complete: no more limit until the next Start.
    void Stop() { deadline = 0; }
    bool IsPast(uint64_t now) const { return deadline != 0 && now >= deadline; }
    bool IsRunning() const { return deadline != 0; }

private:
    uint64_t deadline = 0; // 0: none running
};
