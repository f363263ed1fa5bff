#include "peers/upload/UploadBandwidthThrottler.h"

#include "core/app/OvrixApp.h"
#include "peers/net/PacketSocketPair.h"

#include <gtest/gtest.h>

namespace
{
// The application's throttler for one test.
struct SAppThrottler
{
    SAppThrottler() { theApp.uploadBandwidthThrottler = std::make_unique<UploadBandwidthThrottler>(); }
    ~SAppThrottler() { theApp.uploadBandwidthThrottler.reset(); }
};
} // namespace

TEST(UploadBandwidthThrottler, QueuedControlPacketsLeave)
{
    SAppThrottler throttler;
    CRecordingSocket listener;
    const uint16_t port = ListenOnLoopback(listener);
    CTestPacketSocket sender;
    ASSERT_TRUE(sender.Create());
    // Queued before the connection exists: it goes once the socket is connected.
    sender.SendPacket(MakePacket(0x01, "queued early"));
    sender.Connect("127.0.0.1", port);
    sender.SendPacket(MakePacket(0x02, "and later"));
    const QByteArray expected = Frame(PROT_EDONKEY, 0x01, "queued early") + Frame(PROT_EDONKEY, 0x02, "and later");
    ASSERT_TRUE(WaitUntil(
        [&] { return !listener.accepted.empty() && listener.accepted.front()->received.size() >= expected.size(); }));
    EXPECT_EQ(listener.accepted.front()->received, expected);
}

// A socket deleted while it waits in the throttler's queue is never called again.
TEST(UploadBandwidthThrottler, DeletedSocketLeavesTheQueue)
{
    SAppThrottler throttler;
    CRecordingSocket listener;
    const uint16_t port = ListenOnLoopback(listener);
    auto sender = std::make_unique<CTestPacketSocket>();
    ASSERT_TRUE(sender->Create());
    sender->Connect("127.0.0.1", port);
    ASSERT_TRUE(WaitUntil([&] { return sender->GetSocketState() == COVSocket::SS_Connected; }));
    sender->SendPacket(MakePacket(0x01, "never sent"));
    sender.reset();
    // Rounds of the throttler run; under the address sanitizer a call into the deleted socket fails here.
    WaitUntil([] { return false; }, 100);
    ASSERT_FALSE(listener.accepted.empty());
    EXPECT_TRUE(listener.accepted.front()->received.isEmpty());
}
