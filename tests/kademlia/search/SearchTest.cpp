#include "kademlia/KadStartedNode.h"
#include "kademlia/node/KadClientSearcher.h"
#include "kademlia/search/Search.h"
#include "kademlia/search/SearchManager.h"
#include "kademlia/store/Indexed.h"
#include "kademlia/utils/KadAddress.h"
#include "LogCapture.h"
#include "TestNames.h"
#include "TestWait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace
{
using namespace Kademlia;

class KadLookup : public ::testing::Test, public KadStartedNode
{
protected:
    KadLookup()
    {
        target.SetValueRandom();
        // Random IDs spread over the table's zones; each of its own /24.
        for (uint32_t k = 1; k <= 150; ++k)
        {
            CKadUInt128 id;
            id.SetValueRandom();
            AddContact(id, k);
        }
        EXPECT_GE(engine.GetRoutingZone()->GetNumContacts(), 60u) << "enough for 50 candidates";
    }

    CSearchManager& Searches() { return engine.GetSearchManager(); }

    // The table's contacts nearest the target, by brute force over every contact the fixture added.
    std::vector<CContact*> Nearest(size_t count) const { return NearestAdded(target, count); }

    // A contact of a routing answer: its distance is to the lookup's target.
    std::unique_ptr<CContact> LookupContact(const CKadUInt128& distance, uint32_t ip) const
    {
        return std::make_unique<CContact>(context->clock, AtDistance(target, distance), target, ip, 4672, 4662, 8,
                                          KadUDPKeyPair{}, false);
    }

    CKadUInt128 target;
};

// At its start a lookup asks the three contacts of the table nearest its target (a plain node lookup one), each
// for as many contacts as its kind wants, obfuscated towards a node of version 8 with the key it gave us.
TEST_F(KadLookup, StartAsksTheNearestContacts)
{
    struct SCase
    {
        uint32_t type;
        size_t asked;
        uint8_t count;
    };
    const SCase cases[] = {
        {CSearch::KEYWORD, 3, 2},   {CSearch::FILE, 3, 2},          {CSearch::STOREKEYWORD, 3, 4},
        {CSearch::FINDBUDDY, 3, 4}, {CSearch::NODECOMPLETE, 3, 11}, {CSearch::NODE, 1, 11},
    };
    TakeSent();
    for (const SCase& c : cases)
    {
        ASSERT_NE(Searches().PrepareLookup(c.type, true, target), nullptr) << c.type;
        const std::vector<CKadTestContext::SSent> sent = TakeSent();
        const std::vector<CContact*> nearest = Nearest(c.asked);
        ASSERT_EQ(sent.size(), c.asked) << c.type;
        for (size_t i = 0; i < sent.size(); ++i)
        {
            CFixtureBytes payload;
            payload.U8(c.count);
            PutID(payload, target);
            PutID(payload, nearest[i]->GetClientID());
            EXPECT_EQ(sent[i].datagram, Datagram(KADEMLIA2_REQ, payload.data)) << c.type << " " << i;
            EXPECT_EQ(sent[i].ip, nearest[i]->GetIPAddress());
            EXPECT_TRUE(sent[i].hasTarget);
            EXPECT_EQ(sent[i].target, nearest[i]->GetClientID());
            EXPECT_EQ(sent[i].receiverVerifyKey, nearest[i]->GetUDPKey().key);
        }
        EXPECT_EQ(Searches().PrepareLookup(c.type, true, target), nullptr) << "one lookup per target";
        Searches().StopSearch(Searches().GetSearch(target)->GetSearchID(), false);
        EXPECT_FALSE(Searches().IsSearching(target));
    }
    // The held contacts went back to the table when the lookups ended.
    for (CContact* contact : Nearest(50))
        EXPECT_FALSE(contact->InUse());
}

// One answer may not steer the lookup to one host or one network, and only contacts nearer than the one that named
// them are asked at once.
TEST_F(KadLookup, AnswerContactsAreFilteredAndOnlyNearerOnesAsked)
{
    CSearch* search = Searches().PrepareLookup(CSearch::NODECOMPLETE, true, target);
    ASSERT_NE(search, nullptr);
    TakeSent();
    const CContact* sender = Nearest(1)[0];
    const CKadUInt128 senderDistance = search->GetTried().begin()->first;
    ASSERT_EQ(search->GetTried().begin()->second, sender);
    const uint32_t senderSubnet = sender->GetIPAddress() & 0xFFFFFF00;

    // Distances below the sender's: its highest bit set shifted down.
    CKadUInt128 nearer(senderDistance);
    unsigned top = 0;
    while (top < 127 && senderDistance.GetBitNumber(top) == 0)
        ++top;
    ASSERT_LT(top, 120u) << "the nearest table contact is not that near";
    const auto below = [&](uint32_t k) { return Bit(top + 2, k); };
    LookupContactList answer;
    answer.push_back(LookupContact(below(1), 0x50000001));          // taken, asked
    answer.push_back(LookupContact(below(2), 0x50000001));          // same address: skipped
    answer.push_back(LookupContact(below(3), senderSubnet | 0x77)); // the sender's /24, second: taken, asked
    answer.push_back(LookupContact(below(4), senderSubnet | 0x78)); // third of that /24: skipped
    answer.push_back(LookupContact(below(5), 0xC0A80105));          // LAN: never counts as crowding
    answer.push_back(LookupContact(below(6), 0xC0A80106));
    answer.push_back(LookupContact(Bit(0, 9), 0x50000101)); // farther than the sender: kept, not asked
    answer.push_back(LookupContact(search->GetPossible().rbegin()->first, 0x50000201)); // a candidate: skipped
    const size_t possibleBefore = search->GetPossible().size();
    CLogCapture log;
    search->ProcessResponse(sender->GetIPAddress(), sender->GetUDPPort(), std::move(answer));
    const QString senderText = KadIPToString(sender->GetIPAddress());
    EXPECT_EQ(log.problems,
              (QStringList{QStringLiteral("Multiple KadIDs pointing to same IP (80.0.0.1) in KADEMLIA(2)_RES answer - "
                                          "ignored, sent by ") +
                               senderText,
                           QStringLiteral("More than 2 KadIDs pointing to same Subnet (%1) in KADEMLIA(2)_RES answer "
                                          "- ignored, sent by %2")
                               .arg(KadIPToString(senderSubnet), senderText)}));

    const ContactMap& possible = search->GetPossible();
    EXPECT_EQ(possible.size(), possibleBefore + 5);
    for (uint32_t k : {1u, 3u, 5u, 6u})
        EXPECT_TRUE(possible.contains(below(k))) << k;
    for (uint32_t k : {2u, 4u})
        EXPECT_FALSE(possible.contains(below(k))) << k;
    EXPECT_TRUE(possible.contains(Bit(0, 9)));
    EXPECT_TRUE(search->GetResponded().contains(senderDistance));
    EXPECT_EQ(search->GetAnswers(), 1u);

    // The three nearest of the nearer ones are asked at once, the farther one is not.
    std::vector<uint32_t> asked;
    for (const CKadTestContext::SSent& sent : TakeSent(KADEMLIA2_REQ))
        asked.push_back(sent.ip);
    EXPECT_EQ(asked, (std::vector<uint32_t>{0x50000001, senderSubnet | 0x77, 0xC0A80105}));
    EXPECT_FALSE(search->GetTried().contains(below(6))) << "three at most are in flight from one answer";
    EXPECT_FALSE(search->GetTried().contains(Bit(0, 9)));
}

// An answer naming more contacts than the request asked for is ignored whole, even its sender's answer.
TEST_F(KadLookup, AnswerWithMoreContactsThanAskedIsIgnored)
{
    CSearch* search = Searches().PrepareLookup(CSearch::FILE, true, target);
    ASSERT_NE(search, nullptr);
    TakeSent();
    const CContact* sender = Nearest(1)[0];
    const size_t possibleBefore = search->GetPossible().size();
    LookupContactList answer;
    for (uint32_t k = 1; k <= 3; ++k)
        answer.push_back(LookupContact(Bit(120, k), 0x50000001 + (k << 8)));
    CLogCapture log;
    search->ProcessResponse(sender->GetIPAddress(), sender->GetUDPPort(), std::move(answer));
    EXPECT_EQ(log.problems, QStringList{QStringLiteral("Node %1 sent more contacts than requested on a routing query, "
                                                       "ignoring response")
                                            .arg(KadIPToString(sender->GetIPAddress()))});
    EXPECT_EQ(search->GetPossible().size(), possibleBefore);
    EXPECT_TRUE(search->GetResponded().empty());
    EXPECT_TRUE(TakeSent().empty());
}

// A step waits three seconds after the last answer; then it sends the kind's request to the answered contacts
// nearer than the first one not asked yet, and asks that one.
TEST_F(KadLookup, StepWaitsForAnswersThenAsksTheNextCandidate)
{
    CSearch* search = Searches().PrepareLookup(CSearch::KEYWORD, true, target);
    ASSERT_NE(search, nullptr);
    TakeSent();
    const std::vector<CContact*> nearest = Nearest(4);
    search->ProcessResponse(nearest[0]->GetIPAddress(), nearest[0]->GetUDPPort(), {});
    for (int second = 1; second <= 2; ++second)
    {
        context->clock.time += 1;
        search->JumpStart();
        EXPECT_TRUE(TakeSent().empty()) << second;
    }
    context->clock.time += 1;
    search->JumpStart();
    // Beside the keyword search that the answered contact gets when it is near enough to the target.
    const std::vector<CKadTestContext::SSent> sent = TakeSent(KADEMLIA2_REQ);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ip, nearest[3]->GetIPAddress()) << "the three asked left the candidates";
    CKadUInt128 distance(nearest[0]->GetClientID());
    distance.Xor(target);
    EXPECT_EQ(search->GetClosestDistanceFound(), distance) << "the answered one got the kind's request";
    EXPECT_EQ(search->GetRoutingRequestsSent(), 4u);
}

