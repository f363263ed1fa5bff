#include "../client/ClientFixture.h"
#include "TestServices.h"
#include "core/registry/ServiceRegistry.h"
#include "core/io/RawPacket.h"
#include "peers/http/HttpClientDownSocket.h"
#include "peers/sockets/ListenSocket.h"

#include <QByteArray>
#include <QList>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// The HTTP layer of a peer connection fed read by read, as the socket would hand over what arrives.
namespace
{
// A client that takes every answer and keeps what the layer handed it.
class CRecordingClient final : public CUpDownClient
{
public:
    CRecordingClient() : CUpDownClient(nullptr, 80, 0x0100007F, 0, 0, true) {}
    bool HandleDownloadResponse(const QList<QByteArray>& headerLines) override
    {
        lines = headerLines;
        return acceptResponse;
    }
    bool HandleDownloadBody(const uint8_t* data, uint32_t size) override
    {
        body.append(reinterpret_cast<const char*>(data), qsizetype(size));
        return true;
    }
    bool Disconnected(const QString& reason, bool /*fromSocket*/) override
    {
        disconnectReason = reason.toStdString();
        return false;
    }

    bool acceptResponse = true;
    QList<QByteArray> lines;
    QByteArray body;
    std::string disconnectReason;
};

class HttpClientReqSocketTest : public ClientTest
{
protected:
    void SetUp() override
    {
        ClientTest::SetUp();
        services.Make(&CServiceRegistry::listensocket);
    }

    // A fresh socket awaiting an answer, linked to a fresh client.
    void Begin()
    {
        client = std::make_unique<CRecordingClient>();
        socket = new CHttpClientDownSocket(*theApp.listensocket); // the listen socket owns it
        socket->SetClient(client.get());
        socket->SetHttpState(CHttpClientReqSocket::HttpAwaitingResponse);
    }
    // The answer in reads cut at the given offsets; the fault's text, empty when none.
    std::string Feed(const QByteArray& answer, const std::vector<int>& cuts = {})
    {
        int from = 0;
        std::vector<int> ends = cuts;
        ends.push_back(int(answer.size()));
        for (int end : ends)
        {
            if (client->disconnectReason.empty() && end > from)
                socket->RawBytesReceived(reinterpret_cast<const uint8_t*>(answer.constData()) + from,
                                         uint32_t(end - from));
            from = end;
        }
        const std::string prefix = "CClientReqSocket::Disconnect(): Error: HTTP socket: ";
        const std::string& reason = client->disconnectReason;
        if (reason.empty())
            return {};
        if (reason.rfind(prefix, 0) != 0)
            return reason;
        const std::string text = reason.substr(prefix.size());
        return text.substr(0, text.find("; "));
    }

    std::unique_ptr<CRecordingClient> client;
    CHttpClientDownSocket* socket = nullptr;
};

// Whatever the reads look like, the lines come out the same, without their CR LF, and every byte after the empty
// line is body.
TEST_F(HttpClientReqSocketTest, EverySplitOfTheInputGivesTheSameLinesAndBody)
{
    const QByteArray answer = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/10\r\nContent-Length: 10\r\n"
                              "\r\n0123456789";
    const QList<QByteArray> lines{"HTTP/1.1 206 Partial Content", "Content-Range: bytes 0-9/10", "Content-Length: 10"};
    for (int first = 0; first <= answer.size(); ++first)
        for (int second = first; second <= answer.size(); ++second)
        {
            Begin();
            ASSERT_EQ(Feed(answer, {first, second}), "") << first << " " << second;
            ASSERT_EQ(client->lines, lines) << first << " " << second;
            ASSERT_EQ(client->body, QByteArray("0123456789")) << first << " " << second;
            EXPECT_EQ(socket->GetHttpState(), CHttpClientReqSocket::HttpReceivingBody);
        }
    // One byte per read.
    Begin();
    std::vector<int> everyByte;
    for (int i = 1; i < answer.size(); ++i)
        everyByte.push_back(i);
    ASSERT_EQ(Feed(answer, everyByte), "");
    EXPECT_EQ(client->lines, lines);
    EXPECT_EQ(client->body, QByteArray("0123456789"));
}

// The header lines may hold 2048 bytes together; a line still open at the end of a read may hold 1024.
TEST_F(HttpClientReqSocketTest, HeaderSizeLimits)
{
    const QByteArray status = "HTTP/1.1 200 OK";
    const auto filler = [](int length) { return "X-Filler: " + QByteArray(length - 10, 'a'); };
    struct SCase
    {
        const char* name;
        QByteArray answer;
        std::vector<int> cuts;
        std::string fault;
    };
    const QByteArray line1025 = filler(1025);
    const std::vector<SCase> cases = {
        {"2048 bytes of lines", status + "\r\n" + filler(2048 - 15) + "\r\n\r\n", {}, ""},
        {"2049 bytes of lines",
         status + "\r\n" + filler(2049 - 15) + "\r\n\r\n",
         {},
         "Received HTTP headers exceed limit"},
        {"2049 bytes, cut in every line",
         status + "\r\n" + filler(1000) + "\r\n" + filler(2049 - 1015) + "\r\n\r\n",
         {5, 30, 1030},
         "Received HTTP headers exceed limit"},
        {"a 1025-byte line in one read", status + "\r\n" + line1025 + "\r\n\r\n", {}, ""},
        {"a 1025-byte line across two reads",
         status + "\r\n" + line1025 + "\r\n\r\n",
         {17 + 1025},
         "Received HTTP header line exceeds limit"},
        {"a 1024-byte line across two reads", status + "\r\n" + filler(1024) + "\r\n\r\n", {17 + 1024}, ""},
        {"an empty first line", "\r\nHTTP/1.1 200 OK\r\n\r\n", {}, "Invalid HTTP header received"},
        {"neither an answer nor a request", "FOO 1\r\n\r\n", {}, "Invalid HTTP header received"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Begin();
        EXPECT_EQ(Feed(c.answer, c.cuts), c.fault);
        if (c.fault.empty())
            EXPECT_EQ(client->lines.size(), 2);
        else
            EXPECT_EQ(client->GetDownloadState(), DS_ERROR);
    }
}

// Bytes while nothing is expected, a request to a download socket and a refused answer end the connection.
TEST_F(HttpClientReqSocketTest, UnexpectedInputEndsTheConnection)
{
    Begin();
    socket->SetHttpState(CHttpClientReqSocket::HttpNone);
    EXPECT_EQ(Feed("HTTP/1.1 200 OK\r\n\r\n"), "Invalid HTTP socket state");
    EXPECT_TRUE(socket->IsMarkedForDeletion());

    Begin();
    EXPECT_EQ(Feed("GET /file HTTP/1.0\r\n\r\n"), "Unexpected HTTP request received");

    Begin();
    client->acceptResponse = false;
    EXPECT_EQ(Feed("HTTP/1.1 404 Not Found\r\n\r\n"), "CClientReqSocket::Disconnect(): Error: HTTP socket");
    EXPECT_EQ(client->GetDownloadState(), DS_ERROR);
}

// Only raw packets go out on an HTTP connection.
TEST_F(HttpClientReqSocketTest, OnlyRawPacketsAreSent)
{
    Begin();
    socket->SendPacket(new Packet(0x01, 4, 0xE3), true, true);
    EXPECT_FALSE(socket->HasQueuedData());
    socket->SendPacket(new CRawPacket(QByteArray("GET / HTTP/1.0\r\n\r\n")), true, true);
    EXPECT_TRUE(socket->HasQueuedData());
}
} // namespace
