#pragma once

#include "peers/client/UpDownClient.h"

#include <QByteArray>
#include <QString>

// A download source that is a plain web server: it asks over HTTP/1.0 for one gap-free run of the blocks the
// download hands out, checks the status line and the range of the answer, follows at most two redirections and
// stores the body like block data from a peer.
class CUrlClient final : public CUpDownClient
{
public:
    static constexpr int32_t MAX_REDIRECTIONS = 2;
    // The blocks asked for at once.
    static constexpr uint16_t BLOCKS_PER_REQUEST = 52;

    CUrlClient();
    ~CUrlClient() override;

    // Takes a plain http URL with a path and without user name or password; ip (network order) 0 names the server
    // by the URL's host. False refuses the URL.
    bool SetSourceUrl(const QString& url, uint32_t ip);
    const QByteArray& GetHostName() const { return hostName; }
    const QByteArray& GetRequestUrl() const { return requestUrl; }
    uint64_t GetRangeStart() const { return rangeStart; }
    uint64_t GetRangeEnd() const { return rangeEnd; }

    bool IsEd2kClient() const override { return false; }
    bool Disconnected(const QString& reason, bool fromSocket = false) override;
    void Connect() override;
    void OnSocketConnected(int errorCode) override;
    void SendHelloPacket() override {}
    void SendFileRequest() override {}
    void SendBlockRequests() override {}
    void SetRequestedFile(CPartFile* file) override;
    void CancelTransfer(std::unique_ptr<Packet> packet = nullptr) override;
    bool SendHttpBlockRequests() override;
    bool HandleDownloadResponse(const QList<QByteArray>& headerLines) override;
    CClientReqSocket* CreateConnectionSocket(CListenSocket& owner) override;

private:
    QByteArray hostName;
    int32_t redirectCount = 0;
};