// Every kind ends by its own rules: the lifetime, the age up to which it asks, and the answers that stop it early;
// a stopped lookup lives 15 seconds more for late answers.
struct SEndCase
{
    const char* what;
    uint32_t type;
    uint32_t answersAtFive;
    int goneAt;
};

class KadLookupEnds : public KadLookup, public ::testing::WithParamInterface<SEndCase>
{
};

TEST_P(KadLookupEnds, AtItsKindsTime)
{
    const SEndCase& c = GetParam();
    CSearch* search = Searches().PrepareLookup(c.type, true, target);
    ASSERT_NE(search, nullptr);
    const uint32_t id = search->GetSearchID();
    for (int second = 1; second < c.goneAt; ++second)
    {
        Tick();
        ASSERT_TRUE(Searches().IsSearching(target)) << second;
        if (second == 5)
            for (uint32_t i = 0; i < c.answersAtFive; ++i)
                Searches().ProcessPublishResult(target, 0, false);
    }
    Tick();
    EXPECT_FALSE(Searches().IsSearching(target));
    EXPECT_FALSE(Searches().IsSearching(id));
    const auto ended = std::find_if(context->ended.begin(), context->ended.end(),
                                    [&](const CKadTestContext::SEnded& e) { return e.target == target; });
    ASSERT_NE(ended, context->ended.end());
    EXPECT_EQ(ended->type, c.type);
    EXPECT_EQ(ended->searchID, id);
    // The search window hears of a keyword search's end.
    EXPECT_EQ(context->keywordSearchesFinished,
              c.type == CSearch::KEYWORD ? std::vector<uint32_t>{id} : std::vector<uint32_t>{});
}

