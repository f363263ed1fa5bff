#include "peers/net/OVSocket.h"

#include "core/registry/ServiceRegistry.h"
#include "core/io/LittleEndian.h"
#include "core/io/Packet.h"
#include "core/log/Log.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/ErrorText.h"
#include "peers/SocketErrorCode.h"
#include "peers/net/DownloadBucket.h"
#include "peers/upload/UploadBandwidthThrottler.h"
#include "platform/Clock.h"
#include "platform/net/AsyncProxySocketLayer.h"

#include <algorithm>
#include <cstring>

namespace
{
// Every receive goes through this one buffer: receives run on the main thread only, and nothing in it outlives a
// notification but what is copied into the kept header or the packet being assembled.
uint8_t* ReceiveBuffer()
{
    static const std::unique_ptr<uint8_t[]> buffer = std::make_unique<uint8_t[]>(COVSocket::MAX_PACKET_SIZE);
    return buffer.get();
}

bool IsKnownProtocol(uint8_t protocol)
{
    return protocol == PROT_EDONKEY || protocol == PROT_EXTENDED || protocol == PROT_PACKED;
}

UploadBandwidthThrottler* Throttler()
{
    return theApp.uploadBandwidthThrottler.get();
}
} // namespace

COVSocket::COVSocket()
{
    const uint32_t now = GetTickCount();
    lastSendCallTick = now;
    lastSentTick = now - 1000;
}

COVSocket::~COVSocket()
{
    SetDownloadBucket(nullptr);
    LeaveThrottler();
    ClearQueues();
    COVSocket::RemoveAllLayers();
    if (GetSocketHandle() != INVALID_SOCKET)
        AsyncSelect(0);
}

void COVSocket::LeaveThrottler()
{
    {
        std::lock_guard lock(sendLock);
        state = SS_Disconnected;
    }
    // Waits for a send pass under way: once this returns the throttler's thread never calls the socket again.
    if (UploadBandwidthThrottler* throttler = Throttler())
        throttler->ForgetSocket(this);
}

void COVSocket::QueueForControl()
{
    if (UploadBandwidthThrottler* throttler = Throttler())
        throttler->QueueControlSocket(this, hasSent);
}

void COVSocket::SendPacket(Packet* packet, bool deleteAfter, bool isControl, uint32_t payloadSize, bool sendNow)
{
    {
        std::lock_guard lock(sendLock);
        if (state == SS_Disconnected)
        {
            if (deleteAfter)
                delete packet;
            return;
        }
        std::unique_ptr<Packet> queued;
        if (deleteAfter)
            queued.reset(packet);
        else
        {
            // The copy is the same packet: its protocol byte and part-file mark stay as they are.
            queued = std::make_unique<Packet>(packet->GetOpcode(), packet->GetSize(), packet->GetProtocol(),
                                              packet->IsFromPartFile());
            if (packet->GetSize() > 0)
                std::memcpy(queued->GetPayload(), packet->GetPayload(), packet->GetSize());
        }
        if (isControl)
        {
            controlQueue.push_back(std::move(queued));
            QueueForControl();
        }
        else
            QueueFileData({std::move(queued), payloadSize});
    }
    if (!isControl)
        if (UploadBandwidthThrottler* throttler = Throttler())
            throttler->WakeUp();
    if (sendNow)
        Send(1024, 0, true);
}

void COVSocket::QueueFileData(SFileDataPacket entry)
{
    const bool fileDataWaiting = (sendBuffer && !currentIsControl) || !standardQueue.empty();
    standardQueuePayload += entry.payloadSize;
    standardQueue.push_back(std::move(entry));
    if (!fileDataWaiting)
    {
        lastFinishedStandardTick = GetTickCount();
        accelerateUpload = true;
    }
}

void COVSocket::SendFileData(std::vector<SFileDataPacket> packets)
{
    if (packets.empty())
        return;
    {
        std::lock_guard lock(sendLock);
        if (state == SS_Disconnected)
            return;
        for (SFileDataPacket& entry : packets)
            QueueFileData(std::move(entry));
    }
    if (UploadBandwidthThrottler* throttler = Throttler())
        throttler->WakeUp();
}

void COVSocket::SetFileDataLowWater(uint32_t bytes)
{
    std::lock_guard lock(sendLock);
    fileDataLowWater = bytes;
}

void COVSocket::CheckFileDataLow()
{
    if (standardQueuePayload >= fileDataLowWater || fileDataLowPosted.exchange(true))
        return;
    PostToOwnerThread(
        [this]
        {
            fileDataLowPosted = false;
            if (state != SS_Disconnected)
                OnFileDataLow();
        });
}

