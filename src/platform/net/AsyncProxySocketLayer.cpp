/*
 * Carries out a proxy handshake inside a socket's layer chain. Connect stores the target and
 * connects to the proxy, OnConnect sends the first request of the chosen type, and OnReceive moves
 * on by `state` until Succeed or Fail reports the connect to the layers above. Requests wait in
 * `pendingSend`, which OnSend drains, while partial answers gather in `received`. SetProxy has to
 * come before Connect, and user data passes only in the Connected state.
 */
#include "platform/net/AsyncProxySocketLayer.h"

#include "core/text/Printf.h"
#include "platform/net/HostLookup.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QObject>

#include <arpa/inet.h>

namespace
{
// Longest answer head of an HTTP proxy that is waited for.
constexpr int MAX_HTTP_ANSWER = 4096;

// Accepts dotted IPv4 text only, so a host name gives false and leaves `address` as it was. The
// result stays in network byte order, ready to be copied into a request.
bool IsIPv4Text(const QByteArray& host, uint32_t& address)
{
    in_addr parsed{};
    if (inet_pton(AF_INET, host.constData(), &parsed) != 1)
        return false;
    address = parsed.s_addr;
    return true;
}

// Writes the high byte first, as the SOCKS requests need it: port 8080 (0x1F90) becomes 0x1F,
// 0x90.
void AppendPort(QByteArray& out, uint16_t port)
{
    out.append(char(port >> 8));
    out.append(char(port & 0xFF));
}
} // namespace

CAsyncProxySocketLayer::CAsyncProxySocketLayer() : lookupContext(std::make_unique<QObject>()) {}

CAsyncProxySocketLayer::~CAsyncProxySocketLayer() = default;

void CAsyncProxySocketLayer::SetProxy(int type, const QByteArray& host, uint16_t port)
{
    proxyType = type;
    proxyHost = host;
    proxyPort = port;
    // Old credentials are dropped here, so a login never carries over to a newly set proxy. The
    // overload with credentials calls this first and fills them in afterwards.
    proxyUser.clear();
    proxyPassword.clear();
    useAuth = false;
}

void CAsyncProxySocketLayer::SetProxy(int type, const QByteArray& host, uint16_t port, const QByteArray& user,
                                      const QByteArray& password)
{
    SetProxy(type, host, port);
    if (type == PROXYTYPE_SOCKS4 || type == PROXYTYPE_SOCKS4A)
        return;
    proxyUser = user;
    proxyPassword = password;
    useAuth = true;
}

QString CAsyncProxySocketLayer::GetErrorText(int code)
{
    switch (code)
    {
    case PROXYERROR_NOERROR:
        return QStringLiteral("No proxy error");
    case PROXYERROR_NOCONN:
        return QStringLiteral("Proxy connection failed");
    case PROXYERROR_REQUESTFAILED:
        return QStringLiteral("Proxy request failed");
    case PROXYERROR_AUTHREQUIRED:
    case PROXYERROR_AUTHNOLOGON:
        return QStringLiteral("Proxy authentication required");
    case PROXYERROR_AUTHTYPEUNKNOWN:
        return QStringLiteral("Proxy authentication not supported");
    case PROXYERROR_AUTHFAILED:
        return QStringLiteral("Proxy authentication failed");
    case PROXYERROR_CANTRESOLVEHOST:
        return QStringLiteral("Proxy hostname not resolved");
    case PROXYSTATUS_LISTENSOCKETCREATED:
        return QStringLiteral("Proxy listen socket created");
    default:
        return FormatPrintf("Proxy-Error: %u", unsigned(code));
    }
}

