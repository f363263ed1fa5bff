#include "peers/upload/UploadBandwidthThrottler.h"
#include "TestServices.h"

#include "TestNames.h"
#include "core/registry/ServiceRegistry.h"
#include "peers/net/PacketSocketPair.h"
#include "peers/upload/ThrottlerFixture.h"
#include "platform/Clock.h"
#include "platform/UniqueFd.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace
{
constexpr uint32_t NO_LIMIT = UploadBandwidthThrottler::NO_LIMIT;
constexpr uint8_t FILE_OPCODE = 0x46;
constexpr uint8_t CONTROL_OPCODE = 0x55;

// The opcodes of the whole frames in a byte stream, in order.
std::vector<uint8_t> FrameOpcodes(const QByteArray& bytes)
{
    std::vector<uint8_t> opcodes;
    qsizetype at = 0;
    while (bytes.size() - at >= 6)
    {
        uint32_t length = 0;
        for (int i = 0; i < 4; ++i)
            length |= uint32_t(uint8_t(bytes[at + 1 + i])) << (8 * i);
        if (bytes.size() - at < 5 + qsizetype(length))
            break;
        opcodes.push_back(uint8_t(bytes[at + 5]));
        at += 5 + length;
    }
    return opcodes;
}

void QueueFileData(COVSocket& socket, int packets, int payloadSize)
{
    for (int i = 0; i < packets; ++i)
        socket.SendPacket(MakePacket(FILE_OPCODE, PayloadPattern(payloadSize, i)), true, false, uint32_t(payloadSize));
}
} // namespace

// ---- The budget arithmetic, as pure functions ----

struct SSlotsCase
{
    const char* name;
    uint32_t rate;
    uint32_t slots;
};

class ThrottlerSlotsForRate : public ::testing::TestWithParam<SSlotsCase>
{
};

TEST_P(ThrottlerSlotsForRate, FollowsTheRateBands)
{
    EXPECT_EQ(UploadBandwidthThrottler::SlotsForRate(GetParam().rate), GetParam().slots);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ThrottlerSlotsForRate,
    ::testing::Values(SSlotsCase{"Nothing", 0, 1}, SSlotsCase{"AtThreeK", 3072, 1}, SSlotsCase{"AboveThreeK", 3073, 2},
                      SSlotsCase{"AtSevenK", 7168, 2}, SSlotsCase{"AboveSevenK", 7169, 3},
                      SSlotsCase{"AtTwelveK", 12288, 3},
                      // From here on: rate / 2072 up to 20 KB/s, then by the growing per-slot rate.
                      SSlotsCase{"AboveTwelveK", 12289, 5}, SSlotsCase{"AtTwentyK", 20480, 9},
                      SSlotsCase{"AboveTwentyK", 20481, 8}, SSlotsCase{"OneMillion", 1000000, 130},
                      // 65536 slots do not fit the 16 bits: they truncate to 0, and at least one slot is left.
                      SSlotsCase{"WrapsToZero", 65536u * 7680u, 1},
                      SSlotsCase{"Largest", 0xFFFFFFFF, 559240u & 0xFFFF}),
    ByCaseName());

TEST(ThrottlerBudget, FragmentsShrinkBelowSixKilobytes)
{
    EXPECT_EQ(UploadBandwidthThrottler::FragmentsFor(0).minimum, 536u);
    EXPECT_EQ(UploadBandwidthThrottler::FragmentsFor(6143).doubled, 536u);
    EXPECT_EQ(UploadBandwidthThrottler::FragmentsFor(6144).minimum, 1300u);
    EXPECT_EQ(UploadBandwidthThrottler::FragmentsFor(6144).doubled, 2600u);
    EXPECT_EQ(UploadBandwidthThrottler::FragmentsFor(NO_LIMIT).doubled, 2600u);
}

struct SSleepCase
{
    const char* name;
    uint32_t allowedDataRate;
    int64_t units;
    uint32_t estimate;
    uint32_t sleep;
};

class ThrottlerSleepTime : public ::testing::TestWithParam<SSleepCase>
{
};