SendResult COVSocket::SendControlData(uint32_t maxBytes, uint32_t minFragment)
{
    return Send(maxBytes, minFragment, true);
}

SendResult COVSocket::SendAllQueuedData(uint32_t maxBytes, uint32_t minFragment)
{
    return Send(maxBytes, minFragment, false);
}

SendResult COVSocket::Send(uint32_t maxBytes, uint32_t minFragment, bool onlyControl)
{
    std::unique_lock lock(sendLock);
    if (state == SS_Disconnected)
        return {false, 0, 0};

    bool errorOccurred = false;
    uint32_t sentFile = 0;
    uint32_t sentControl = 0;
    const bool canSend = state == SS_Connected && IsReadyForPayload() && !(busy && onlyControl);
    if (canSend)
    {
        minFragment = std::max<uint32_t>(minFragment, 1);
        maxBytes = uint32_t(std::min<uint64_t>((uint64_t(maxBytes) + minFragment - 1) / minFragment * minFragment,
                                               UINT32_MAX / minFragment * minFragment));
        const uint32_t now = GetTickCount();
        const bool idle = now - lastSentTick > 1000;
        lastSendCallTick = now;

        while (sentFile + sentControl < maxBytes && !errorOccurred)
        {
            if (!sendBuffer && controlQueue.empty() && standardQueue.empty())
                break;
            const uint32_t total = sentFile + sentControl;
            if (onlyControl && !(sendBuffer && currentIsControl) && total % minFragment == 0)
            {
                if (!sendBuffer && controlQueue.empty())
                    break;
                // A file-data packet in progress yields to control packets only at a fragment boundary, and goes
                // on by one fragment when the socket has been silent for a while.
                if (sendBuffer && !(idle && !controlQueue.empty() && total < minFragment))
                    break;
            }

            if (!sendBuffer)
            {
                std::unique_ptr<Packet> packet;
                if (!controlQueue.empty())
                {
                    currentIsControl = true;
                    packet = std::move(controlQueue.front());
                    controlQueue.pop_front();
                }
                else if (!standardQueue.empty())
                {
                    currentIsControl = false;
                    currentPayloadSize = standardQueue.front().payloadSize;
                    standardQueuePayload -= currentPayloadSize;
                    packet = std::move(standardQueue.front().packet);
                    standardQueue.pop_front();
                    currentIsFromPartFile = packet->IsFromPartFile();
                }
                else
                {
                    lock.unlock();
                    WriteDebugLogLine(true, "OVSocket: Couldn't get a new packet! There's an error in the first "
                                            "while condition in OVSocket::Send()");
                    return {true, sentFile, sentControl};
                }
                sendBufferLength = packet->GetWireSize();
                sendBuffer = packet->DetachPacket();
                sendBufferSent = 0;
                EncryptOutgoing(sendBuffer.get(), sendBufferLength);
            }

            while (sendBufferSent < sendBufferLength && sentFile + sentControl < maxBytes && !errorOccurred)
            {
                const uint32_t sent = sentFile + sentControl;
                uint32_t piece = sendBufferLength - sendBufferSent;
                if (!currentIsControl && onlyControl)
                {
                    if (idle && sent < minFragment)
                        piece = std::min(piece, minFragment - sent);
                    else
                    {
                        if (sent % minFragment == 0)
                            break;
                        piece = std::min(piece, minFragment - sent % minFragment);
                    }
                }
                else
                    piece = std::min(piece, maxBytes - sent);

                lastSentTick = GetTickCount();
                const int written = CEncryptedStreamSocket::Send(sendBuffer.get() + sendBufferSent, int(piece));
                if (written == SOCKET_ERROR || written == 0)
                {
                    if (written == 0 || WSAGetLastError() == WSAEWOULDBLOCK)
                    {
                        // Not an error: the write notification brings OnSend, which frees the socket again.
                        busy = true;
                        controlWaitsForSocket = HasControlData();
                        return {true, sentFile, sentControl};
                    }
                    errorOccurred = true;
                    break;
                }
                sendBufferSent += uint32_t(written);
                busy = false;
                hasSent = true;
                if (currentIsControl)
                {
                    sentControl += uint32_t(written);
                    sentBytesControl += uint32_t(written);
                }
                else
                {
                    sentFile += uint32_t(written);
                    (currentIsFromPartFile ? sentBytesPartFile : sentBytesCompleteFile) += uint32_t(written);
                }
            }

            if (sendBuffer && sendBufferSent == sendBufferLength)
            {
                sendBuffer.reset();
                sendBufferLength = sendBufferSent = 0;
                if (!currentIsControl)
                {
                    payloadSentSinceLastCall += currentPayloadSize;
                    currentPayloadSize = 0;
                    lastFinishedStandardTick = GetTickCount();
                    accelerateUpload = false;
                    CheckFileDataLow();
                }
            }
            else if (sendBuffer && !currentIsControl && onlyControl)
                break; // stopped at a fragment boundary
        }
    }

    if (!canSend)
        controlWaitsForSocket = HasControlData();
    else if (onlyControl && HasControlData())
        QueueForControl();
    return {!errorOccurred, sentFile, sentControl};
}

