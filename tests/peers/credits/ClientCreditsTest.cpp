/*
 * Exercises the credits of a single client: its traffic totals, the score ratio built from them,
 * the binding of its key and the start of its waiting time. The identity tests follow one
 * sequence: SetSecureIdent() stores the peer's key, SetChallengeSent() records the number to sign,
 * CTestPeer signs it and VerifyIdent() ties the outcome to one IP. What later calls count or
 * return for an IP depends on that state, so the steps cannot be reordered. Ticks are compared
 * exactly, so the clock has to stand still between calls to CClock::Advance().
 */
#include "CreditsFixture.h"
#include "TestNames.h"

#include <gtest/gtest.h>

namespace
{
struct SRatioCase
{
    const char* what;
    uint64_t downloaded;
    uint64_t uploaded;
    float ratio;
};

class CreditRatioTest : public CreditsTest, public ::testing::WithParamInterface<SRatioCase>
{
};

TEST_P(CreditRatioTest, IsTheSmallestOfTheThreeLimitsWithinOneToTen)
{
    auto list = MakeList();
    CClientCredits* credits = list->GetCredit(TestUserHash(1).data());
    credits->AddDownloaded(IP_A, GetParam().downloaded);
    credits->AddUploaded(IP_A, GetParam().uploaded);
    // The totals must keep 64 bits. Cut to 32, the case of 5 GiB given and 4 GiB taken would
    // become 1 GiB and 0, and its ratio 10 instead of 2.5.
    EXPECT_EQ(credits->GetDownloadedTotal(), GetParam().downloaded);
    EXPECT_EQ(credits->GetUploadedTotal(), GetParam().uploaded);
    // For 100 MiB given and 80 MiB taken the limits are 200 / 80 = 2.5 and sqrt(102) = 10.1, so
    // 2.5 wins. The line for small amounts rises from 1 at one MiB to 3.34 just below 9646899
    // bytes; from there on sqrt(11.2) = 3.34664 applies, and the tolerance is tight enough to tell
    // the two apart.
    EXPECT_NEAR(credits->GetScoreRatio(IP_A), GetParam().ratio, 1e-3);
}

// Expected values worked out by hand: min(2D/U or 10, sqrt(D/MiB + 2), the first-megabytes line), within 1..10.
INSTANTIATE_TEST_SUITE_P(Credits, CreditRatioTest,
                         ::testing::Values(SRatioCase{"nothing given", 0, 0, 1.0f},
                                           SRatioCase{"below one megabyte", 943718, 0, 1.0f},
                                           SRatioCase{"exactly one megabyte", MIB, 0, 1.0f},
                                           SRatioCase{"two megabytes nothing taken", 2 * MIB, 0, 1.28537f},
                                           SRatioCase{"just below the full amount", 9646898, 0, 3.34f},
                                           SRatioCase{"at the full amount the root limits", 9646899, 0, 3.34664f},
                                           SRatioCase{"hundred given ten taken", 100 * MIB, 10 * MIB, 10.0f},
                                           SRatioCase{"hundred given eighty taken", 100 * MIB, 80 * MIB, 2.5f},
                                           SRatioCase{"taken more than given", 10 * MIB, 100 * MIB, 1.0f},
                                           SRatioCase{"beyond 32 bits", 5 * 1024 * MIB, 4 * 1024 * MIB, 2.5f}),
                         ByCaseDescription{});

// A peer whose identity for the asking IP is not proven neither earns nor uses credits while identification works
// here; identified peers and every peer while identification is off count as usual.
struct SDoubtCase
{
    const char* what;
    bool secureIdent;
    int verification; // 0 none (a received key only), 1 failed, 2 succeeded from IP_A
    uint32_t askingIP;
    EIdentState state;
    bool counts;
};

class IdentityDoubtTest : public CreditsTest, public ::testing::WithParamInterface<SDoubtCase>
{
};

TEST_P(IdentityDoubtTest, DecidesWhetherBytesAndRatioCount)
{
    const SDoubtCase& c = GetParam();
    CTestPeer peer(Path("peer"));
    // Set before the list is created, so that the list starts with identification on or off as the
    // case wants.
    thePrefs.SetValue(EPref::SecureIdent, c.secureIdent ? 1 : 0);
    auto list = MakeList();

    CClientCredits* credits = list->GetCredit(TestUserHash(7).data());
    credits->AddDownloaded(IP_A, 100 * MIB); // before any key arrived: counted
    ASSERT_TRUE(credits->SetSecureIdent(peer.Key(), peer.KeyLength()));
    if (c.verification > 0)
    {
        credits->SetChallengeSent(0x01020304);
        // For a failed verification the peer signs a different number from the one recorded as
        // sent, so the signature is well formed but does not match.
        const auto signature = peer.SignFor(*list, c.verification == 2 ? 0x01020304 : 0x0BADBAD0, 0, 0);
        ASSERT_FALSE(signature.empty());
        EXPECT_EQ(list->VerifyIdent(credits, signature.data(), uint8_t(signature.size()), IP_A, 0),
                  c.verification == 2);
    }

    EXPECT_EQ(credits->GetIdentStateForIP(c.askingIP), c.state);
    // Read after the verification, because a first success resets the totals and the 100 MiB from
    // above are gone by then.
    const uint64_t downloadedBefore = credits->GetDownloadedTotal();
    const uint64_t uploadedBefore = credits->GetUploadedTotal();
    credits->AddDownloaded(c.askingIP, 10 * MIB);
    credits->AddUploaded(c.askingIP, 10 * MIB);
    EXPECT_EQ(credits->GetDownloadedTotal(), downloadedBefore + (c.counts ? 10 * MIB : 0));
    EXPECT_EQ(credits->GetUploadedTotal(), uploadedBefore + (c.counts ? 10 * MIB : 0));
    // Checked after the additions because an identified peer has only 1 byte left from its reset.
    // With 10 MiB more in each direction its ratio is about 2, while a peer in doubt gets 1
    // despite its stored 100 MiB.
    EXPECT_EQ(credits->GetScoreRatio(c.askingIP) > 1.0f, c.counts);
}

// The first and the last case share the state IDENT_NEEDED but differ in whether bytes count, so
// the preference has to be consulted as well as the state.
INSTANTIATE_TEST_SUITE_P(
    Credits, IdentityDoubtTest,
    ::testing::Values(SDoubtCase{"key received not verified", true, 0, IP_A, IDENT_NEEDED, false},
                      SDoubtCase{"verification failed", true, 1, IP_A, IDENT_FAILED, false},
                      SDoubtCase{"identified at its IP", true, 2, IP_A, IDENT_IDENTIFIED, true},
                      SDoubtCase{"identified elsewhere", true, 2, IP_B, IDENT_FROM_OTHER_IP, false},
                      SDoubtCase{"unverified while identification is off", false, 0, IP_A, IDENT_NEEDED, true}),
    ByCaseDescription{});

TEST_F(CreditsTest, FirstVerificationBindsTheKeyAndDiscardsEarlierCredits)
{
    CTestPeer peer(Path("peer"));
    auto list = MakeList();
    CClientCredits* credits = list->GetCredit(TestUserHash(3).data());
    // These credits are gathered before the user has proven any identity, which is why binding the
    // key drops them.
    credits->AddDownloaded(IP_A, 500 * MIB);
    credits->AddUploaded(IP_A, 20 * MIB);
    ASSERT_TRUE(credits->SetSecureIdent(peer.Key(), peer.KeyLength()));
    credits->SetChallengeSent(77);
    const auto signature = peer.SignFor(*list, 77, IP_A, 20);
    ASSERT_EQ(signature.size(), 48u); // a 384-bit modulus
    ASSERT_TRUE(list->VerifyIdent(credits, signature.data(), uint8_t(signature.size()), IP_A, 20));

    // The reset leaves 1 byte and not 0 on each side; a record with both totals at zero would be
    // left out when the list is saved.
    EXPECT_EQ(credits->GetDownloadedTotal(), 1u);
    EXPECT_EQ(credits->GetUploadedTotal(), 1u);
    // The bound key never changes, and later credits count in full.
    EXPECT_FALSE(credits->SetSecureIdent(list->GetPublicKey(), list->GetPublicKeyLength()));
    credits->AddDownloaded(IP_A, 10 * MIB);
    EXPECT_EQ(credits->GetDownloadedTotal(), 10 * MIB + 1);
    // A later verification of the same user resets nothing.
    ASSERT_TRUE(list->VerifyIdent(credits, signature.data(), uint8_t(signature.size()), IP_A, 20));
    // Another reset would bring the total back down to 1.
    EXPECT_EQ(credits->GetDownloadedTotal(), 10 * MIB + 1);
}

TEST_F(CreditsTest, KeyLongerThanTheRecordHoldsIsRefused)
{
    auto list = MakeList();
    CClientCredits* credits = list->GetCredit(TestUserHash(1).data());
    const std::array<uint8_t, 81> key{};
    EXPECT_FALSE(credits->SetSecureIdent(key.data(), 81));
    // A refused key leaves no trace: the state is still that of a user without a key, and a key of
    // exactly 80 bytes is accepted afterwards.
    EXPECT_EQ(credits->GetIdentStateForIP(IP_A), IDENT_NOT_AVAILABLE);
    EXPECT_TRUE(credits->SetSecureIdent(key.data(), 80));
    EXPECT_EQ(credits->GetIdentStateForIP(IP_A), IDENT_NEEDED);
}

TEST_F(CreditsTest, NothingIsSignedWithoutSecureIdentification)
{
    thePrefs.SetValue(EPref::SecureIdent, 0);
    auto list = MakeList();
    EXPECT_FALSE(list->IsSecureIdentAvailable());
    EXPECT_EQ(list->GetPublicKeyLength(), 0);
    CClientCredits* credits = list->GetCredit(TestUserHash(1).data());
    std::array<uint8_t, 250> signature{};
    // Without a key pair the signature length is 0, which a caller has to treat as having nothing
    // to send.
    EXPECT_EQ(credits->CreateSignature(signature.data(), 250, IP_A, 10), 0);
    ASSERT_TRUE(credits->SetSecureIdent(signature.data(), 76));
    EXPECT_FALSE(list->VerifyIdent(credits, signature.data(), 48, IP_A, 0));
    // Storing a key gives IDENT_NEEDED even while identification is off, as the last
    // IdentityDoubtTest case shows. It is the VerifyIdent() call that turns the state into
    // IDENT_NOT_AVAILABLE.
    EXPECT_EQ(credits->GetIdentStateForIP(IP_A), IDENT_NOT_AVAILABLE);
    EXPECT_FALSE(QFile::exists(Path("cryptkey.dat")));
}

TEST_F(CreditsTest, UnkeyedPeerKeepsItsWaitAcrossAddresses)
{
    auto list = MakeList();
    CClientCredits* credits = list->GetCredit(TestUserHash(1).data());
    const uint32_t created = GetTickCount();
    EXPECT_EQ(credits->GetSecureWaitStartTime(IP_A), created);
    CClock::Advance(60000);
    // Without a key there is nothing to prove, so a change of address does not cost the peer its
    // 60 seconds of waiting.
    EXPECT_EQ(credits->GetSecureWaitStartTime(IP_B), created);

    credits->ClearWaitStartTime();
    // A cleared wait restarts one millisecond in the past, not at the present tick.
    EXPECT_EQ(credits->GetSecureWaitStartTime(IP_A), GetTickCount() - 1);
}

TEST_F(CreditsTest, KeyedPeerWaitsAnewFromANewAddressUntilItIsIdentifiedThere)
{
    CTestPeer peer(Path("peer"));
    auto list = MakeList();
    CClientCredits* credits = list->GetCredit(TestUserHash(1).data());
    ASSERT_TRUE(credits->SetSecureIdent(peer.Key(), peer.KeyLength()));
    credits->SetChallengeSent(5);
    const auto fromA = peer.SignFor(*list, 5, 0, 0);
    ASSERT_TRUE(list->VerifyIdent(credits, fromA.data(), uint8_t(fromA.size()), IP_A, 0));

    const uint32_t secureStart = credits->GetSecureWaitStartTime(IP_A);
    EXPECT_EQ(secureStart, GetTickCount()); // a new record waits from its creation
    CClock::Advance(60000);
    // From another address the bound key is not proven: the wait starts now, and stays from then on there.
    EXPECT_EQ(credits->GetSecureWaitStartTime(IP_B), GetTickCount());
    // The query just made is what set the start for IP_B, so it has to come before the clock moves
    // on. With creation at tick T, IP_B gets T + 60000 and still reports that at T + 61000.
    const uint32_t unprovenStart = GetTickCount();
    CClock::Advance(1000);
    EXPECT_EQ(credits->GetSecureWaitStartTime(IP_B), unprovenStart);

    // Once the peer proves itself from the new address it has its earlier secure start back.
    credits->SetChallengeSent(6);
    const auto fromB = peer.SignFor(*list, 6, 0, 0);
    ASSERT_TRUE(list->VerifyIdent(credits, fromB.data(), uint8_t(fromB.size()), IP_B, 0));
    // Back to T, the start from the record's creation: the unproven wait at IP_B replaced the
    // value returned, not the stored secure one.
    EXPECT_EQ(credits->GetSecureWaitStartTime(IP_B), secureStart);
}
} // namespace