TEST_P(ThrottlerSleepTime, LastsUntilOneByteIsAvailable)
{
    const SSleepCase& c = GetParam();
    EXPECT_EQ(UploadBandwidthThrottler::SleepTimeFor(c.allowedDataRate, c.units, 2600, c.estimate), c.sleep);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ThrottlerSleepTime,
    ::testing::Values(SSleepCase{"Unlimited", NO_LIMIT, -5000000, 0, 1}, SSleepCase{"AByteIsThere", 100, 1000, 0, 1},
                      SSleepCase{"BottleneckWithoutEstimate", 0, 0, 0, 1},
                      // A double fragment at the estimated rate, rounded up.
                      SSleepCase{"BottleneckAtTheEstimate", 0, 0, 1000, 2600},
                      SSleepCase{"BottleneckAtAFastEstimate", 0, 0, 3000000, 1},
                      SSleepCase{"OneByteAtAHundred", 100, 0, 0, 10}, SSleepCase{"RoundsUp", 3, 0, 0, 334},
                      SSleepCase{"AlmostThere", 100, 999, 0, 1},
                      // A debt is waited off too.
                      SSleepCase{"PaysADebt", 1000, -5000, 0, 6}, SSleepCase{"NeverZero", 1000000, 0, 0, 1}),
    ByCaseName());

struct SMeasureCase
{
    const char* name;
    int64_t units;
    uint32_t interval;
    uint32_t sleepTime;
    uint32_t allowedDataRate;
    int64_t expectedUnits;
    int64_t expectedBudget;
    bool cut;
};

class ThrottlerMeasure : public ::testing::TestWithParam<SMeasureCase>
{
};

TEST_P(ThrottlerMeasure, AddsTheIntervalAtTheRate)
{
    const SMeasureCase& c = GetParam();
    const UploadBandwidthThrottler::SMeasure measure =
        UploadBandwidthThrottler::Measure(c.units, c.interval, c.sleepTime, c.allowedDataRate);
    EXPECT_EQ(measure.units, c.expectedUnits);
    EXPECT_EQ(measure.budget, c.expectedBudget);
    EXPECT_EQ(measure.cut, c.cut);
}

constexpr int64_t INT64_TOP = std::numeric_limits<int64_t>::max();

INSTANTIATE_TEST_SUITE_P(Cases, ThrottlerMeasure,
                         ::testing::Values(
                             // Without a limit every pass may spend 0x7FFFFFFF bytes and nothing is carried.
                             SMeasureCase{"Unlimited", 123456, 5, 1, NO_LIMIT, 0, 0x7FFFFFFF, false},
                             SMeasureCase{"ZeroInterval", 500, 0, 10, 100, 500, 0, false},
                             SMeasureCase{"TenMillisecondsAtAHundred", 500, 10, 10, 100, 1500, 1, false},
                             SMeasureCase{"DebtStaysNegative", -3000, 1, 1, 1000, -2000, -2, false},
                             // A pass far later than planned counts sleep time + 2000 ms only.
                             SMeasureCase{"LatePassIsCut", 0, 5000, 10, 100, 201000, 201, true},
                             SMeasureCase{"JustNotCut", 0, 2010, 10, 100, 201000, 201, false},
                             SMeasureCase{"OverflowSaturates", INT64_TOP - 5, 10, 10, 100, INT64_TOP, 0x7FFFFFFF,
                                          false}),
                         ByCaseName());

struct SSettleCase
{
    const char* name;
    int64_t units;
    uint64_t spent;
    size_t sockets;
    uint32_t timeSinceLastLoop;
    uint32_t sinceReached;
    int64_t expectedUnits;
    bool reached;
    bool moreSlots;
};

class ThrottlerSettle : public ::testing::TestWithParam<SSettleCase>
{
};

