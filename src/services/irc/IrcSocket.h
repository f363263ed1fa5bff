#pragma once

#include "platform/net/AsyncSocketEx.h"

#include <QByteArray>
#include <QString>

#include <memory>

class CAsyncProxySocketLayer;
class CIrcMain;

// The IRC client's TCP connection, through the proxy of the settings when one is set. Whole lines go out; what
// the kernel does not take at once waits for the write notification. Received bytes go to the client as they come.
class CIrcSocket final : public CAsyncSocketEx
{
public:
    static constexpr uint16_t DEFAULT_PORT = 6667;
    static constexpr int RECEIVE_CHUNK = 1023;
    // A server that leaves this much of our lines unread has stopped reading: the connection has failed.
    static constexpr qsizetype MAX_PENDING_BYTES = 1 << 20;

    explicit CIrcSocket(CIrcMain& owner);
    ~CIrcSocket() override;

    bool Create();
    bool Connect();
    int SendString(const QString& line);
    void RemoveAllLayers() override;
    bool HasProxyLayer() const { return proxyLayer != nullptr; }

    // The host and port of a server setting "host[:port]"; a port that is not positive is the default.
    static std::pair<QString, uint16_t> SplitServer(const QString& server);
    static QString ProxyReportText(int code, intptr_t errorNumber, const char* text);

protected:
    void OnClose(int error) override;
    void OnConnect(int error) override;
    void OnReceive(int error) override;
    void OnSend(int error) override;
    int OnLayerCallback(const CAsyncSocketExLayer* layer, int type, int code, intptr_t param,
                        const char* text) override;

private:
    void FlushPending();

    std::unique_ptr<CAsyncProxySocketLayer> proxyLayer;
    CIrcMain& ircMain;
    QByteArray pendingSend;
};
