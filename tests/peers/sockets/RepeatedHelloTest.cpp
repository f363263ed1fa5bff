#include "../client/ClientFixture.h"
#include "LoopbackListener.h"
#include "RawPeer.h"
#include "core/registry/ServiceRegistry.h"
#include "peers/client/UpDownClient.h"

#include <QtEndian>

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

// A peer that connected to us is connected, though its socket never went through our connecting states: a
// newcomer from another address with its user hash must not take its client (and cut it off).
TEST(RepeatedHello, AHashFromAnotherAddressLeavesTheAcceptedPeerItsClient)
{
    CPreferenceStore::SetDefaults();
    CLoopbackListener listen;
    ASSERT_TRUE(listen.Start());
    const QByteArray hello = QByteArray(1, char(16)) + HelloBody(PeerHash(1, 2), 0, 4662, {TextTag(0x01, "peer")});
    CRawPeer::SPacket answer;

    CRawPeer first(listen.Port());
    ASSERT_TRUE(first.Send(0xE3, 0x01, hello));
    ASSERT_TRUE(first.ReceiveOpcode(0x4C, answer));
    CRawPeer newcomer(listen.Port(), "127.0.0.2");
    ASSERT_TRUE(newcomer.IsConnected());
    ASSERT_TRUE(newcomer.Send(0xE3, 0x01, hello));
    ASSERT_TRUE(newcomer.ReceiveOpcode(0x4C, answer));

    EXPECT_EQ(theApp.clientlist->GetClientCount(), 2u) << "the newcomer is a client of its own";
    CUpDownClient* kept = theApp.clientlist->FindClientByIP(qToBigEndian(0x7F000001u));
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(kept->GetSocket(), nullptr);
    EXPECT_TRUE(kept->GetSocket()->IsConnected());
    // Only a socket that still has its client answers the public-address request.
    ASSERT_TRUE(first.Send(0xC5, 0x97));
    ASSERT_TRUE(first.ReceiveOpcode(0x98, answer)) << "the first peer was cut off";
    EXPECT_EQ(answer.payload, QByteArray::fromHex("7f000001"));

    listen.Stop();
    CPreferenceStore::SetDefaults();
}
} // namespace