TEST_P(ThrottlerSettle, CarriesDebtButNoSavings)
{
    const SSettleCase& c = GetParam();
    const UploadBandwidthThrottler::SSettle settle =
        UploadBandwidthThrottler::Settle(c.units, c.spent, c.sockets, 1300, c.timeSinceLastLoop, c.sinceReached);
    EXPECT_EQ(settle.units, c.expectedUnits);
    EXPECT_EQ(settle.reachedBandwidth, c.reached);
    EXPECT_EQ(settle.offerMoreSlots, c.moreSlots);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ThrottlerSettle,
    ::testing::Values(SSettleCase{"SpentAll", 5000, 5, 1, 10, 5000, 0, true, false},
                      SSettleCase{"LessThanAByteLeft", 5999, 5, 1, 10, 5000, 999, true, false},
                      SSettleCase{"Overspent", 1000000, 2600, 1, 10, 5000, -1600000, true, false},
                      // The debt is bounded by one fragment per socket and one more.
                      SSettleCase{"DebtIsBounded", 1000, 100000, 2, 10, 0, -3900000, true, false},
                      SSettleCase{"SavingsAreCut", 2500000, 0, 1, 10, 500, 999, false, false},
                      SSettleCase{"SavingsForOverASecond", 2500000, 0, 1, 10, 1001, 999, true, true},
                      // Long passes stretch the second: twice the pass.
                      SSettleCase{"SlowPassesWaitLonger", 2500000, 0, 1, 800, 1500, 999, false, false},
                      SSettleCase{"SlowPassesSignalAfterTwoPasses", 2500000, 0, 1, 800, 1601, 999, true, true}),
    ByCaseName());

// ---- The thread with real sockets on loopback ----

namespace
{
// The clock frozen before the throttler and its sockets exist: the thread's passes spend only what the test
// advances, so every figure below is exact.
struct SFrozenThrottler
{
    SFrozenThrottler(uint32_t limit) : clock(), throttler(limit) {}

