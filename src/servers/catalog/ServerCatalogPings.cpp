#include "servers/catalog/ServerCatalog.h"

#include "core/registry/ServiceRegistry.h"
#include "core/io/LittleEndian.h"
#include "core/io/Packet.h"
#include "core/net/NetworkHelpers.h"
#include "core/settings/PreferenceStore.h"
#include "core/stats/Statistics.h"
#include "platform/Clock.h"
#include "servers/catalog/Server.h"
#include "servers/connection/ServerConnect.h"
#include "servers/connection/UDPSocket.h"

namespace
{
// An obfuscated ping is 4 bytes of challenge and up to 15 bytes of padding.
constexpr uint32_t CRYPT_PING_MIN = 4;
constexpr uint32_t CRYPT_PING_PADDING = 16;
} // namespace

void CServerCatalog::ServerStats()
{
    CServerConnect* connection = theApp.serverconnect.get();
    if (!theApp.IsConnected() || !connection || !connection->HasUDPSocket() || list.empty())
        return;
    const auto now = uint32_t(CClock::GetTime());
    CServer* first = GetNextStatServer();
    CServer* server = first;
    while (server->GetLastPingedTime() != 0 && now - server->GetLastPingedTime() < UDP_PING_INTERVAL_SECONDS)
    {
        server = GetNextStatServer();
        if (server == first)
            return;
    }
    if (server->GetFailedCount() >= uint32_t(thePrefs.GetInt(EPref::DeadServerRetry)))
    {
        RemoveServerFromList(server);
        return;
    }

    server->SetRealLastPingedTime(now);
    if (!server->GetCryptPingReplyPending() && theApp.GetPublicIP() != 0 &&
        thePrefs.GetBool(EPref::CryptLayerSupported))
    {
        // Sent raw to the obfuscation port: a server that answers it obfuscated supports obfuscated datagrams.
        // No failure is counted: the plain ping that follows when no answer comes does that.
        server->SetCryptPingReplyPending(true);
        const uint32_t length = CRYPT_PING_MIN + GetRandomUInt32() % CRYPT_PING_PADDING;
        uint8_t ping[CRYPT_PING_MIN + CRYPT_PING_PADDING - 1];
        GetRandomBytes(ping, length);
        uint32_t challenge = GetRandomUInt32();
        if (challenge == 0)
            challenge = 1;
        StoreLittleEndian<uint32_t>(challenge, ping);
        server->SetChallenge(challenge);
        server->SetLastPinged(GetTickCount());
        server->SetLastPingedTime(now - (UDP_PING_INTERVAL_SECONDS - CRYPT_PING_RETRY_SECONDS));
        theStats.AddUpOverheadServer(length);
        connection->SendUDPPacket(nullptr, server, true,
                                  uint16_t(server->GetPort() + CServer::OBFUSCATED_UDP_PORT_OFFSET), ping, length);
        return;
    }

    server->SetCryptPingReplyPending(false);
    Packet packet(OP_GLOBSERVSTATREQ, 4, PROT_EDONKEY);
    const uint32_t challenge = (uint32_t(PING_CHALLENGE_MARKER) << 16) | GetRandomUInt16();
    StoreLittleEndian<uint32_t>(challenge, packet.GetPayload());
    server->SetChallenge(challenge);
    server->SetLastPinged(GetTickCount());
    // Counts until an answer (any datagram of the server) sets it back.
    server->AddFailedCount();
    view->RefreshServer(*server);
    server->SetLastPingedTime(now - GetRandomUInt32() % UDP_PING_SPREAD_SECONDS);
    theStats.AddUpOverheadServer(packet.GetSize());
    connection->SendUDPPacket(&packet, server, false);
}