bool CAsyncProxySocketLayer::Connect(const QByteArray& host, uint16_t port)
{
    // The range test relies on the types being numbered without gaps: 1 to 5 are usable, and
    // PROXYTYPE_NOPROXY (0) falls outside. StartRequest depends on it, since its default branch
    // takes whatever is left as HTTP.
    if (proxyType < PROXYTYPE_SOCKS4 || proxyType > PROXYTYPE_HTTP11 || proxyHost.isEmpty())
    {
        // A layer without a usable proxy cannot reach anything; it must not connect around the proxy.
        WSASetLastError(WSAEINVAL);
        return false;
    }
    // SOCKS5 sends the length of a name in one byte, so 255 is the longest it can carry.
    if (host.isEmpty() || host.size() > 255)
    {
        WSASetLastError(WSAEINVAL);
        return false;
    }
    targetHost = host;
    targetPort = port;
    received.clear();
    pendingSend.clear();
    // Set before the connect starts, because OnConnect takes the event as the proxy's only in this
    // state; otherwise it would pass it up as if the target had been reached.
    state = EState::Connecting;
    if (ConnectNext(proxyHost, proxyPort))
        return true;
    // WSAEWOULDBLOCK is the normal outcome: the connect is under way and OnConnect will end it.
    // With another error the attempt is over and the layer goes back to Idle.
    if (WSAGetLastError() != WSAEWOULDBLOCK)
        state = EState::Idle;
    return false;
}

bool CAsyncProxySocketLayer::Connect(const sockaddr* address, socklen_t length)
{
    if (length < socklen_t(sizeof(sockaddr_in)) || address->sa_family != AF_INET)
    {
        WSASetLastError(WSAEAFNOSUPPORT);
        return false;
    }
    const auto* target = reinterpret_cast<const sockaddr_in*>(address);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &target->sin_addr, text, sizeof text);
    // The address travels on as text, so both overloads share one path; IsIPv4Text turns it back
    // into an address when the request is built.
    return Connect(QByteArray(text), ntohs(target->sin_port));
}

int CAsyncProxySocketLayer::Send(const void* buffer, int length, int flags)
{
    if (state != EState::Connected)
    {
        // The layer above hears OnSend once the proxy has agreed.
        WSASetLastError(state == EState::Failed || state == EState::Idle ? WSAENOTCONN : WSAEWOULDBLOCK);
        return SOCKET_ERROR;
    }
    return SendNext(buffer, length, flags);
}

int CAsyncProxySocketLayer::Receive(void* buffer, int length, int flags)
{
    // Bytes of the handshake must not reach the layers above, so they are told to wait until the
    // proxy has agreed. In Idle and Failed there is nothing to wait for, hence WSAENOTCONN.
    if (state != EState::Connected)
    {
        WSASetLastError(state == EState::Failed || state == EState::Idle ? WSAENOTCONN : WSAEWOULDBLOCK);
        return SOCKET_ERROR;
    }
    return ReceiveNext(buffer, length, flags);
}

void CAsyncProxySocketLayer::Close()
{
    // Replacing the context drops a look-up that is still running, whose answer would otherwise
    // send a request for a closed connection.
    lookupContext = std::make_unique<QObject>();
    state = EState::Idle;
    received.clear();
    pendingSend.clear();
}

void CAsyncProxySocketLayer::OnConnect(int error)
{
    if (state != EState::Connecting)
        return TriggerEvent(FD_CONNECT, error);
    if (error != 0)
        return Fail(PROXYERROR_NOCONN, error);
    StartRequest();
}

