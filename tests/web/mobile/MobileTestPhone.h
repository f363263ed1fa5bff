#pragma once

#include "TestBytes.h"
#include "TestWait.h"

#include <QByteArray>

#include <cerrno>
#include <cstdint>
#include <optional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A phone on loopback, laid out from the protocol's tables: it sends bodies in HTTP POSTs and reads the answers,
// running the event loop while it waits, since the server it talks to runs on this very thread.
class CTestPhone final
{
public:
    // sourceIp (network byte order): an address of loopback other than 127.0.0.1 to connect from, 0 for any.
    explicit CTestPhone(uint16_t port, uint32_t sourceIp = 0)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (sourceIp != 0)
        {
            sockaddr_in source{};
            source.sin_family = AF_INET;
            source.sin_addr.s_addr = sourceIp;
            if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0)
                return;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~CTestPhone()
    {
        if (fd >= 0)
            ::close(fd);
    }
    CTestPhone(const CTestPhone&) = delete;
    CTestPhone& operator=(const CTestPhone&) = delete;

    static QByteArray Post(const QByteArray& body)
    {
        return "POST / HTTP/1.1\r\nHost: phone\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
               body;
    }
    // A request body: the opcode, the session (little-endian) and the payload.
    static QByteArray Body(uint8_t opcode, uint16_t session, const QByteArray& payload = {})
    {
        return CFixtureBytes().U8(opcode).U16(session).Raw(payload).data;
    }

    bool IsConnected() const { return connected; }
    bool Send(const QByteArray& bytes)
    {
        return ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }

    // The body of the next complete answer (status line, header lines, a body of the announced length); nothing
    // when none arrives within the bound.
    std::optional<QByteArray> ReadAnswer(int boundMs = 10000)
    {
        std::optional<QByteArray> answer;
        WaitUntil(
            [&]
            {
                Pump();
                if (!answer)
                    answer = TakeAnswer();
                return answer.has_value() || ended;
            },
            boundMs);
        if (!answer)
            answer = TakeAnswer();
        return answer;
    }
    // The head of the last answer taken.
    const QByteArray& LastHeader() const { return lastHeader; }
    // Runs the loop for the time and tells whether any byte arrived meanwhile.
    bool ReceivesNothingFor(int milliseconds)
    {
        RunEventsFor(milliseconds);
        Pump();
        return received.isEmpty();
    }
    // Waits for the server's end of the stream (FIN or reset).
    bool WaitForEnd(int boundMs = 10000)
    {
        WaitUntil(
            [&]
            {
                Pump();
                return ended;
            },
            boundMs);
        return ended;
    }
    const QByteArray& Received() const { return received; }

private:
    void Pump()
    {
        char buffer[65536];
        for (;;)
        {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
            {
                received.append(buffer, n);
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                ended = true;
            return;
        }
    }
    std::optional<QByteArray> TakeAnswer()
    {
        const qsizetype end = received.indexOf("\r\n\r\n");
        if (end < 0)
            return std::nullopt;
        const QByteArray head = received.left(end);
        const qsizetype at = head.toLower().indexOf("content-length:");
        if (at < 0)
            return std::nullopt;
        const qsizetype lineEnd = head.indexOf('\r', at);
        const qsizetype length = head.mid(at + 15, lineEnd < 0 ? -1 : lineEnd - at - 15).trimmed().toLongLong();
        if (received.size() < end + 4 + length)
            return std::nullopt;
        lastHeader = head;
        const QByteArray body = received.mid(end + 4, length);
        received.remove(0, end + 4 + length);
        return body;
    }

    int fd = -1;
    bool connected = false;
    bool ended = false;
    QByteArray received;
    QByteArray lastHeader;
};