bool COVSocket::HasControlData() const
{
    return !controlQueue.empty() || (sendBuffer && currentIsControl);
}

void COVSocket::QueueWaitingControl()
{
    controlWaitsForSocket = false;
    if (HasControlData())
        QueueForControl();
}

uint32_t COVSocket::BytesNeededNow()
{
    std::lock_guard lock(sendLock);
    const bool fileDataInProgress = sendBuffer && !currentIsControl;
    if (state == SS_Disconnected || (!fileDataInProgress && standardQueue.empty()))
        return 0;
    if (fileDataInProgress && !controlQueue.empty())
        accelerateUpload = true;
    const uint64_t timeTotal = accelerateUpload ? 45000 : 90000;
    const uint64_t sizeLeft =
        fileDataInProgress ? sendBufferLength - sendBufferSent : standardQueue.front().packet->GetWireSize();
    const uint64_t sizeTotal = fileDataInProgress ? sendBufferLength : sizeLeft;
    const uint32_t now = GetTickCount();
    const uint64_t elapsed = now - lastFinishedStandardTick;
    if (elapsed >= timeTotal)
        return uint32_t(sizeLeft);
    const uint64_t timeLeft = timeTotal - elapsed;
    if (sizeTotal * timeLeft >= sizeLeft * timeTotal)
        return now - lastSendCallTick > 20000 ? 1 : 0;
    const uint64_t shouldBeLeft = sizeTotal * timeLeft / timeTotal;
    if (shouldBeLeft == 0)
        return uint32_t(sizeLeft);
    if (shouldBeLeft >= sizeLeft)
        return 1;
    return uint32_t(sizeLeft - shouldBeLeft + 1);
}

bool COVSocket::HasQueuedData() const
{
    // Under the lock: the queues change on other threads, and a look at a changing container is not safe.
    std::lock_guard lock(sendLock);
    return sendBuffer || !controlQueue.empty() || !standardQueue.empty();
}

void COVSocket::SetDownloadLimit(uint32_t bytes)
{
    downloadLimit = bytes;
    downloadLimitEnabled = true;
    if (bytes > 0)
        ReadHeldBackLater();
}

void COVSocket::DisableDownloadLimit()
{
    downloadLimitEnabled = false;
    ReadHeldBackLater();
}

void COVSocket::ReadHeldBackLater()
{
    // One posted read is enough however often the limit changes before it runs; a read that finds the budget
    // spent again waits as any other.
    if (!pendingOnReceive || heldBackReadPosted)
        return;
    heldBackReadPosted = true;
    PostToOwnerThread(
        [this]
        {
            heldBackReadPosted = false;
            ResumeReceive();
        });
}

void COVSocket::SetDownloadBucket(std::shared_ptr<CDownloadBucket> bucket)
{
    if (downloadBucket)
        downloadBucket->Forget(*this);
    downloadBucket = std::move(bucket);
}

void COVSocket::ResumeReceive()
{
    if (pendingOnReceive)
        OnReceive(0);
}

void COVSocket::DropQueuedPackets()
{
    std::lock_guard lock(sendLock);
    standardQueue.clear();
    standardQueuePayload = 0;
}

void COVSocket::ClearQueues()
{
    {
        std::lock_guard lock(sendLock);
        controlQueue.clear();
        standardQueue.clear();
        standardQueuePayload = 0;
    }
    downloadLimit = 0;
    downloadLimitEnabled = false;
    pendingOnReceive = false;
    pendingHeaderSize = 0;
    pendingPacket.reset();
    pendingPacketReceived = 0;
    std::lock_guard lock(sendLock);
    sendBuffer.reset();
    sendBufferLength = sendBufferSent = 0;
}

