#pragma once

#include <QString>

#include <cstdint>

class CUpDownClient;

// The peers waiting for an upload slot and those being served. Until the queue is built nobody waits and nobody
// is served: a peer handed to it is not queued, and ending a session ends nothing.
class CUploadQueue final
{
public:
    CUploadQueue() = default;
    CUploadQueue(const CUploadQueue&) = delete;
    CUploadQueue& operator=(const CUploadQueue&) = delete;

    void AddClientToQueue(CUpDownClient* /*client*/, bool /*ignoreTimeLimit*/ = false) {}
    // True when the client held a slot.
    bool EndUploadSession(CUpDownClient* /*client*/, const QString& /*reason*/) { return false; }
    // The waiting client with that address (first byte lowest) and UDP port; several tells that more than one
    // waiting client shares the address with other ports.
    CUpDownClient* FindWaitingClientByIPAndUDPPort(uint32_t /*ip*/, uint16_t /*port*/, bool* several = nullptr) const
    {
        if (several)
            *several = false;
        return nullptr;
    }
    uint32_t GetWaitingUserCount() const { return 0; }
};
