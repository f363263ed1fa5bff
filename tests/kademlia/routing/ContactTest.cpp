/*
 * Drives single contacts through answers, checks and address changes, with a test clock that is
 * moved by hand. The contact keeps reading the clock it was built with, so the clock must outlive
 * it. UpdateType stands for an answer and lowers the type with age, while CheckingType raises it
 * step by step up to 4.
 */
#include "kademlia/routing/Contact.h"
#include "kademlia/KadTestNode.h"

#include <gtest/gtest.h>

namespace
{
using namespace Kademlia;

CContact MakeContact(const CKadTestClock& clock)
{
    return CContact(clock, CKadUInt128(0x1234u), CKadUInt128(0x0F0Fu), 0x01020304, 4672, 4662, 8, KadUDPKeyPair{},
                    true);
}

TEST(KadContact, StartsNewWithTheDistanceToItsReference)
{
    CKadTestClock clock;
    const CContact contact = MakeContact(clock);
    // The distance is the XOR of both IDs: 0x1234 ^ 0x0F0F = 0x1D3B.
    EXPECT_EQ(contact.GetDistance(), CKadUInt128(0x1234u ^ 0x0F0Fu));
    EXPECT_EQ(contact.GetType(), CContact::TYPE_NEW);
    EXPECT_EQ(contact.GetExpireTime(), 0);
    EXPECT_EQ(contact.GetCreatedTime(), clock.time);
    EXPECT_EQ(contact.GetLastSeen(), 0);
    EXPECT_FALSE(contact.InUse());

    CContact copy(contact);
    // A new ID must bring a new distance with it, here 0x00FF ^ 0x0F00 = 0x0FFF, or the copy would
    // keep the old one.
    copy.SetClientID(CKadUInt128(0x00FFu), CKadUInt128(0x0F00u));
    EXPECT_EQ(copy.GetDistance(), CKadUInt128(0x0FFFu));
}

// The type follows the age of the contact when it answers; the expiry tells when it is asked again.
TEST(KadContact, AnswerSetsTypeAndExpiryByAge)
{
    struct SCase
    {
        time_t age;
        uint8_t type;
        time_t expiresIn;
    };
    // The rows sit on both sides of each limit: 3540 s is still type 2, 3600 s is type 1, 7199 s
    // stays there and 7200 s gives type 0.
    const SCase cases[] = {
        {0, 2, 3600}, {59 * 60, 2, 3600}, {3600, 1, 5400}, {7199, 1, 5400}, {7200, 0, 7200}, {3 * 3600, 0, 7200},
    };
    for (const SCase& c : cases)
    {
        CKadTestClock clock;
        CContact contact = MakeContact(clock);
        clock.time += c.age;
        contact.UpdateType();
        EXPECT_EQ(contact.GetType(), c.type) << c.age;
        EXPECT_EQ(contact.GetExpireTime(), clock.time + c.expiresIn) << c.age;
        EXPECT_EQ(contact.GetLastSeen(), clock.time) << c.age;
    }
}

TEST(KadContact, CheckingRaisesTheTypeAtMostOnceInTenSecondsAndStopsAtFour)
{
    CKadTestClock clock;
    CContact contact = MakeContact(clock);
    contact.UpdateType(); // type 2
    contact.CheckingType();
    EXPECT_EQ(contact.GetType(), 2) << "within 10 s of its creation";
    clock.time += 10;
    contact.CheckingType();
    EXPECT_EQ(contact.GetType(), 3);
    EXPECT_EQ(contact.GetExpireTime(), clock.time + 120);
    clock.time += 5;
    contact.CheckingType();
    EXPECT_EQ(contact.GetType(), 3);
    clock.time += 5;
    // Ten seconds after the last raise, though five after the refused call: a refused call does
    // not start the wait again.
    contact.CheckingType();
    EXPECT_EQ(contact.GetType(), 4);
    EXPECT_EQ(contact.GetLastSeen(), 0);
    const time_t expires = contact.GetExpireTime();
    clock.time += 60;
    contact.CheckingType();
    EXPECT_EQ(contact.GetType(), 4);
    EXPECT_EQ(contact.GetExpireTime(), expires);
}

TEST(KadContact, AddressChangeClearsVerificationAndUseNeverGoesBelowZero)
{
    CKadTestClock clock;
    CContact contact = MakeContact(clock);
    contact.SetIPAddress(0x01020304);
    EXPECT_TRUE(contact.IsIpVerified());
    contact.SetIPAddress(0x01020305);
    EXPECT_FALSE(contact.IsIpVerified());
    EXPECT_EQ(contact.GetIPAddress(), 0x01020305u);

    contact.IncUse();
    contact.DecUse();
    contact.DecUse();
    EXPECT_EQ(contact.GetInUse(), 0u);
    contact.IncUse();
    EXPECT_TRUE(contact.InUse());

    // The first call answers true and the second false, so asking changes the contact and the
    // order of these lines matters.
    EXPECT_TRUE(contact.CheckIfKad2());
    EXPECT_FALSE(contact.CheckIfKad2());
}
} // namespace
