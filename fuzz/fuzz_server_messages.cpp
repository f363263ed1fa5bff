// Feeds a server connection a series of messages as they come off the wire: protocol byte, opcode, 16-bit
// payload length, payload. The first byte chooses verbose logging, whether servers sent in a list are taken,
// whether the catalog's record announced Unicode and whether the attempt was chosen by hand. Whatever arrives,
// a message must end handled, ignored or with the connection reported lost, and nothing may grow past what one
// input can add.
#include "FuzzApplication.h"
#include "FuzzCheck.h"
#include "core/registry/ServiceRegistry.h"
#include "core/io/Packet.h"
#include "core/settings/PreferenceStore.h"
#include "servers/catalog/Server.h"
#include "servers/catalog/ServerCatalog.h"
#include "servers/connection/ServerConnect.h"
#include "servers/connection/ServerSocket.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostInfo>
#include <QTcpServer>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace
{
struct SWorld
{
    QTemporaryDir config;
    uint16_t closedPort = 0;

    SWorld()
    {
        CPreferenceStore::SetDefaults();
        thePrefs.SetValue(EPref::Reconnect, 0);
        thePrefs.SetValue(EPref::BindAddr, QStringLiteral("127.0.0.1"));
        // A loopback port nobody listens on: the socket's connect never completes within one input.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        closedPort = probe.serverPort();
        theApp.serverlist = std::make_unique<CServerCatalog>(config.path());
        theApp.serverconnect = std::make_unique<CServerConnect>();
    }
    ~SWorld()
    {
        theApp.serverconnect.reset();
        theApp.serverlist.reset();
    }
};

// A name lookup still running when an input ends would count as that input's leak. The resolver answers a later
// lookup of the same name only after the earlier one, so once this one is answered the socket's has been too.
void WaitForLookupsOf(const QString& name)
{
    bool answered = false;
    QObject receiver;
    QHostInfo::lookupHost(name, &receiver, [&answered](const QHostInfo&) { answered = true; });
    const QDeadlineTimer deadline(10000);
    while (!answered && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SWorld& world = FuzzWorld<SWorld>();
    if (size == 0)
        return 0;
    thePrefs.SetValue(EPref::Verbose, (data[0] & 1) ? 1 : 0);
    thePrefs.SetValue(EPref::AddServersFromServer, (data[0] & 2) ? 1 : 0);
    theApp.serverlist->RemoveAllServers();
    // By name: the catalog takes no loopback address.
    auto record = std::make_unique<CServer>(world.closedPort, QStringLiteral("localhost"));
    record->SetListName(QStringLiteral("fuzz"));
    record->SetTCPFlags((data[0] & 4) ? 0x10 : 0);
    CServer* listed = record.get();
    Check(theApp.serverlist->AddServer(record, true));

    auto socket = std::make_unique<CServerSocket>(*theApp.serverconnect, (data[0] & 8) != 0);
    Check(socket->Create());
    socket->ConnectTo(*listed, true);
    bool open = true;
    size_t offset = 1;
    size_t messages = 0;
    while (open && offset + 4 <= size)
    {
        const uint8_t protocol = data[offset];
        const uint8_t opcode = data[offset + 1];
        const size_t length = std::min<size_t>(data[offset + 2] | (size_t(data[offset + 3]) << 8), size - offset - 4);
        Packet packet(opcode, uint32_t(length), protocol);
        if (length > 0)
            std::copy(data + offset + 4, data + offset + 4 + length, packet.GetPayload());
        open = socket->PacketReceived(&packet);
        // A message either leaves the connection as it was or reports it lost.
        Check(open || socket->GetConnectionState() == StateDisconnected);
        offset += 4 + length;
        ++messages;
    }
    // Each server list adds at most 255 servers.
    Check(theApp.serverlist->GetServerCount() <= 1 + 255 * messages);
    WaitForLookupsOf(QStringLiteral("localhost"));
    socket.reset();
    theApp.serverconnect->StopConnectionTry();
    return 0;
}
