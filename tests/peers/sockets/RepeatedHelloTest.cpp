#include "../client/ClientFixture.h"
#include "RawPeer.h"
#include "core/app/OvrixApp.h"
#include "peers/list/ClientList.h"
#include "peers/sockets/ListenSocket.h"
#include "peers/upload/UploadBandwidthThrottler.h"

#include <gtest/gtest.h>

namespace
{
// A peer may greet again on the same connection, and with a hello by which its client no longer matches itself
// (no valid hash, port 0): it must stay in the client list once, or the list would delete it twice.
TEST(RepeatedHello, TheClientStaysInTheListOnce)
{
    CPreferenceStore::SetDefaults();
    thePrefs.SetValue(EPref::Port, CPreferenceStore::GetRandomTCPPort());
    thePrefs.SetValue(EPref::BindAddr, QStringLiteral("127.0.0.1"));
    theApp.uploadBandwidthThrottler = std::make_unique<UploadBandwidthThrottler>();
    theApp.clientlist = std::make_unique<CClientList>();
    auto listen = std::make_unique<CListenSocket>();
    ASSERT_TRUE(listen->StartListening());

    CRawPeer peer(listen->GetConnectedPort());
    ASSERT_TRUE(peer.IsConnected());
    const QByteArray first = HelloBody(PeerHash(1, 2), 0, 4662, {TextTag(0x01, "peer")});
    const QByteArray second = HelloBody(std::array<uint8_t, 16>{}, 0, 0, {});
    for (const QByteArray& body : {first, second, second})
    {
        ASSERT_TRUE(peer.Send(0xE3, 0x01, QByteArray(1, char(16)) + body));
        CRawPeer::SPacket answer;
        ASSERT_TRUE(peer.ReceiveOpcode(0x4C, answer)) << "each hello is answered";
    }
    EXPECT_EQ(theApp.clientlist->GetClientCount(), 1u);

    theApp.clientlist.reset();
    listen.reset();
    theApp.uploadBandwidthThrottler.reset();
    CPreferenceStore::SetDefaults();
}
} // namespace