// 50 candidates: after the three of the start one more is asked each second from the third second on, so a kind
// that asks for longer runs out of candidates at 51 seconds and ends 15 seconds later.
INSTANTIATE_TEST_SUITE_P(Kademlia, KadLookupEnds,
                         ::testing::Values(SEndCase{"node lookup lives 45 s", CSearch::NODE, 0, 45},
                                           SEndCase{"special node lookup lives 45 s", CSearch::NODESPECIAL, 0, 45},
                                           SEndCase{"source search asks until 25 s", CSearch::FILE, 0, 41},
                                           SEndCase{"keyword search asks until 25 s", CSearch::KEYWORD, 0, 41},
                                           SEndCase{"notes search stops at 50 answers", CSearch::NOTES, 50, 21},
                                           SEndCase{"notes search goes on with 49", CSearch::NOTES, 49, 41},
                                           SEndCase{"callback search stops at 20 answers", CSearch::FINDSOURCE, 20, 21},
                                           SEndCase{"source publish stops at 10 answers", CSearch::STOREFILE, 10, 21},
                                           SEndCase{"notes publish stops at 10 answers", CSearch::STORENOTES, 10, 21},
                                           SEndCase{"buddy search stops at 10 answers", CSearch::FINDBUDDY, 10, 21},
                                           SEndCase{"keyword publish runs out of candidates", CSearch::STOREKEYWORD, 0,
                                                    66}),
                         ByCaseDescription());

