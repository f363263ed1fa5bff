#include "peers/upload/UploadBandwidthThrottler.h"

#include "peers/net/ThrottledFileSocket.h"

#include <algorithm>

namespace
{
// A round's limit per socket; a socket with more left queues itself again for the next round.
constexpr uint32_t CONTROL_BYTES_PER_ROUND = 64 * 1024;
// Between rounds, so that a socket that waits for its connection does not keep the loop busy.
constexpr int ROUND_INTERVAL_MS = 10;
} // namespace

UploadBandwidthThrottler::UploadBandwidthThrottler()
{
    timer.setInterval(ROUND_INTERVAL_MS);
    QObject::connect(&timer, &QTimer::timeout, [this] { SendQueued(); });
}

UploadBandwidthThrottler::~UploadBandwidthThrottler() = default;

void UploadBandwidthThrottler::QueueControlSocket(ThrottledControlSocket* socket, bool /*hasSent*/)
{
    std::lock_guard lock(queueLock);
    if (std::find(controlQueue.begin(), controlQueue.end(), socket) != controlQueue.end())
        return;
    controlQueue.push_back(socket);
    if (controlQueue.size() == 1)
        QMetaObject::invokeMethod(
            &timer, [this] { timer.start(); }, Qt::QueuedConnection);
}

void UploadBandwidthThrottler::ForgetSocket(ThrottledFileSocket* socket)
{
    std::lock_guard lock(queueLock);
    std::erase(controlQueue, static_cast<ThrottledControlSocket*>(socket));
}

void UploadBandwidthThrottler::SendQueued()
{
    // Sockets are deleted on this thread only and a send never deletes one, so none goes away during the round.
    std::vector<ThrottledControlSocket*> round;
    {
        std::lock_guard lock(queueLock);
        round.swap(controlQueue);
    }
    for (ThrottledControlSocket* socket : round)
        socket->SendControlData(CONTROL_BYTES_PER_ROUND, 0);
    std::lock_guard lock(queueLock);
    if (controlQueue.empty())
        timer.stop();
}