uint64_t COVSocket::TakeSentBytesCompleteFile()
{
    std::lock_guard lock(sendLock);
    return std::exchange(sentBytesCompleteFile, 0);
}

uint64_t COVSocket::TakeSentBytesPartFile()
{
    std::lock_guard lock(sendLock);
    return std::exchange(sentBytesPartFile, 0);
}

uint32_t COVSocket::TakeSentPayload()
{
    std::lock_guard lock(sendLock);
    return std::exchange(payloadSentSinceLastCall, 0);
}

QString COVSocket::GetFullErrorMessage(int errorCode) const
{
    QString text = lastProxyError;
    // A proxy error ends the connection as "aborted": the proxy's reason says everything.
    if (!text.isEmpty() && errorCode == WSAECONNABORTED)
        return text;
    if (errorCode != 0)
    {
        if (!text.isEmpty())
            text += QLatin1String(": ");
        text += GetSystemErrorMessage(errorCode, true);
    }
    return text;
}

bool COVSocket::Connect(const QByteArray& host, uint16_t port)
{
    PrepareProxyLayer();
    return CEncryptedStreamSocket::Connect(host, port);
}

bool COVSocket::Connect(const sockaddr* address, socklen_t length)
{
    PrepareProxyLayer();
    return CEncryptedStreamSocket::Connect(address, length);
}

void COVSocket::PrepareProxyLayer()
{
    proxyConnectFailed = false;
    const int type = int(CPreferenceStore::GetInt(EPref::ProxyType));
    if (!CPreferenceStore::GetBool(EPref::ProxyEnableProxy) || type == CAsyncProxySocketLayer::PROXYTYPE_NOPROXY)
        return;
    Close();
    RemoveAllLayers();
    proxyLayer = std::make_unique<CAsyncProxySocketLayer>();
    const QByteArray host = CPreferenceStore::GetText(EPref::ProxyName).toLatin1();
    const auto port = uint16_t(CPreferenceStore::GetInt(EPref::ProxyPort));
    if (type >= CAsyncProxySocketLayer::PROXYTYPE_SOCKS5 && type <= CAsyncProxySocketLayer::PROXYTYPE_HTTP11 &&
        CPreferenceStore::GetBool(EPref::ProxyEnablePassword))
        proxyLayer->SetProxy(type, host, port, CPreferenceStore::GetText(EPref::ProxyUser).toLatin1(),
                             CPreferenceStore::GetText(EPref::ProxyPassword).toLatin1());
    else if (type <= CAsyncProxySocketLayer::PROXYTYPE_HTTP11)
        proxyLayer->SetProxy(type, host, port);
    AddLayer(proxyLayer.get());
    if (Create(0, SOCK_STREAM, FD_ALL_EVENTS, CPreferenceStore::GetBindAddrA()))
        AsyncSelect(FD_ALL_EVENTS);
}

void COVSocket::RemoveAllLayers()
{
    CEncryptedStreamSocket::RemoveAllLayers();
    proxyLayer.reset();
}

int COVSocket::OnLayerCallback(const CAsyncSocketExLayer* layer, int type, int code, intptr_t /*param*/,
                               const char* text)
{
    if (!proxyLayer || layer != proxyLayer.get() || type != LAYERCALLBACK_LAYERSPECIFIC)
        return 1;
    if (code == CAsyncProxySocketLayer::PROXYERROR_NOCONN)
        proxyConnectFailed = true;
    if (code == CAsyncProxySocketLayer::PROXYERROR_NOCONN || code == CAsyncProxySocketLayer::PROXYERROR_REQUESTFAILED)
    {
        if (CPreferenceStore::GetBool(EPref::Verbose))
        {
            lastProxyError = CAsyncProxySocketLayer::GetErrorText(code);
            if (text && *text)
                lastProxyError += QLatin1String(" - ") + QString::fromLatin1(text);
        }
        return 1;
    }
    lastProxyError = CAsyncProxySocketLayer::GetErrorText(code);
    WriteLogWarning("Proxy-Error: %s", lastProxyError);
    return 1;
}

int COVSocket::Receive(void* buffer, int length, int flags)
{
    const int result = CEncryptedStreamSocket::Receive(buffer, length, flags);
    if (result == SOCKET_ERROR)
        return SOCKET_ERROR;
    if (result == 0 && GetObfuscationBytesReceived() == 0 && GetSocketHandle() != INVALID_SOCKET)
        AsyncSelect(FD_WRITE | FD_CLOSE); // the stream has ended: no more reads
    return result;
}