// A self lookup that a dozen nodes answered ends after its tenth second and lets the node publish.
TEST_F(KadLookup, CompleteNodeLookupEndsEarlyAfterTwelveAnswers)
{
    CSearch* search = Searches().PrepareLookup(CSearch::NODECOMPLETE, true, target);
    ASSERT_NE(search, nullptr);
    EXPECT_FALSE(engine.GetPublish());
    // Each answer names one node nearer than all before, which is asked next and answers in turn.
    const CContact* first = search->GetTried().begin()->second;
    uint32_t ip = first->GetIPAddress();
    uint16_t port = first->GetUDPPort();
    for (uint32_t k = 0; k < 12; ++k)
    {
        LookupContactList answer;
        const uint32_t next = 0x50000001 + (k << 8);
        answer.push_back(LookupContact(Bit(100 + k), next));
        search->ProcessResponse(ip, port, std::move(answer));
        ip = next;
        port = 4672;
    }
    EXPECT_EQ(search->GetAnswers(), 12u);
    for (int second = 1; second <= 10; ++second)
    {
        Tick();
        ASSERT_TRUE(Searches().IsSearching(target)) << second;
    }
    Tick();
    EXPECT_FALSE(Searches().IsSearching(target));
    EXPECT_TRUE(engine.GetPublish());
}

// A keyword the nodes near it report overloaded rests: its publishing lookup ends with a load record for the
// share of a week its average load says, and no new one starts meanwhile.
TEST_F(KadLookup, OverloadedKeywordRestsForItsShareOfAWeek)
{
    ASSERT_TRUE(WaitUntil([&] { return engine.GetIndexed()->IsLoaded(); }));
    CSearch* search = Searches().PrepareLookup(CSearch::STOREKEYWORD, true, target);
    ASSERT_NE(search, nullptr);
    Searches().ProcessPublishResult(target, 40, true);
    Searches().ProcessPublishResult(target, 60, true);
    Searches().ProcessPublishResult(target, 99, false);
    EXPECT_EQ(search->GetAnswers(), 3u);
    EXPECT_EQ(search->GetNodeLoad(), 50u);
    const time_t end = context->clock.time;
    Searches().StopSearch(search->GetSearchID(), false);

    EXPECT_EQ(Searches().PrepareLookup(CSearch::STOREKEYWORD, true, target), nullptr);
    context->clock.time = end + 302400;
    EXPECT_EQ(Searches().PrepareLookup(CSearch::STOREKEYWORD, true, target), nullptr) << "half a week at 50 %";
    context->clock.time = end + 302401;
    EXPECT_NE(Searches().PrepareLookup(CSearch::STOREKEYWORD, true, target), nullptr);

    // A load of 20 or less leaves no record.
    CKadUInt128 other;
    other.SetValueRandom();
    CSearch* light = Searches().PrepareLookup(CSearch::STOREKEYWORD, true, other);
    ASSERT_NE(light, nullptr);
    Searches().ProcessPublishResult(other, 20, true);
    Searches().StopSearch(light->GetSearchID(), false);
    EXPECT_NE(Searches().PrepareLookup(CSearch::STOREKEYWORD, true, other), nullptr);
}