void CAsyncProxySocketLayer::StartRequest()
{
    uint32_t address = 0;
    switch (proxyType)
    {
    case PROXYTYPE_SOCKS4:
        if (IsIPv4Text(targetHost, address))
            return SendSocks4Request(address);
        // This protocol carries only an address: the name is looked up here.
        state = EState::Resolving;
        LookUpHost(QString::fromLatin1(targetHost), *lookupContext,
                   [this](const QHostInfo& info)
                   {
                       // The first IPv4 address is used and IPv6 ones are passed over, since a
                       // SOCKS4 request has room for four bytes. toIPv4Address gives host byte
                       // order while SendSocks4Request takes network order, hence htonl.
                       for (const QHostAddress& found : info.addresses())
                           if (found.protocol() == QAbstractSocket::IPv4Protocol)
                               return SendSocks4Request(htonl(found.toIPv4Address()));
                       Fail(PROXYERROR_CANTRESOLVEHOST, 0);
                   });
        return;
    case PROXYTYPE_SOCKS4A:
        // 0.0.0.1 asks the proxy to look the name up that follows the user id.
        return SendSocks4Request(IsIPv4Text(targetHost, address) ? address : htonl(1));
    case PROXYTYPE_SOCKS5:
    {
        state = EState::Greeting;
        const bool withPassword = useAuth && !proxyUser.isEmpty();
        // Offers method 0 (no login) and, with a user name, also method 2 (name and password). The
        // explicit lengths are needed because the zero byte would end a plain C string.
        Queue(withPassword ? QByteArray("\x05\x02\x00\x02", 4) : QByteArray("\x05\x01\x00", 3));
        return;
    }
    default:
    {
        // Both HTTP types come here and differ only in the version on the request line. A target
        // "example.org" with port 443 is asked for as "example.org:443".
        state = EState::HttpAnswer;
        const QByteArray target = targetHost + ':' + QByteArray::number(targetPort);
        QByteArray request = "CONNECT " + target + (proxyType == PROXYTYPE_HTTP11 ? " HTTP/1.1\r\n" : " HTTP/1.0\r\n");
        request += "Host: " + target + "\r\n";
        if (useAuth && !proxyUser.isEmpty())
            request += "Proxy-Authorization: Basic " + (proxyUser + ':' + proxyPassword).toBase64() + "\r\n";
        request += "\r\n";
        Queue(request);
        return;
    }
    }
}

void CAsyncProxySocketLayer::SendSocks4Request(uint32_t targetIP)
{
    state = EState::Requesting;
    QByteArray request("\x04\x01", 2);
    AppendPort(request, targetPort);
    request.append(reinterpret_cast<const char*>(&targetIP), 4);
    request.append('\0'); // empty user id
    if (ntohl(targetIP) == 1)
        request.append(targetHost).append('\0');
    Queue(request);
}

void CAsyncProxySocketLayer::SendSocks5Request()
{
    state = EState::Requesting;
    QByteArray request("\x05\x01\x00", 3);
    uint32_t address = 0;
    // An address goes as kind 1 with four bytes; anything else goes as kind 3, a length byte and
    // the name, which leaves the look-up to the proxy.
    if (IsIPv4Text(targetHost, address))
    {
        request.append('\x01');
        request.append(reinterpret_cast<const char*>(&address), 4);
    }
    else
    {
        request.append('\x03');
        request.append(char(targetHost.size()));
        request.append(targetHost);
    }
    AppendPort(request, targetPort);
    Queue(request);
}

// Starts a new step: what is left of the last answer is dropped, so the next one is parsed from
// byte 0. Callers set `state` before this call, because a failing send moves it to Failed at once
// and a later assignment would hide that.
void CAsyncProxySocketLayer::Queue(const QByteArray& bytes)
{
    received.clear();
    pendingSend += bytes;
    FlushQueued();
}

void CAsyncProxySocketLayer::FlushQueued()
{
    // A send may take only part of the bytes; the rest stays at the front of `pendingSend` for the
    // next round or the next OnSend. Fail empties the queue, so nothing is sent after an error.
    while (!pendingSend.isEmpty())
    {
        const int sent = SendNext(pendingSend.constData(), int(pendingSend.size()));
        if (sent == SOCKET_ERROR)
        {
            if (WSAGetLastError() != WSAEWOULDBLOCK)
                Fail(PROXYERROR_REQUESTFAILED, WSAGetLastError());
            return; // OnSend brings the rest
        }
        pendingSend.remove(0, sent);
    }
}

void CAsyncProxySocketLayer::OnSend(int error)
{
    // Until the proxy has agreed, a writable socket only serves the queued request, and the layers
    // above hear nothing of it.
    if (state == EState::Connected)
        return TriggerEvent(FD_WRITE, error);
    if (error == 0)
        FlushQueued();
}

bool CAsyncProxySocketLayer::ReadExactly(int want)
{
    while (received.size() < want)
    {
        char buffer[512];
        // Never asks for more than is missing, as bytes after the answer already belong to the
        // target's stream. If 3 of 8 bytes have come, they stay in `received` and the next call
        // asks for 5.
        const int count = ReceiveNext(buffer, std::min<int>(int(sizeof buffer), want - int(received.size())));
        if (count == 0)
        {
            Fail(PROXYERROR_REQUESTFAILED, WSAECONNRESET, "connection closed by the proxy");
            return false;
        }
        if (count == SOCKET_ERROR)
        {
            if (WSAGetLastError() != WSAEWOULDBLOCK)
                Fail(PROXYERROR_REQUESTFAILED, WSAGetLastError());
            return false;
        }
        received.append(buffer, count);
    }
    return true;
}

