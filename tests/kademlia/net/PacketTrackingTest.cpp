/*
 * Drives a CPacketTracking with scripted packets on a hand-moved clock and checks what it
 * remembers per address: how often requests arrive, which requests went out, and which legacy
 * challenges are open. The tests move time themselves, so a limit can be met to the millisecond.
 * Results show up in three places, the return value, the captured log lines and the ban recorded
 * on the client side, and the flood tests read all of them. Clock, client side and tracker are
 * built anew for each run, so no record carries over.
 */
#include "kademlia/net/KadOpcodes.h"
#include "kademlia/net/PacketTracking.h"
#include "LogCapture.h"
#include "kademlia/KadTestNode.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace
{
using namespace Kademlia;

// The first octet sits in the highest byte, which is why the expected log lines show this value as
// 10.0.0.1.
constexpr uint32_t A = 0x0A000001; // 10.0.0.1
// A second address proves that counting is per address: B still passes right after A was refused
// or banned.
constexpr uint32_t B = 0x0A000002;

// Every case runs twice: far from the tick counter's wrap and starting 30 s before it, so that its steps cross it.
const uint32_t STARTS[] = {1000000u, 0xFFFFFFFFu - 30000u};

// One step of a script. The delay is applied before the request is made, so the first step's delay
// counts from the start tick.
struct SRequest
{
    uint32_t afterMs; // since the previous request
    uint32_t ip;
    uint8_t opcode;
    bool allowed;
};

struct SFloodCase
{
    const char* what;
    std::vector<SRequest> requests;
    // Counts log lines, not refusals: a run of refused requests gives one line until the flood has
    // ebbed.
    int floodLines;
    // Also selects the expected ban list: above 0 means that exactly A is banned, so a script must
    // not get B banned.
    int banLines;
};

// Every copy keeps the same afterMs: a delay of 1000 spreads the run over seconds, while 0 puts it
// all on one tick.
std::vector<SRequest> Repeat(int times, SRequest request)
{
    return std::vector<SRequest>(size_t(times), request);
}

// The order of the parts matters, because the first delay of a part counts from the last request
// of the part before it.
std::vector<SRequest> Join(std::initializer_list<std::vector<SRequest>> parts)
{
    std::vector<SRequest> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(KadPacketTracking, FloodLimits)
{
    // The expected values fit a balance that drains with time, where each request adds its share
    // of a minute, refusal starts above 60 s and the ban above 300 s. Pings at two a minute add 30
    // s: at 0, 10 and 20 s the balance is 30, 50 and 70, so the third is refused. Seven more at
    // one-second steps reach 273, and the eleventh reaches 302 and bans. Lookups add 6 s, so fifty
    // on one tick make 300 and the fifty-first bans.
    const SFloodCase cases[] = {
        {"two pings a minute; the eleventh bans",
         Join({{{0, A, KADEMLIA2_PING, true}, {10000, A, KADEMLIA2_PING, true}, {10000, A, KADEMLIA2_PING, false}},
               Repeat(7, {1000, A, KADEMLIA2_PING, false}),
               {{1000, A, KADEMLIA2_PING, false}, {0, B, KADEMLIA2_PING, true}}}),
         1, 1},
        {"old and new hello share one counter",
         {{0, A, KADEMLIA_HELLO_REQ, true},
          {1000, A, KADEMLIA2_HELLO_REQ, true},
          {1000, A, KADEMLIA_HELLO_REQ, true},
          {1000, A, KADEMLIA2_HELLO_REQ, false},
          {0, B, KADEMLIA2_HELLO_REQ, true}},
         1,
         0},
        {"one step of the allowance returns after 30 s",
         {{0, A, KADEMLIA2_BOOTSTRAP_REQ, true},
          {0, A, KADEMLIA_BOOTSTRAP_REQ, true},
          {40000, A, KADEMLIA2_BOOTSTRAP_REQ, true},
          {1000, A, KADEMLIA2_BOOTSTRAP_REQ, false}},
         1,
         0},
        {"dropped requests count too; a long pause clears them",
         {{0, A, KADEMLIA_CALLBACK_REQ, true},
          {30000, A, KADEMLIA_CALLBACK_REQ, false},
          {31000, A, KADEMLIA_CALLBACK_REQ, false},
          {150000, A, KADEMLIA_CALLBACK_REQ, true}},
         1,
         0},
        {"the drop is logged again after the flood ebbed",
         {{0, A, KADEMLIA_FINDBUDDY_REQ, true},
          {0, A, KADEMLIA_FINDBUDDY_REQ, true},
          {0, A, KADEMLIA_FINDBUDDY_REQ, false},
          {100000, A, KADEMLIA_FINDBUDDY_REQ, true},
          {0, A, KADEMLIA_FINDBUDDY_REQ, true},
          {0, A, KADEMLIA_FINDBUDDY_REQ, false}},
         2,
         0},
        {"answers and other datagrams are not counted", Repeat(100, {0, A, 0x29, true}), 0, 0},
        {"ten lookups a minute",
         Join({Repeat(10, {0, A, KADEMLIA_REQ, true}),
               {{0, A, KADEMLIA2_REQ, false}},
               Repeat(39, {0, A, KADEMLIA2_REQ, false}),
               {{0, A, KADEMLIA2_REQ, false}}}),
         1, 1},
    };
    for (const uint32_t start : STARTS)
        for (const SFloodCase& c : cases)
        {
            CKadTestClock clock;
            // From the second start value, a step of 40000 ms leaves the tick at 9999, so ages
            // must come from unsigned differences and not from comparing ticks.
            clock.tick = start;
            CKadTestClientSide clientSide;
            CPacketTracking tracking(clock, clientSide);
            CLogCapture log;
            for (size_t i = 0; i < c.requests.size(); ++i)
            {
                clock.Advance(c.requests[i].afterMs);
                EXPECT_EQ(tracking.InTrackListIsAllowedPacket(c.requests[i].ip, c.requests[i].opcode),
                          c.requests[i].allowed)
                    << c.what << ", request " << i << ", start " << start;
            }
            EXPECT_EQ(log.lines.filter(QStringLiteral("Droping packets with this opcode")).size(), c.floodLines)
                << c.what << ", start " << start;
            EXPECT_EQ(log.lines.filter(QStringLiteral("Massive request flood")).size(), c.banLines)
                << c.what << ", start " << start;
            // The ban goes to the client list, which keeps it.
            EXPECT_EQ(clientSide.banned, c.banLines > 0 ? std::set<uint32_t>{A} : std::set<uint32_t>{})
                << c.what << ", start " << start;
        }
}

TEST(KadPacketTracking, FloodLinesNameBothOpcodesAndTheAddress)
{
    CKadTestClock clock;
    CKadTestClientSide clientSide;
    CPacketTracking tracking(clock, clientSide);
    CLogCapture log;
    // Sixteen hellos on one tick are enough for both lines: three pass, the following ones are
    // refused, and the run ends in the ban.
    for (int i = 0; i < 16; ++i)
        tracking.InTrackListIsAllowedPacket(A, KADEMLIA_HELLO_REQ);
    // The request sent is the old hello, 0x10, shown in brackets; the opcode in front is the new
    // hello, whose counter it shares.
    EXPECT_TRUE(log.Contains(
        QStringLiteral("Kad: Request flood detected for opcode 0x11 (0x10) from IP 10.0.0.1 - Droping packets with "
                       "this opcode")));
    EXPECT_TRUE(log.Contains(
        QStringLiteral("Kad: Massive request flood detected for opcode 0x11 (0x10) from IP 10.0.0.1 - Banning IP")));
    EXPECT_TRUE(clientSide.IsBannedIP(A));
    EXPECT_FALSE(clientSide.IsBannedIP(B));
}

TEST(KadPacketTracking, IdleRecordsAreCleanedUp)
{
    for (const uint32_t start : STARTS)
    {
        CKadTestClock clock;
        clock.tick = start;
        CKadTestClientSide clientSide;
        CPacketTracking tracking(clock, clientSide);
        tracking.InTrackListIsAllowedPacket(A, KADEMLIA2_REQ);
        clock.Advance(700000);
        tracking.InTrackListIsAllowedPacket(B, KADEMLIA2_REQ);
        // Capturing starts after the first two requests, so the line checked below can only come
        // from the third one.
        CLogCapture log;
        clock.Advance(20001); // past the cleanup interval: A expired long ago, B a few seconds ago
        // The cleanup runs inside this call and before the ping is recorded; otherwise B would
        // still hold a live entry and the count after would not be 0.
        tracking.InTrackListIsAllowedPacket(B, KADEMLIA2_PING);
        EXPECT_EQ(log.lines.filter(QStringLiteral("Cleaned up Kad Incoming Requests Tracklist")),
                  QStringList{QStringLiteral("Cleaned up Kad Incoming Requests Tracklist, entries before: 2, after 0")})
            << start;
    }
}

TEST(KadPacketTracking, AnswersOnlyToWhatWeAsked)
{
    for (const uint32_t start : STARTS)
    {
        CKadTestClock clock;
        clock.tick = start;
        CKadTestClientSide clientSide;
        CPacketTracking tracking(clock, clientSide);
        tracking.AddTrackedOutPacket(A, KADEMLIA2_REQ);
        tracking.AddTrackedOutPacket(A, 0x29); // not a request we track
        // One second short of the limit: the record still answers at 179000 ms, while the ping
        // further down is refused at exactly 180000 ms.
        clock.Advance(179000);
        EXPECT_FALSE(tracking.IsOnOutTrackList(B, KADEMLIA2_REQ)) << start;
        EXPECT_FALSE(tracking.IsOnOutTrackList(A, KADEMLIA2_HELLO_REQ)) << start;
        EXPECT_FALSE(tracking.IsOnOutTrackList(A, 0x29)) << start;
        // The third argument leaves the record in place. Without it this lookup would use the
        // record up and the next one would fail.
        EXPECT_TRUE(tracking.IsOnOutTrackList(A, KADEMLIA2_REQ, true)) << start << ": kept";
        EXPECT_TRUE(tracking.IsOnOutTrackList(A, KADEMLIA2_REQ)) << start;
        EXPECT_FALSE(tracking.IsOnOutTrackList(A, KADEMLIA2_REQ)) << start << ": an answer is taken once";

        tracking.AddTrackedOutPacket(B, KADEMLIA2_PING);
        clock.Advance(180000);
        EXPECT_FALSE(tracking.IsOnOutTrackList(B, KADEMLIA2_PING)) << start << ": three minutes is too late";
    }
}

TEST(KadPacketTracking, LegacyChallenges)
{
    for (const uint32_t start : STARTS)
    {
        CKadTestClock clock;
        clock.tick = start;
        CKadTestClientSide clientSide;
        CPacketTracking tracking(clock, clientSide);
        const CKadUInt128 contact(7u);
        CKadUInt128 found;

        // A challenge of 0 stands for a contact whose answer cannot be compared, so 12345 is
        // accepted below, but only with the opcode that was sent.
        tracking.AddLegacyChallenge(contact, CKadUInt128(0u), A, KADEMLIA2_PING);
        EXPECT_TRUE(tracking.HasActiveLegacyChallenge(A));
        EXPECT_FALSE(tracking.IsLegacyChallenge(CKadUInt128(5u), A, KADEMLIA2_HELLO_REQ, found));
        EXPECT_TRUE(tracking.IsLegacyChallenge(CKadUInt128(12345u), A, KADEMLIA2_PING, found)) << "0 accepts any";
        EXPECT_EQ(found, contact);
        EXPECT_FALSE(tracking.HasActiveLegacyChallenge(A)) << "used up";

        tracking.AddLegacyChallenge(contact, CKadUInt128(99u), B, KADEMLIA2_PING);
        {
            CLogCapture log;
            // A wrong answer is reported but does not use up the challenge: the right one, 99,
            // still succeeds afterwards.
            EXPECT_FALSE(tracking.IsLegacyChallenge(CKadUInt128(98u), B, KADEMLIA2_PING, found));
            EXPECT_EQ(log.problems,
                      QStringList{QStringLiteral("Kad: IsLegacyChallenge: Wrong challenge answer received, client not "
                                                 "verified (10.0.0.2)")});
        }
        EXPECT_TRUE(tracking.IsLegacyChallenge(CKadUInt128(99u), B, KADEMLIA2_PING, found));

        tracking.AddLegacyChallenge(contact, CKadUInt128(99u), B, KADEMLIA2_PING);
        clock.Advance(180000);
        // A fresh capture shows that an expired challenge is treated as absent, with no complaint
        // about a wrong answer, even though 99 would have matched.
        CLogCapture log;
        EXPECT_FALSE(tracking.HasActiveLegacyChallenge(B));
        EXPECT_FALSE(tracking.IsLegacyChallenge(CKadUInt128(99u), B, KADEMLIA2_PING, found)) << "expired";
        EXPECT_TRUE(log.problems.isEmpty());
    }
}
} // namespace
