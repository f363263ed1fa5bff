// Feeds the server UDP socket a series of datagrams as they come off the wire: 16-bit length, then the bytes,
// which go through the de-obfuscation and the dispatch by opcode. The first byte sets verbose logging, whether the
// sender is a known server, whether that server gave a UDP key and whether an obfuscated ping waits for its
// answer; the next four bytes are the challenge of the outstanding status ping and the description request (so
// that answers may match it). One global search asked the server, so search results reach the results store.
// Nothing is sent: the socket is not bound. Whatever arrives is taken, ignored or dropped and counted.
#include "FuzzApplication.h"
#include "FuzzCheck.h"
#include "core/registry/ServiceRegistry.h"
#include "core/io/LittleEndian.h"
#include "core/settings/PreferenceStore.h"
#include "servers/catalog/Server.h"
#include "servers/catalog/ServerCatalog.h"
#include "servers/connection/ServerConnect.h"
#include "servers/connection/UDPSocket.h"
#include "servers/search/SearchParameters.h"
#include "servers/search/SearchResults.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace
{
constexpr uint32_t SERVER_IP = 0x04030201; // 1.2.3.4, first byte lowest
constexpr uint16_t SERVER_PORT = 4661;
constexpr uint32_t UDP_KEY = 0x12345678;
constexpr uint32_t SEARCH_ID = SERVER_SEARCH_ID_BASE + 1;

struct SWorld
{
    QTemporaryDir config;

    SWorld()
    {
        CPreferenceStore::SetDefaults();
        thePrefs.SetValue(EPref::ServerUDPPort, 0);
        theApp.serverlist = std::make_unique<CServerCatalog>(config.path());
        theApp.searchlist = std::make_unique<CSearchResults>(config.path());
        theApp.serverconnect = std::make_unique<CServerConnect>();
        theApp.SetPublicIP(0x08070605);
    }
    ~SWorld()
    {
        theApp.serverconnect.reset();
        theApp.searchlist.reset();
        theApp.serverlist.reset();
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzWorld<SWorld>();
    if (size < 5)
        return 0;
    const uint8_t flags = data[0];
    const uint32_t challenge = LoadLittleEndian<uint32_t>(data + 1);
    thePrefs.SetValue(EPref::Verbose, (flags & 1) ? 1 : 0);

    CServerCatalog& catalog = *theApp.serverlist;
    catalog.RemoveAllServers();
    auto record = std::make_unique<CServer>(SERVER_PORT, QStringLiteral("1.2.3.4"));
    record->SetListName(QStringLiteral("fuzz"));
    CServer* server = record.get();
    Check(catalog.AddServer(record, true));
    if (flags & 4)
    {
        server->SetUDPFlags(SRV_UDPFLG_UDPOBFUSCATION);
        server->SetServerKeyUDP(UDP_KEY);
    }
    server->SetCryptPingReplyPending((flags & 8) != 0);
    server->SetChallenge(challenge);
    server->SetDescReqChallenge(challenge);

    CSearchResults& results = *theApp.searchlist;
    results.RemoveAllSearches();
    results.NewSearch(nullptr, {}, SEARCH_ID, SearchTypeEd2kGlobal, QStringLiteral("fuzz"), false);
    results.SentUDPRequestNotification(SEARCH_ID, SERVER_IP);

    CUDPSocket socket(*theApp.serverconnect);
    const uint16_t from = (flags & 2) ? uint16_t(SERVER_PORT + CServer::UDP_PORT_OFFSET) : uint16_t(9999);
    size_t offset = 5;
    size_t datagrams = 0;
    while (offset + 2 <= size)
    {
        const size_t length = std::min<size_t>(data[offset] | (size_t(data[offset + 1]) << 8), size - offset - 2);
        std::vector<uint8_t> buffer(data + offset + 2, data + offset + 2 + length);
        socket.ProcessDatagram(buffer.data(), uint32_t(buffer.size()), SERVER_IP, from);
        offset += 2 + length;
        ++datagrams;
        // The record may leave the list (a host name in a description can make it a duplicate), but never more
        // than it held.
        Check(catalog.GetServerCount() <= 1);
    }
    // Nothing was bound, so nothing could be queued or looked up.
    Check(socket.GetQueuedCount() == 0 && socket.GetPendingLookupCount() == 0);
    uint32_t dropped = 0;
    for (int reason = 0; reason < CUDPSocket::DROP_REASONS; ++reason)
        dropped += socket.GetDropped(CUDPSocket::EDropReason(reason));
    Check(dropped <= datagrams);
    return 0;
}
