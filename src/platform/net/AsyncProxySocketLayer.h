#pragma once

#include "platform/net/AsyncSocketExLayer.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

class QObject;

// Connects through a proxy: the socket's connect goes to the proxy, the layer asks it for the real target and
// reports OnConnect to the layers above only once the proxy has agreed; from then on it passes bytes unchanged.
// Its progress and failures reach the socket's OnLayerCallback with kind LAYERCALLBACK_LAYERSPECIFIC, one of the
// codes below, a socket error number (or 0) and a detail text (or null) that never holds the credentials.
class CAsyncProxySocketLayer final : public CAsyncSocketExLayer
{
public:
    // The proxy types as the settings number them.
    enum : int
    {
        PROXYTYPE_NOPROXY = 0,
        PROXYTYPE_SOCKS4 = 1,
        PROXYTYPE_SOCKS4A = 2,
        PROXYTYPE_SOCKS5 = 3,
        PROXYTYPE_HTTP10 = 4,
        PROXYTYPE_HTTP11 = 5,
    };
    enum : int
    {
        PROXYERROR_NOERROR = 0,
        PROXYERROR_NOCONN = 1,
        PROXYERROR_REQUESTFAILED = 2,
        PROXYERROR_AUTHREQUIRED = 3,
        PROXYERROR_AUTHTYPEUNKNOWN = 4,
        PROXYERROR_AUTHFAILED = 5,
        PROXYERROR_AUTHNOLOGON = 6,
        PROXYERROR_CANTRESOLVEHOST = 7,
        PROXYSTATUS_LISTENSOCKETCREATED = 8,
    };

    CAsyncProxySocketLayer();
    ~CAsyncProxySocketLayer() override;

    // Types 1 and 2 take no credentials; a user name given with them is ignored.
    void SetProxy(int type, const QByteArray& host, uint16_t port);
    void SetProxy(int type, const QByteArray& host, uint16_t port, const QByteArray& user, const QByteArray& password);
    int GetProxyType() const { return proxyType; }

    // The status text of a layer code.
    static QString GetErrorText(int code);

protected:
    bool Connect(const QByteArray& host, uint16_t port) override;
    bool Connect(const sockaddr* address, socklen_t length) override;
    int Send(const void* buffer, int length, int flags) override;
    int Receive(void* buffer, int length, int flags) override;
    void Close() override;

    void OnReceive(int error) override;
    void OnSend(int error) override;
    void OnConnect(int error) override;
    void OnClose(int error) override;

private:
    enum class EState
    {
        Idle,
        Connecting,
        Resolving,
        Greeting,
        Authenticating,
        Requesting,
        HttpAnswer,
        Connected,
        Failed,
    };

    void StartRequest();
    void SendSocks4Request(uint32_t targetIP);
    void SendSocks5Request();
    void Queue(const QByteArray& bytes);
    void FlushQueued();
    // Reads until `received` holds `want` bytes; false while more must come (or after a failure).
    bool ReadExactly(int want);
    void OnSocks4Answer();
    void OnSocks5Answer();
    void OnHttpAnswer();
    void Fail(int code, int error, const QByteArray& detail = {});
    void Succeed();

    int proxyType = PROXYTYPE_NOPROXY;
    QByteArray proxyHost;
    uint16_t proxyPort = 0;
    QByteArray proxyUser;
    QByteArray proxyPassword;
    bool useAuth = false;
    QByteArray targetHost;
    uint16_t targetPort = 0;
    // Read by sends on the throttler's thread.
    std::atomic<EState> state = EState::Idle;
    QByteArray pendingSend;
    QByteArray received;
    // Host look-ups for SOCKS 4, which needs the target's address; dropped with the layer.
    std::unique_ptr<QObject> lookupContext;
};
