#include "../client/ClientFixture.h"
#include "LoopbackListener.h"
#include "RawPeer.h"
#include "core/app/OvrixApp.h"

#include <gtest/gtest.h>

namespace
{
// A peer may greet again on the same connection, and with a hello by which its client no longer matches itself
// (no valid hash, port 0): it must stay in the client list once, or the list would delete it twice.
TEST(RepeatedHello, TheClientStaysInTheListOnce)
{
    CPreferenceStore::SetDefaults();
    CLoopbackListener listen;
    ASSERT_TRUE(listen.Start());

    CRawPeer peer(listen.Port());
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

    listen.Stop();
    CPreferenceStore::SetDefaults();
}
} // namespace