void COVSocket::OnClose(int /*errorCode*/)
{
    LeaveThrottler();
    RemoveAllLayers();
    ClearQueues();
}

void COVSocket::OnSend(int errorCode)
{
    if (errorCode != 0)
        return OnError(errorCode);
    CEncryptedStreamSocket::OnSend(0);
    std::lock_guard lock(sendLock);
    const bool wasBusy = busy.exchange(false);
    if (state == SS_Disconnected)
        return;
    state = SS_Connected;
    if (HasControlData())
        QueueWaitingControl();
    else if (wasBusy && Throttler())
        Throttler()->WakeUp();
}

void COVSocket::OnReceive(int errorCode)
{
    if (errorCode != 0)
        return OnError(errorCode);
    if (state == SS_Disconnected)
        return;
    state = SS_Connected;
    CDownloadBucket* const bucket = downloadBucket && downloadBucket->IsLimited() ? downloadBucket.get() : nullptr;
    if (bucket && bucket->GetAvailable() == 0)
    {
        pendingOnReceive = true;
        bucket->Wait(*this);
        return;
    }
    if (downloadLimitEnabled && downloadLimit == 0)
    {
        pendingOnReceive = true;
        return;
    }

    uint8_t* const buffer = ReceiveBuffer();
    uint32_t want = MAX_PACKET_SIZE - pendingHeaderSize;
    if (downloadLimitEnabled)
        want = std::min(want, downloadLimit);
    if (bucket)
        want = uint32_t(std::min<uint64_t>(want, bucket->GetAvailable()));
    const int count = Receive(buffer + pendingHeaderSize, int(want));
    if (count == SOCKET_ERROR || state == SS_Disconnected)
        return;
    {
        // The handshake may have ended with these bytes: control data held back for it goes now.
        std::lock_guard lock(sendLock);
        if (controlWaitsForSocket && IsReadyForPayload())
            QueueWaitingControl();
    }
    if (downloadLimitEnabled)
        downloadLimit -= std::min(downloadLimit, GetObfuscationBytesReceived());
    pendingOnReceive = IsFullReceive();
    if (bucket)
    {
        bucket->Take(GetObfuscationBytesReceived());
        // More may wait than the bucket held: the rest is read at the next refill.
        if (pendingOnReceive && bucket->GetAvailable() == 0)
            bucket->Wait(*this);
    }
    if (count == 0)
        return;

    ProcessReceivedData(buffer, uint32_t(count));
}

void COVSocket::ProcessReceivedData(uint8_t* buffer, uint32_t count)
{
    std::memcpy(buffer, pendingHeader, pendingHeaderSize);
    const uint32_t length = count + pendingHeaderSize;
    pendingHeaderSize = 0;
    if (TakesRawBytes())
        return RawBytesReceived(buffer, length);

    const uint8_t* position = buffer;
    const uint8_t* const end = buffer + length;
    for (;;)
    {
        const auto remaining = uint32_t(end - position);
        if (remaining == 0 || (!pendingPacket && remaining < Packet::TCP_HEADER_SIZE))
        {
            if (!pendingPacket)
            {
                std::memcpy(pendingHeader, position, remaining);
                pendingHeaderSize = remaining;
            }
            return;
        }
        if (!pendingPacket)
        {
            const uint8_t protocol = position[0];
            if (!IsKnownProtocol(protocol))
                return OnError(ERR_WRONGHEADER);
            // The length counts the opcode: a length of 0 wraps to a size no packet may have.
            const uint32_t size = LoadLittleEndian<uint32_t>(position + 1) - 1;
            if (size > MAX_PACKET_SIZE)
                return OnError(ERR_TOOBIG);
            pendingPacket = std::make_unique<Packet>(position[5], size, protocol);
            pendingPacketReceived = 0;
            position += Packet::TCP_HEADER_SIZE;
        }
        const uint32_t take = std::min(pendingPacket->GetSize() - pendingPacketReceived, uint32_t(end - position));
        if (take > 0)
            std::memcpy(pendingPacket->GetPayload() + pendingPacketReceived, position, take);
        position += take;
        pendingPacketReceived += take;
        if (pendingPacketReceived < pendingPacket->GetSize())
            continue;
        const std::unique_ptr<Packet> complete = std::move(pendingPacket);
        pendingPacketReceived = 0;
        // A handler that ends the connection, or stops reading it, leaves the rest of the read unread.
        if (!PacketReceived(complete.get()) || state == SS_Disconnected || IsReadShutDown())
            return;
    }
}
