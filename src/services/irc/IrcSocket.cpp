/*
 * Carries the bytes of the IRC connection between the socket notifications and the client.
 * Outgoing lines are encoded, counted as overhead and appended to pendingSend, which SendString
 * and the write notification both drain through FlushPending; received chunks go straight to the
 * client's parser. Create has to come before Connect, since it puts the proxy layer in place. A
 * failed connect, a close and an overfull queue end in the client's Disconnect, while an error
 * reported with a read or write notification is merely logged in verbose mode.
 */
#include "services/irc/IrcSocket.h"

#include "core/log/Log.h"
#include "core/settings/PreferenceStore.h"
#include "core/stats/Statistics.h"
#include "core/text/ErrorText.h"
#include "platform/CodePage.h"
#include "platform/net/AsyncProxySocketLayer.h"
#include "services/irc/IrcMain.h"

CIrcSocket::CIrcSocket(CIrcMain& owner) : ircMain(owner) {}

CIrcSocket::~CIrcSocket()
{
    // Members are destroyed before the base class, so the layer must be unlinked here, while
    // proxyLayer still exists.
    RemoveAllLayers();
}

bool CIrcSocket::Create()
{
    const int type = int(CPreferenceStore::GetInt(EPref::ProxyType));
    // The switch and the type must both ask for a proxy; otherwise proxyLayer stays null and the
    // connection is direct.
    if (CPreferenceStore::GetBool(EPref::ProxyEnableProxy) && type != CAsyncProxySocketLayer::PROXYTYPE_NOPROXY)
    {
        proxyLayer = std::make_unique<CAsyncProxySocketLayer>();
        const QByteArray host = CPreferenceStore::GetText(EPref::ProxyName).toLatin1();
        const auto port = uint16_t(CPreferenceStore::GetInt(EPref::ProxyPort));
        // The comparison relies on the order of the PROXYTYPE constants: types below SOCKS5 get no
        // user name or password, even when the password setting is on.
        if (type >= CAsyncProxySocketLayer::PROXYTYPE_SOCKS5 && CPreferenceStore::GetBool(EPref::ProxyEnablePassword))
            proxyLayer->SetProxy(type, host, port, CPreferenceStore::GetText(EPref::ProxyUser).toLatin1(),
                                 CPreferenceStore::GetText(EPref::ProxyPassword).toLatin1());
        else
            proxyLayer->SetProxy(type, host, port);
        AddLayer(proxyLayer.get());
    }
    return CAsyncSocketEx::Create(0, SOCK_STREAM, FD_ALL_EVENTS);
}

// With "host:6668x" the result is host and 6668; "host:", "host:0" and "host:70000" all give the
// default 6667.
std::pair<QString, uint16_t> CIrcSocket::SplitServer(const QString& server)
{
    const qsizetype colon = server.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return {server, DEFAULT_PORT};
    // Leading digits only, as the C run time reads a number; nothing usable is the default port.
    const QString digits = server.mid(colon + 1);
    qsizetype end = 0;
    // Six digits cannot overflow an int, yet are enough to recognise a port that is too large:
    // "100000" is read whole and rejected, where a limit of five would turn it into 10000.
    while (end < digits.size() && digits[end].isDigit() && end < 6)
        ++end;
    const int port = digits.left(end).toInt();
    return {server.left(colon), port > 0 && port <= 0xFFFF ? uint16_t(port) : DEFAULT_PORT};
}

bool CIrcSocket::Connect()
{
    const auto [host, port] = SplitServer(CPreferenceStore::GetText(EPref::DefaultIRCServerNew));
    return CAsyncSocketEx::Connect(CCodePage::FromWide(host), port);
}

// The result is the encoded length with its CRLF, even when the line still waits or was dropped,
// so it is no proof of delivery. The overhead is counted once here, not again when a waiting rest
// is sent.
int CIrcSocket::SendString(const QString& line)
{
    const QByteArray bytes = CCodePage::FromWide(line) + "\r\n";
    theStats.AddUpOverheadOther(uint32_t(bytes.size()));
    // Earlier lines that still wait go first; what the kernel does not take now goes on the write notification.
    pendingSend += bytes;
    FlushPending();
    if (pendingSend.size() > MAX_PENDING_BYTES)
    {
        // Dropping lines would leave the server with a conversation it never had; the connection ends instead.
        WriteLogErrorFlags(LogFlagStatusBar,
                           QStringLiteral("IRC socket: Failed to send - the server has not read %1 bytes of our lines")
                               .arg(pendingSend.size()));
        // Disconnect may retire this socket, so what follows uses the local bytes and no member.
        ircMain.Disconnect(false);
    }
    return int(bytes.size());
}