void CAsyncProxySocketLayer::OnReceive(int error)
{
    switch (state.load())
    {
    case EState::Connected:
        return TriggerEvent(FD_READ, error);
    case EState::Greeting:
    case EState::Authenticating:
        return OnSocks5Answer();
    case EState::Requesting:
        return proxyType == PROXYTYPE_SOCKS5 ? OnSocks5Answer() : OnSocks4Answer();
    case EState::HttpAnswer:
        return OnHttpAnswer();
    // No answer is awaited in the remaining states, so nothing is read or passed up.
    default:
        return;
    }
}

void CAsyncProxySocketLayer::OnSocks4Answer()
{
    // The whole answer of 8 bytes is taken although only the second counts; bytes left behind
    // would reach the layers above as data from the target.
    if (!ReadExactly(8))
        return;
    const auto code = uint8_t(received[1]);
    if (code != 0x5A)
        return Fail(PROXYERROR_REQUESTFAILED, 0, FormatPrintf("SOCKS4 reply 0x%02x", unsigned(code)).toLatin1());
    Succeed();
}

void CAsyncProxySocketLayer::OnSocks5Answer()
{
    if (state == EState::Greeting)
    {
        if (!ReadExactly(2))
            return;
        const auto method = uint8_t(received[1]);
        if (received[0] != 5)
            return Fail(PROXYERROR_REQUESTFAILED, 0, "not a SOCKS5 answer");
        // The proxy may choose to go without a login even when one was offered.
        if (method == 0x00)
            return SendSocks5Request();
        if (method == 0x02 && useAuth && !proxyUser.isEmpty())
        {
            state = EState::Authenticating;
            QByteArray login("\x01", 1);
            // Each length is a single byte, so name and password are cut to 255 bytes, and length
            // and content are cut alike.
            login.append(char(std::min<qsizetype>(proxyUser.size(), 255))).append(proxyUser.left(255));
            login.append(char(std::min<qsizetype>(proxyPassword.size(), 255))).append(proxyPassword.left(255));
            Queue(login);
            return;
        }
        // 0xFF means that the proxy takes none of the offered methods. Without a login on offer
        // this is reported as a login being required, otherwise as an unsupported kind of login.
        if (method == 0xFF && !(useAuth && !proxyUser.isEmpty()))
            return Fail(PROXYERROR_AUTHREQUIRED, 0);
        return Fail(PROXYERROR_AUTHTYPEUNKNOWN, 0);
    }
    if (state == EState::Authenticating)
    {
        if (!ReadExactly(2))
            return;
        if (received[1] != 0)
            return Fail(PROXYERROR_AUTHFAILED, 0);
        return SendSocks5Request();
    }
    // The answer's length depends on the address kind in its fourth byte.
    if (!ReadExactly(5))
        return;
    const auto reply = uint8_t(received[1]);
    if (received[0] != 5 || reply != 0)
        return Fail(PROXYERROR_REQUESTFAILED, 0, FormatPrintf("SOCKS5 reply 0x%02x", unsigned(reply)).toLatin1());
    int addressLength = 0;
    switch (uint8_t(received[3]))
    {
    case 0x01:
        addressLength = 4;
        break;
    case 0x03:
        // The fifth byte is the length of the name, which is why five bytes are read before the
        // total is known.
        addressLength = 1 + uint8_t(received[4]);
        break;
    case 0x04:
        addressLength = 16;
        break;
    default:
        return Fail(PROXYERROR_REQUESTFAILED, 0, "unknown address type in the SOCKS5 answer");
    }
    // Counts the four leading bytes, the address and the two of the port: 10 for IPv4, 18 for a
    // name of 11 bytes. `received` keeps what has come, so when more is needed the next call
    // passes the earlier checks again and goes on here.
    if (!ReadExactly(4 + addressLength + 2))
        return;
    Succeed();
}