    struct SClock
    {
        SClock() { CClock::Freeze(5000000, 1700000000); }
        ~SClock() { CClock::Release(); }
    } clock;
    SAppThrottler throttler;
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
    EXPECT_EQ(throttler->TakeSentOverhead(), uint64_t(expected.size()));
}

// A socket deleted while it waits in the throttler's queue is never called again.
TEST(UploadBandwidthThrottler, DeletedSocketLeavesTheQueue)
{
    SFrozenThrottler frozen(10000);
    CRecordingSocket listener;
    const uint16_t port = ListenOnLoopback(listener);
    auto sender = std::make_unique<CTestPacketSocket>();
    ASSERT_TRUE(sender->Create());
    sender->Connect("127.0.0.1", port);
    ASSERT_TRUE(
        WaitUntil([&] { return sender->GetSocketState() == COVSocket::SS_Connected && !listener.accepted.empty(); }));
    // The clock stands: nothing may be spent, so the packet waits.
    sender->SendPacket(MakePacket(0x01, "never sent"));
    sender.reset();
    for (int step = 0; step < 5; ++step)
    {
        CClock::Advance(100);
        // Passes with budget run; under the sanitizers a call into the deleted socket fails here.
        WaitUntil([] { return false; }, 20);
    }
    EXPECT_TRUE(listener.accepted.front()->received.isEmpty());
}

// Held at the top of its next pass, the thread sends nothing until it is let go.
TEST(UploadBandwidthThrottler, PausedThreadSendsNothing)
{
    SFrozenThrottler frozen(10000);
    SSendingPair pair;
    ASSERT_TRUE(pair.Connect());
    frozen.throttler->Pause(true);
    // Time for a pass under way to end; the clock stands meanwhile, so that pass cannot send.
    WaitUntil([] { return false; }, 200);
    pair.sender.SendPacket(MakePacket(0x01, "held"));
    CClock::Advance(100);
    WaitUntil([] { return false; }, 100);
    EXPECT_TRUE(pair.Reader().received.isEmpty());
    frozen.throttler->Pause(false);
    EXPECT_TRUE(WaitUntil([&] { return pair.Reader().received == Frame(PROT_EDONKEY, 0x01, "held"); }));
}

// At 100,000 bytes per second the receiver gets 5,000 bytes for every 50 ms the clock moves, give or take the
// double fragment a pass may overspend.
TEST(UploadBandwidthThrottler, PacesFileDataAtTheLimit)
{
    constexpr uint32_t LIMIT = 100000;
    SFrozenThrottler frozen(LIMIT);
    SSendingPair pair;
    ASSERT_TRUE(pair.Connect());
    QueueFileData(pair.sender, 20, 10000);
    frozen.throttler->InsertFileSocket(0, &pair.sender);

    uint64_t expected = 0;
    for (int step = 0; step < 20; ++step)
    {
        CClock::Advance(50);
        expected += LIMIT / 20;
        ASSERT_TRUE(WaitUntil([&] { return uint64_t(pair.Reader().received.size()) + 2600 >= expected; }))
            << "step " << step << ": " << pair.Reader().received.size() << " bytes of " << expected;
    }
    // Whatever the thread still sends for this much time arrives meanwhile.
    WaitUntil([] { return false; }, 200);
    const auto received = uint64_t(pair.Reader().received.size());
    EXPECT_GE(received + 2600, expected);
    EXPECT_LE(received, expected + 2600);
    EXPECT_EQ(frozen.throttler->TakeSentBytes(), received);
    EXPECT_EQ(frozen.throttler->TakeSentOverhead(), 0u);
}

// A control packet queued while file data waits goes out right after the file packet in progress.
TEST(UploadBandwidthThrottler, ControlPacketGoesAheadOfQueuedFileData)
{
    SFrozenThrottler frozen(100000);
    SSendingPair pair;
    ASSERT_TRUE(pair.Connect());
    QueueFileData(pair.sender, 5, 10000);
    frozen.throttler->InsertFileSocket(0, &pair.sender);
    CClock::Advance(10);
    ASSERT_TRUE(WaitUntil([&] { return pair.Reader().received.size() >= 2600; }));

    const QByteArray control = PayloadPattern(100, 7);
    pair.sender.SendPacket(MakePacket(CONTROL_OPCODE, control));
    for (int step = 0; step < 40 && FrameOpcodes(pair.Reader().received).size() < 3; ++step)
    {
        CClock::Advance(50);
        WaitUntil([&] { return FrameOpcodes(pair.Reader().received).size() >= 3; }, 100);
    }
    const std::vector<uint8_t> opcodes = FrameOpcodes(pair.Reader().received);
    ASSERT_GE(opcodes.size(), 3u);
    EXPECT_EQ(opcodes[0], FILE_OPCODE);
    EXPECT_EQ(opcodes[1], CONTROL_OPCODE);
    EXPECT_EQ(opcodes[2], FILE_OPCODE);
    EXPECT_EQ(frozen.throttler->TakeSentOverhead(), uint64_t(Frame(PROT_EDONKEY, CONTROL_OPCODE, control).size()));
}

// Sockets that have sent on their connection are served first: while one of them has control data, a socket
// that never sent waits.
TEST(UploadBandwidthThrottler, SocketsThatHaveSentAreServedFirst)
{
    SFrozenThrottler frozen(10000);
    SSendingPair seasoned;
    SSendingPair fresh;
    ASSERT_TRUE(seasoned.Connect());
    ASSERT_TRUE(fresh.Connect());
    seasoned.sender.SendPacket(MakePacket(0x01, "hello"));
    CClock::Advance(100);
    ASSERT_TRUE(WaitUntil([&] { return seasoned.Reader().received.size() == 11; }));

    // Queued first, but it has never sent.
    fresh.sender.SendPacket(MakePacket(0x02, PayloadPattern(3000, 1)));
    seasoned.sender.SendPacket(MakePacket(0x03, PayloadPattern(3000, 2)));
    const qsizetype seasonedTotal = 11 + 3006;
    for (int step = 0; step < 40 && fresh.Reader().received.isEmpty(); ++step)
    {
        CClock::Advance(100);
        WaitUntil([&] { return !fresh.Reader().received.isEmpty(); }, 100);
    }
    ASSERT_FALSE(fresh.Reader().received.isEmpty());
    // The clock stands: what the first socket still receives was sent before the other one's first byte.
    EXPECT_TRUE(WaitUntil([&] { return seasoned.Reader().received.size() == seasonedTotal; }, 2000))
        << seasoned.Reader().received.size();
}

// Budget that finds nothing to send is not saved up; when that lasts for more than a second the throttler
// reports room for one slot more than there are.
TEST(UploadBandwidthThrottler, UnspentBudgetIsNotSavedUp)
{
    SFrozenThrottler frozen(10000);
    SSendingPair pair;
    ASSERT_TRUE(pair.Connect());
    frozen.throttler->InsertFileSocket(0, &pair.sender);
    uint32_t idleFor = 0;
    bool moreSlotsOffered = false;
    while (!moreSlotsOffered && idleFor < 3000)
    {
        CClock::Advance(100);
        idleFor += 100;
        // Taking the figure clears it: a sighting is kept.
        WaitUntil(
            [&]
            { return moreSlotsOffered = moreSlotsOffered || frozen.throttler->TakeHighestFullyActivatedSlots() == 2; },
            50);
    }
    EXPECT_TRUE(moreSlotsOffered);
    EXPECT_GT(idleFor, 1000u);

    // A second and more of idle budget would be far more than one double fragment.
    QueueFileData(pair.sender, 5, 10000);
    CClock::Advance(100);
    ASSERT_TRUE(WaitUntil([&] { return pair.Reader().received.size() >= 2600; }));
    WaitUntil([] { return false; }, 100);
    EXPECT_EQ(pair.Reader().received.size(), 2600);
}

TEST(UploadBandwidthThrottler, FileSocketsEnterOnceAndLeave)
{
    SAppThrottler throttler;
    SSendingPair pair;
    ASSERT_TRUE(pair.Connect());
    throttler->InsertFileSocket(0, nullptr);
    throttler->InsertFileSocket(5, &pair.sender);
    throttler->InsertFileSocket(0, &pair.sender);
    EXPECT_TRUE(throttler->RemoveFileSocket(&pair.sender));
    EXPECT_FALSE(throttler->RemoveFileSocket(&pair.sender)) << "inserting again moved it, it did not add it";
    // A socket that is not a slot any more sends no file data.
    QueueFileData(pair.sender, 1, 100);
    WaitUntil([] { return false; }, 100);
    EXPECT_TRUE(pair.Reader().received.isEmpty());
}

// Senders are deleted, closed by their peers or taken out of the slots while the thread writes for them at full
// speed; the one left keeps sending to the end. Under the sanitizers a call into a deleted socket fails here.
TEST(UploadBandwidthThrottler, SocketsGoWhileTheThreadSends)
{
    SAppThrottler throttler;
    constexpr int SENDERS = 6;
    constexpr int PACKETS = 40;
    constexpr int PAYLOAD = 10000;
    std::vector<std::unique_ptr<SSendingPair>> pairs;
    for (int i = 0; i < SENDERS; ++i)
    {
        pairs.push_back(std::make_unique<SSendingPair>());
        ASSERT_TRUE(pairs.back()->Connect());
        // A slow reader keeps the socket busy now and then.
        pairs.back()->Reader().readSize = 4096;
        QueueFileData(pairs.back()->sender, PACKETS, PAYLOAD);
        throttler->InsertFileSocket(uint32_t(i), &pairs.back()->sender);
    }
    for (int round = 0; round < 20; ++round)
        for (auto& pair : pairs)
            pair->sender.SendPacket(MakePacket(CONTROL_OPCODE, PayloadPattern(50, round)));
    ASSERT_TRUE(WaitUntil([&] { return pairs[0]->Reader().received.size() > 0; }));

    pairs[1].reset();                                            // deleted at once
    pairs[2]->Reader().Close();                                  // the peer goes: the sender hears of the close
    EXPECT_TRUE(throttler->RemoveFileSocket(&pairs[3]->sender)); // no longer a slot
    pairs[3].reset();
    WaitUntil([] { return false; }, 20);
    pairs[4].reset();
    pairs[2].reset();
    pairs[5]->sender.Close();

    const qsizetype total = PACKETS * (PAYLOAD + 6) + 20 * 56;
    EXPECT_TRUE(WaitUntil([&] { return pairs[0]->Reader().received.size() == total; }))
        << pairs[0]->Reader().received.size() << " of " << total;
    pairs.clear();
}

// A slot whose queue runs low while the thread sends asks the main thread for more at once, not at the next
// tick: the data below flows only through those calls. One call waits at a time, and a socket without a low-water
// mark is never called.
TEST(UploadBandwidthThrottler, AQueueRunningLowIsFilledUpBetweenTicks)
{
    SAppThrottler throttler;
    SSendingPair pair;
    SSendingPair unmarked;
    ASSERT_TRUE(pair.Connect());
    ASSERT_TRUE(unmarked.Connect());
    constexpr int PIECE = 10240;
    constexpr int TOTAL = 400;
    constexpr int LOW_WATER = 5 * PIECE;
    int queued = 0;
    int calls = 0;
    pair.sender.SetFileDataLowWater(LOW_WATER);
    pair.sender.onFileDataLow = [&]
    {
        ++calls;
        const int more = std::min(10, TOTAL - queued);
        QueueFileData(pair.sender, more, PIECE);
        queued += more;
    };
    unmarked.sender.onFileDataLow = [&] { ADD_FAILURE() << "no low-water mark, no call"; };
    QueueFileData(pair.sender, 10, PIECE);
    queued = 10;
    QueueFileData(unmarked.sender, 10, PIECE);
    throttler->InsertFileSocket(0, &pair.sender);
    throttler->InsertFileSocket(1, &unmarked.sender);

    const qsizetype expected = qsizetype(TOTAL) * (PIECE + 6);
    EXPECT_TRUE(WaitUntil([&] { return pair.Reader().received.size() >= expected; }, 60000))
        << pair.Reader().received.size() << " of " << expected;
    EXPECT_EQ(queued, TOTAL);
    // A call for every ten pieces that came after the first ten, and never more than one per piece sent.
    EXPECT_GE(calls, (TOTAL - 10) / 10);
    EXPECT_LE(calls, TOTAL);
    EXPECT_TRUE(WaitUntil([&] { return unmarked.Reader().received.size() >= 10 * (PIECE + 6); }));
}

// Blocks queued whole while the thread sends: their packets leave in the order queued, behind a single packet
// queued the other way, and every counter sees each packet once. The payloads differ from the packet sizes, as a
// packed block's shares do, and complete and part-file blocks alternate.
TEST(UploadBandwidthThrottler, BlocksQueuedWholeLeaveInOrderAndCountOnce)
{
    SAppThrottler throttler;
    SSendingPair pair;
    ASSERT_TRUE(pair.Connect());
    throttler->InsertFileSocket(0, &pair.sender);
    QByteArray expected;
    uint64_t partFileBytes = 0;
    uint64_t completeFileBytes = 0;
    uint32_t payload = 0;
    uint32_t payloadSent = 0;
    for (int block = 0; block < 40; ++block)
    {
        const bool fromPartFile = block % 2 == 1;
        std::vector<COVSocket::SFileDataPacket> packets;
        for (int i = 0; i < 6; ++i)
        {
            const QByteArray bytes = PayloadPattern(4000 + 997 * i + block, block * 7 + i);
            const auto share = uint32_t(bytes.size() * 3 + i);
            packets.push_back(
                {std::unique_ptr<Packet>(MakePacket(FILE_OPCODE, bytes, PROT_EDONKEY, fromPartFile)), share});
            const QByteArray frame = Frame(PROT_EDONKEY, FILE_OPCODE, bytes);
            expected += frame;
            (fromPartFile ? partFileBytes : completeFileBytes) += uint64_t(frame.size());
            payload += share;
        }
        pair.sender.SendFileData(std::move(packets));
        if (block == 20)
        {
            const QByteArray single = PayloadPattern(321, 99);
            pair.sender.SendPacket(MakePacket(FILE_OPCODE, single), true, false, 5);
            expected += Frame(PROT_EDONKEY, FILE_OPCODE, single);
            completeFileBytes += uint64_t(single.size()) + 6;
            payload += 5;
        }
        // The thread drains meanwhile; the counters are taken as the upload tick takes them.
        payloadSent += pair.sender.TakeSentPayload();
        WaitUntil([] { return false; }, 1);
    }

    EXPECT_TRUE(WaitUntil([&] { return pair.Reader().received.size() >= expected.size(); }, 60000))
        << pair.Reader().received.size() << " of " << expected.size();
    EXPECT_TRUE(pair.Reader().received == expected);
    EXPECT_TRUE(WaitUntil([&] { return !pair.sender.HasQueuedData(); }));
    EXPECT_EQ(payloadSent + pair.sender.TakeSentPayload(), payload);
    EXPECT_EQ(pair.sender.TakeSentBytesPartFile(), partFileBytes);
    EXPECT_EQ(pair.sender.TakeSentBytesCompleteFile(), completeFileBytes);
    EXPECT_EQ(throttler->TakeSentBytes(), partFileBytes + completeFileBytes);
}

TEST(UploadBandwidthThrottler, StoppedThreadTakesNoMoreSockets)
{
    SAppThrottler throttler;
    SSendingPair pair;
    ASSERT_TRUE(pair.Connect());
    throttler->StopThread();
    pair.sender.SendPacket(MakePacket(0x01, "too late"));
    throttler->InsertFileSocket(0, &pair.sender);
    WaitUntil([] { return false; }, 50);
    EXPECT_TRUE(pair.Reader().received.isEmpty());
    throttler->StopThread(); // again, as the destructor does
}

namespace
{
// Sources that count the thread's passes: it asks for the limit once in each.
class CCountingSources final : public IThrottlerSources
{
public:
    mutable std::atomic<uint64_t> passes = 0;

