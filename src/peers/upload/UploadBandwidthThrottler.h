#pragma once

#include <QTimer>

#include <mutex>
#include <vector>

class ThrottledControlSocket;
class ThrottledFileSocket;

// The throttler as the packet sockets call it. Until the paced upload thread exists, sockets queued for control
// data are served from the main loop, unpaced, so that control packets still leave.
class UploadBandwidthThrottler final
{
public:
    UploadBandwidthThrottler();
    ~UploadBandwidthThrottler();
    UploadBandwidthThrottler(const UploadBandwidthThrottler&) = delete;
    UploadBandwidthThrottler& operator=(const UploadBandwidthThrottler&) = delete;

    // From any thread: the socket has control data to send. hasSent tells whether it ever sent.
    void QueueControlSocket(ThrottledControlSocket* socket, bool hasSent);
    // The socket goes away: it leaves every queue and is never called again once this returns.
    void ForgetSocket(ThrottledFileSocket* socket);

private:
    void SendQueued();

    std::mutex queueLock;
    std::vector<ThrottledControlSocket*> controlQueue;
    QTimer timer;
};