TEST_F(KadLookup, KeywordSearchTextsForTheUser)
{
    try
    {
        Searches().PrepareFindKeywords(QStringLiteral("ab cd"), 0, nullptr);
        FAIL() << "no keyword of three bytes";
    }
    catch (const QString& text)
    {
        EXPECT_EQ(text, QStringLiteral("Keyword too short.\r\n\r\nThe keyword(s) used in a Kad search expression must "
                                       "have a minimum length of 3 characters."));
    }
    const QByteArray terms = QByteArray::fromHex("0102");
    CSearch* search = Searches().PrepareFindKeywords(QStringLiteral("Foo Bart"), uint32_t(terms.size()),
                                                     reinterpret_cast<const uint8_t*>(terms.constData()));
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->GetTarget(), CKadEngine::GetKeywordHash(QStringLiteral("foo")));
    EXPECT_EQ(search->GetWords(), (QStringList{QStringLiteral("foo"), QStringLiteral("bart")}));
    EXPECT_EQ(search->GetGUIName(), QStringLiteral("Foo Bart"));
    EXPECT_EQ(search->GetSearchTermData(), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(TakeSent(KADEMLIA2_REQ).size(), 3u);
    try
    {
        Searches().PrepareFindKeywords(QStringLiteral("FOO baz"), 0, nullptr);
        FAIL() << "the first word is searched already";
    }
    catch (const QString& text)
    {
        EXPECT_EQ(text,
                  QStringLiteral("There is already a Kad search ongoing for the keyword \"foo\".\r\n\r\nTo search "
                                 "again for that keyword, either wait until this keyword search is finished "
                                 "or close the according search results pane."));
    }
    EXPECT_EQ(Searches().GetSearches().size(), 1u);
    EXPECT_FALSE(Searches().FindNode(search->GetTarget(), false)) << "the target is looked up already";
    EXPECT_GT(search->GetSearchID(), 0u);
    EXPECT_LT(search->GetSearchID(), 0x80000000u);
}

// What waits for a node's address: the table answers while it saw the node lately, else a lookup for the ID, which
// reports the node it reaches, or that it found nothing.
class CRecordingSearcher final : public CKadClientSearcher
{
public:
    void KadSearchNodeIDByIPResult(EStatus, const uint8_t*) override {}
    void KadSearchIPByNodeIDResult(EStatus status, uint32_t ip, uint16_t port) override
    {
        results.push_back({status, ip, port});
    }
    struct SResult
    {
        EStatus status;
        uint32_t ip;
        uint16_t port;
    };
    std::vector<SResult> results;
};

