// Feeds the HTTP layer of a URL source's connection an answer as it comes off the wire, in reads whose size the
// first byte chooses: the header reader collects the lines, the source judges the status line and the range, and
// the body goes into a download of one block whose first 1000 bytes it holds already (asked for as bytes
// 1000-2999). Whatever arrives must end in taken data, a wait for more, or a dropped connection that has let go of
// its client; the header lines kept never pass their limit, and nothing outside the asked range reaches the
// download.
#include "FuzzApplication.h"
#include "FuzzCheck.h"
#include "core/registry/ServiceRegistry.h"
#include "core/settings/PreferenceStore.h"
#include "files/partfile/PartFile.h"
#include "peers/client/UrlClient.h"
#include "peers/http/HttpClientDownSocket.h"
#include "peers/list/ClientList.h"
#include "peers/sockets/ListenSocket.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace
{
constexpr uint64_t FILE_SIZE = 3000;
constexpr uint64_t HELD = 1000;

struct SWorld
{
    QTemporaryDir dir;
    // Not the application's: a redirection then makes no new connection.
    std::unique_ptr<CListenSocket> listen = std::make_unique<CListenSocket>();
    PartFileContext context;
    std::unique_ptr<CPartFile> file;

    SWorld()
    {
        CPreferenceStore::SetDefaults();
        context.tempFolder = dir.path() + QStringLiteral("/temp");
        QDir().mkpath(context.tempFolder);
        CPreferenceStore::SetTempDirectories({context.tempFolder});
        file = CPartFile::CreateFromLinkText(
            QStringLiteral("ed2k://|file|fuzz.bin|%1|0123456789ABCDEF0123456789ABCDEF|/").arg(FILE_SIZE), 0, context);
        Check(file != nullptr);
    }
    ~SWorld()
    {
        file.reset();
        listen.reset();
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SWorld& world = FuzzWorld<SWorld>();
    if (size == 0)
        return 0;
    const size_t piece = size_t(data[0] % 64) + 1;
    thePrefs.SetValue(EPref::Verbose, (data[0] & 0x40) ? 1 : 0);
    // The download as every input finds it: the first bytes held, nothing buffered.
    CPartFile* file = world.file.get();
    file->GetRanges().ClearGaps();
    file->GetRanges().AddGap(HELD, FILE_SIZE - 1);

    // The list owns the source: a source that goes with its connection leaves it, the rest go with it.
    theApp.clientlist = std::make_unique<CClientList>();
    auto* client = new CUrlClient();
    theApp.clientlist->AddClient(client);
    Check(client->SetSourceUrl(QStringLiteral("http://127.0.0.1:8080/fuzz.bin"), 0));
    client->SetRequestedFile(file);
    auto* socket = new CHttpClientDownSocket(*world.listen);
    socket->SetClient(client);
    client->SetSocket(socket);
    Check(client->SendHttpBlockRequests());
    Check(client->GetRangeStart() == HELD && client->GetRangeEnd() == FILE_SIZE - 1);

    const uint8_t* bytes = data + 1;
    size_t left = size - 1;
    while (left > 0 && !socket->IsMarkedForDeletion())
    {
        const size_t n = left < piece ? left : piece;
        socket->RawBytesReceived(bytes, uint32_t(n));
        bytes += n;
        left -= n;
        qsizetype kept = 0;
        for (const QByteArray& line : socket->GetHeaderLines())
            kept += line.size();
        // Lines past the limit end the connection.
        Check(kept <= CHttpClientReqSocket::MAX_HEADER_BYTES || socket->IsMarkedForDeletion());
    }
    // A dropped connection has let go of its client, which went with it or lives on unlinked.
    Check(!socket->IsMarkedForDeletion() || socket->GetClient() == nullptr);
    theApp.clientlist.reset();
    delete socket;

    // The bytes held before were never asked for: nothing went over them. What was taken stays in memory (no
    // disk write per input) and is let go for the next input.
    for (const PartFileBufferedData& stored : file->GetRanges().BufferedData())
        Check(stored.start >= HELD && stored.end < FILE_SIZE && stored.start <= stored.end);
    file->GetRanges().ClearBufferedData();
    return 0;
}