    uint32_t GetUploadLimit() const override
    {
        ++passes;
        return NO_LIMIT;
    }
    uint32_t GetUploadDatarate() const override { return 0; }
    bool IsUploadCapacityUnknown() const override { return false; }
};

// A loopback port whose connection queue is full: a connection attempt to it waits with its SYN unanswered, as
// one to a source that is gone.
struct SUnreachablePort
{
    SUnreachablePort()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener.Get() < 0 || ::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener.Get(), 0) != 0 ||
            ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
        usable = ::connect(filler.Get(), reinterpret_cast<sockaddr*>(&address), length) == 0;
    }

    CUniqueFd listener{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    CUniqueFd filler{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    uint16_t port = 0;
    bool usable = false;
};
} // namespace

// Nothing to send, or only control data for connections still being made: the thread waits instead of passing
// over and over. The counts are bounds far from both a waiting thread (about one pass a second) and a spinning
// one (thousands).
TEST(UploadBandwidthThrottler, WaitsWhileNothingMaySend)
{
    CCountingSources sources;
    CTestServices services;
    services.Make(&CServiceRegistry::uploadBandwidthThrottler, sources);
    const SUnreachablePort unreachable;
    ASSERT_TRUE(unreachable.usable);
    std::vector<std::unique_ptr<CTestPacketSocket>> pending;
    for (int i = 0; i < 20; ++i)
    {
        auto socket = std::make_unique<CTestPacketSocket>();
        ASSERT_TRUE(socket->Create());
        socket->Connect("127.0.0.1", unreachable.port);
        socket->SendPacket(MakePacket(0x01, "hello"));
        pending.push_back(std::move(socket));
    }

    const uint64_t before = sources.passes;
    WaitUntil([] { return false; }, 500);
    EXPECT_LT(sources.passes - before, 50u);
    for (const auto& socket : pending)
        EXPECT_NE(socket->GetSocketState(), COVSocket::SS_Connected);
}