TEST_F(KadLookup, NodeAddressFromTheTableOrByLookup)
{
    CContact* known = Nearest(1)[0];
    unsigned char id[16];
    known->GetClientID().ToByteArray(id);
    CRecordingSearcher requester;
    ASSERT_TRUE(engine.FindIPByNodeID(requester, id));
    ASSERT_EQ(requester.results.size(), 1u);
    EXPECT_EQ(requester.results[0].status, CKadClientSearcher::FOUND);
    EXPECT_EQ(requester.results[0].ip, qToBigEndian(known->GetIPAddress()));
    EXPECT_EQ(requester.results[0].port, 4662);
    EXPECT_FALSE(Searches().IsSearching(known->GetClientID()));

    // Seen 2000 seconds ago: too long for the table to vouch for the address.
    context->clock.time += 2000;
    requester.results.clear();
    ASSERT_TRUE(engine.FindIPByNodeID(requester, id));
    EXPECT_TRUE(requester.results.empty());
    CSearch* search = Searches().GetSearch(known->GetClientID());
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->GetSearchType(), uint32_t(CSearch::NODESPECIAL));

    // The node itself answers: the lookup has reached it and tells where it is.
    search->ProcessResponse(known->GetIPAddress(), known->GetUDPPort(), {});
    context->clock.time += 3;
    search->JumpStart();
    ASSERT_EQ(requester.results.size(), 1u);
    EXPECT_EQ(requester.results[0].status, CKadClientSearcher::FOUND);
    EXPECT_EQ(requester.results[0].ip, qToBigEndian(known->GetIPAddress()));
    EXPECT_TRUE(search->Stopping());

    // A lookup that ends without reaching the node says so; one the requester gave up on says nothing.
    CRecordingSearcher other;
    CKadUInt128 unknown;
    unknown.SetValueRandom();
    unknown.ToByteArray(id);
    ASSERT_TRUE(engine.FindIPByNodeID(other, id));
    CRecordingSearcher cancelled;
    CKadUInt128 third;
    third.SetValueRandom();
    third.ToByteArray(id);
    ASSERT_TRUE(engine.FindIPByNodeID(cancelled, id));
    engine.CancelClientSearch(cancelled);
    Searches().StopAllSearches();
    ASSERT_EQ(other.results.size(), 1u);
    EXPECT_EQ(other.results[0].status, CKadClientSearcher::NOT_FOUND);
    EXPECT_TRUE(cancelled.results.empty());
}

// Stopping the node ends every lookup; the contacts they held are free again (the table checks this when it goes).
TEST_F(KadLookup, StopEndsEveryLookup)
{
    ASSERT_TRUE(Searches().FindNode(target, true));
    CKadUInt128 other;
    other.SetValueRandom();
    ASSERT_NE(Searches().PrepareLookup(CSearch::FILE, true, other), nullptr);
    EXPECT_TRUE(Nearest(1)[0]->InUse());
    context->ended.clear();
    engine.Stop();
    EXPECT_TRUE(Searches().GetSearches().empty());
    EXPECT_EQ(context->ended.size(), 2u);
    EXPECT_FALSE(engine.GetPublish());
    EXPECT_EQ(engine.GetTotalStoreKey(), 0u);
}

// The running lookups of the watched kinds reach the preferences once a second.
TEST_F(KadLookup, RunningCountsReachThePreferences)
{
    for (uint32_t type : {CSearch::FILE, CSearch::STOREFILE, CSearch::STOREKEYWORD, CSearch::STOREKEYWORD,
                          CSearch::FINDSOURCE, CSearch::NOTES, CSearch::STORENOTES, CSearch::NODE})
    {
        CKadUInt128 id;
        id.SetValueRandom();
        ASSERT_NE(Searches().PrepareLookup(type, true, id), nullptr);
    }
    Tick();
    const CKadPrefs& prefs = *engine.GetPrefs();
    EXPECT_EQ(prefs.GetTotalFile(), 1);
    EXPECT_EQ(prefs.GetTotalStoreSrc(), 1);
    EXPECT_EQ(engine.GetTotalStoreKey(), 2);
    EXPECT_EQ(prefs.GetTotalSource(), 1);
    EXPECT_EQ(prefs.GetTotalNotes(), 1);
    EXPECT_EQ(engine.GetTotalStoreNotes(), 1);
}
} // namespace