void CIrcSocket::FlushPending()
{
    while (!pendingSend.isEmpty())
    {
        const int sent = Send(pendingSend.constData(), int(pendingSend.size()));
        if (sent <= 0)
        {
            // A socket that fails for good takes nothing more; the close notification follows.
            if (sent == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK)
                pendingSend.clear();
            return;
        }
        // A partial send keeps the rest in order: of 300 waiting bytes with 200 taken, the last
        // 100 move to the front for the next round.
        pendingSend.remove(0, sent);
    }
}

void CIrcSocket::RemoveAllLayers()
{
    // The base class was given the raw pointer in Create, so it has to let go of the layer before
    // the layer is freed.
    CAsyncSocketEx::RemoveAllLayers();
    proxyLayer.reset();
}

void CIrcSocket::OnConnect(int error)
{
    if (error != 0)
    {
        WriteLogErrorFlags(LogFlagStatusBar,
                           QStringLiteral("IRC socket: Failed to connect - %1").arg(GetSystemErrorMessage(error)));
        ircMain.Disconnect(false);
        return;
    }
    ircMain.SetConnectStatus();
    ircMain.SendLogin();
}

void CIrcSocket::OnReceive(int error)
{
    if (error != 0)
    {
        if (CPreferenceStore::GetVerbose())
            WriteDebugLog(QStringLiteral("IRC socket: Failed to read - %1").arg(GetSystemErrorMessage(error)));
        return;
    }
    // The extra byte leaves room for the terminator after a full chunk of 1023 bytes.
    char buffer[RECEIVE_CHUNK + 1];
    for (;;)
    {
        const int count = Receive(buffer, RECEIVE_CHUNK);
        // Would-block is the normal end when the waiting data was an exact multiple of the chunk
        // size: after 2046 bytes in two full chunks, the third call finds nothing.
        if (count < 0)
        {
            if (WSAGetLastError() != WSAEWOULDBLOCK && CPreferenceStore::GetVerbose())
                WriteDebugLog(
                    QStringLiteral("IRC socket: Failed to read - %1").arg(GetSystemErrorMessage(WSAGetLastError())));
            return;
        }
        if (count > 0)
        {
            buffer[count] = '\0';
            theStats.AddDownOverheadOther(uint32_t(count));
            // The line parser reads the chunk as a zero-terminated text.
            ircMain.PreParseMessage(QByteArray(buffer));
        }
        // The client may have dropped this connection while it parsed; this socket then only waits to be freed.
        if (count < RECEIVE_CHUNK || GetSocketHandle() == INVALID_SOCKET)
            return;
    }
}

void CIrcSocket::OnSend(int error)
{
    if (error != 0)
    {
        if (CPreferenceStore::GetVerbose())
            WriteDebugLog(QStringLiteral("IRC socket: Failed to send - %1").arg(GetSystemErrorMessage(error)));
        return;
    }
    // The write notification also comes when nothing waits; the loop then ends at once.
    FlushPending();
}

void CIrcSocket::OnClose(int error)
{
    if (error != 0 && CPreferenceStore::GetVerbose())
        WriteDebugLog(QStringLiteral("IRC socket: Failed to close - %1").arg(GetSystemErrorMessage(error)));
    ircMain.Disconnect(false);
}

// The text and the error number are added for two codes only. With the text "refused" and error
// number 0, the message gains " - refused" and nothing more.
QString CIrcSocket::ProxyReportText(int code, intptr_t errorNumber, const char* text)
{
    QString message = CAsyncProxySocketLayer::GetErrorText(code);
    if (code == CAsyncProxySocketLayer::PROXYERROR_NOCONN || code == CAsyncProxySocketLayer::PROXYERROR_REQUESTFAILED)
    {
        if (text && *text)
            message += QLatin1String(" - ") + QString::fromLatin1(text);
        if (errorNumber != 0)
            message += QLatin1String(" - ") + GetSystemErrorMessage(int(errorNumber), true);
    }
    return message;
}

int CIrcSocket::OnLayerCallback(const CAsyncSocketExLayer* layer, int type, int code, intptr_t param, const char* text)
{
    // Without the null check, a null layer would compare equal to an absent proxyLayer.
    if (!proxyLayer || layer != proxyLayer.get() || type != LAYERCALLBACK_LAYERSPECIFIC)
        return 1;
    WriteLogWarningFlags(LogFlagStatusBar, QStringLiteral("IRC socket: %1").arg(ProxyReportText(code, param, text)));
    return 1;
}