void CAsyncProxySocketLayer::OnHttpAnswer()
{
    // Only the answer's head is taken from the stream; what follows belongs to the layers above.
    char buffer[MAX_HTTP_ANSWER];
    // The head's length is unknown in advance, so the data is looked at first and then only the
    // part up to the blank line is taken.
    const int peeked = ReceiveNext(buffer, int(sizeof buffer), MSG_PEEK);
    if (peeked == 0)
        return Fail(PROXYERROR_REQUESTFAILED, WSAECONNRESET, "connection closed by the proxy");
    if (peeked == SOCKET_ERROR)
    {
        if (WSAGetLastError() != WSAEWOULDBLOCK)
            Fail(PROXYERROR_REQUESTFAILED, WSAGetLastError());
        return;
    }
    // Earlier bytes are joined in front, so a blank line split between two reads is still found.
    // With 100 bytes in `received` and the blank line at 120, `take` is 120 + 4 - 100 = 24.
    const QByteArray head = received + QByteArray(buffer, peeked);
    const qsizetype end = head.indexOf("\r\n\r\n");
    const int take = end < 0 ? peeked : int(end + 4 - received.size());
    if (ReceiveNext(buffer, take) != take)
        return Fail(PROXYERROR_REQUESTFAILED, WSAGetLastError());
    received.append(buffer, take);
    if (end < 0)
    {
        if (received.size() >= MAX_HTTP_ANSWER)
            return Fail(PROXYERROR_REQUESTFAILED, 0, "answer too long");
        return;
    }
    const QByteArray statusLine = received.left(received.indexOf("\r\n"));
    const QList<QByteArray> parts = statusLine.split(' ');
    // "HTTP/1.1 200 OK" gives 200. A line that does not start with "HTTP/" or has no number in
    // second place gives 0 and ends as a failed request below.
    const int status = parts.size() >= 2 && statusLine.startsWith("HTTP/") ? parts[1].toInt() : 0;
    // 407 is the proxy's own refusal; some proxies answer a login they do not accept with 401.
    if (status == 407 || status == 401)
        return Fail(useAuth && !proxyUser.isEmpty() ? PROXYERROR_AUTHFAILED : PROXYERROR_AUTHREQUIRED, 0,
                    statusLine.left(200));
    if (status < 200 || status > 299)
        return Fail(PROXYERROR_REQUESTFAILED, 0, statusLine.left(200));
    Succeed();
}

void CAsyncProxySocketLayer::Fail(int code, int error, const QByteArray& detail)
{
    // The state changes before anyone is told, so a Send or Receive from a handler gets
    // WSAENOTCONN. The layer code goes out before the failed connect, so the reason is known by
    // the time OnConnect arrives.
    state = EState::Failed;
    pendingSend.clear();
    received.clear();
    DoLayerCallback(LAYERCALLBACK_LAYERSPECIFIC, code, error, detail.isEmpty() ? nullptr : detail.constData());
    // Above this layer the connect simply failed: with the socket's reason when the proxy was not reached.
    TriggerEvent(FD_CONNECT, code == PROXYERROR_NOCONN && error != 0 ? error : WSAECONNABORTED);
}

void CAsyncProxySocketLayer::Succeed()
{
    received.clear();
    // Must come before the events: a handler that sends from OnConnect would otherwise be told to
    // wait. FD_WRITE then serves callers whose earlier Send was put off with WSAEWOULDBLOCK.
    state = EState::Connected;
    TriggerEvent(FD_CONNECT, 0);
    TriggerEvent(FD_WRITE, 0);
}

void CAsyncProxySocketLayer::OnClose(int error)
{
    if (state == EState::Connected)
        return TriggerEvent(FD_CLOSE, error);
    if (state == EState::Failed || state == EState::Idle)
        return;
    // The layers above have not seen a connection yet, so a close during the handshake reaches
    // them as a failed connect and not as FD_CLOSE.
    Fail(PROXYERROR_REQUESTFAILED, error != 0 ? error : WSAECONNRESET, "connection closed by the proxy");
}
