#include "FuzzApplication.h"
#include "FuzzCheck.h"
#include "core/settings/PreferenceStore.h"
#include "platform/net/AsyncSocketExLayer.h"
#include "web/mobile/MVServer.h"
#include "web/mobile/MVSocket.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace
{
// Takes every answer as sent and checks that each is an HTTP answer whose body has the length it announces.
class CAnswerSink final : public CAsyncSocketExLayer
{
public:
    QByteArray sent;

protected:
    int Send(const void* buffer, int length, int /*flags*/) override
    {
        sent.append(static_cast<const char*>(buffer), length);
        return length;
    }
};

struct MobileWorld
{
    MobileWorld()
    {
        CPreferenceStore::SetDefaults();
        CPreferenceStore::SetValue(EPref::Verbose, 1);
    }
    CMVServer server;
};

void CheckAnswers(const QByteArray& sent)
{
    qsizetype at = 0;
    while (at < sent.size())
    {
        const qsizetype end = sent.indexOf("\r\n\r\n", at);
        Check(end >= 0);
        const QByteArray head = sent.mid(at, end - at);
        const qsizetype length = head.indexOf("Content-Length: ");
        // The early lines of a delayed answer come without a length; the rest follows later.
        if (length < 0)
            return;
        const qsizetype body = head.mid(length + 16).toLongLong();
        Check(body >= 1 && end + 4 + body <= sent.size());
        at = end + 4 + body;
    }
}
} // namespace

// The request reader of the mobile remote control: the input arrives in pieces whose sizes its first byte
// chooses; every complete request goes to the server, which answers into the sink. The password is "pw" in the
// older stored form, so that logins can succeed, and the bytes AB CD within a piece stand for the session of the
// last login (which is random), so that the requests behind a login run too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    MobileWorld& world = FuzzWorld<MobileWorld>();
    CPreferenceStore::SetValue(EPref::MobilePassword, QStringLiteral("d29e9e1676c2b9d01b1e10adce084822"));
    const size_t piece = size_t(data[0] % 64) + 1;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    size_t left = size - 1;
    CAnswerSink sink;
    {
        CMVSocket socket(&world.server);
        socket.AddLayer(&sink);
        while (left > 0 && !socket.IsClosed())
        {
            const size_t n = left < piece ? left : piece;
            QByteArray chunk(bytes, qsizetype(n));
            const uint16_t session = world.server.GetSessionID();
            if (session != 0)
                chunk.replace(QByteArray("\xAB\xCD", 2), QByteArray({char(session & 0xFF), char(session >> 8)}));
            socket.OnBytesReceived(chunk.constData(), size_t(chunk.size()));
            bytes += n;
            left -= n;
            Check(socket.GetBufferedLength() <= MV_MAX_HEADER_LENGTH + MV_MAX_BODY_LENGTH + piece);
        }
        socket.RemoveAllLayers();
    }
    CheckAnswers(sink.sent);
    return 0;
}
