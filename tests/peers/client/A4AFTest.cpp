/*
 * Checks when a peer that is a source of one download is moved to another that it also offers. The
 * source lists are filled by hand, without a connection: one download is pushed over its source
 * limit, the other is offered, and then either the client is asked to swap or the queue's tick
 * does it. Each relation is kept on both the file and the client, and a swap has to change both
 * sides together. The clock is frozen, so time passes only where a test advances it.
 */
#include "core/registry/ServiceRegistry.h"
#include "TestServices.h"
#include "core/settings/PreferenceStore.h"
#include "files/partfile/DownloadFixture.h"
#include "files/queue/DownloadQueue.h"
#include "peers/client/UpDownClient.h"
#include "peers/list/ClientList.h"

#include <algorithm>

namespace
{
// Two downloads of the queue and one peer that offers both: a source of the first, standing in the second's list
// of peers asked for another file.
class A4AFTest : public DownloadTest
{
public:
    void SetUp() override
    {
        DownloadTest::SetUp();
        CClock::Freeze(50000000, 1750000000);
        // The client list has to exist before Arrange, which adds the new peer to it.
        services.Make(&CServiceRegistry::clientlist);
        Arrange();
    }

    // Two new downloads and a new peer; each case of a table gets its own.
    void Arrange()
    {
        current = &Add(u"current.bin"_s, 5000000);
        candidate = &Add(u"candidate.bin"_s, 5000000);
        client = new CUpDownClient(current, 4662, 0x0100007F + (uint32_t(queue->GetFileCount()) << 16), 0, 0, true);
        theApp.clientlist->AddClient(client);
        // The constructor was given the file as the peer's request; this adds the other direction,
        // so that file and peer agree.
        current->GetSourceList().push_back(client);
        client->SetDownloadState(DS_ONQUEUE);
    }
    void TearDown() override
    {
        // The lists hold plain pointers in both directions. They are emptied while files and peers
        // still exist, before the fillers and then the downloads are destroyed.
        for (size_t i = 0; i < queue->GetFileCount(); ++i)
        {
            At(i).GetSourceList().clear();
            At(i).GetA4AFSourceList().clear();
        }
        for (CUpDownClient* peer : theApp.clientlist->GetClients())
        {
            peer->GetOtherRequestsList().clear();
            peer->GetOtherNoNeededList().clear();
        }
        fillers.clear();
        DownloadTest::TearDown();
    }

    // Sources that only make up a download's count.
    void Fill(CPartFile& file, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
        {
            // Addresses differ within one call but start over in the next. The fillers are never
            // added to the client list, so they only count as sources.
            fillers.push_back(std::make_unique<CUpDownClient>(&file, 4662, 0x01000005 + uint32_t(i << 8), 0, 0, true));
            file.GetSourceList().push_back(fillers.back().get());
        }
    }

    // A file the peer has no needed parts of stands in a list of its own, and both directions are
    // entered by hand; otherwise AddOtherFileRequest makes the entries.
    void OfferCandidate(bool noNeededParts)
    {
        if (noNeededParts)
        {
            client->GetOtherNoNeededList().push_back(candidate);
            candidate->GetA4AFSourceList().push_back(client);
        }
        else
            ASSERT_TRUE(client->AddOtherFileRequest(candidate));
    }

    static bool Lists(const std::list<CUpDownClient*>& list, const CUpDownClient* who)
    {
        return std::find(list.begin(), list.end(), who) != list.end();
    }
    static bool Lists(const std::list<CPartFile*>& list, const CPartFile* what)
    {
        return std::find(list.begin(), list.end(), what) != list.end();
    }

    CPartFile* current = nullptr;
    CPartFile* candidate = nullptr;
    CUpDownClient* client = nullptr;
    std::vector<std::unique_ptr<CUpDownClient>> fillers;
};

TEST_F(A4AFTest, ASourceOfAFileOverItsLimitMovesWhereThereIsRoom)
{
    // With a limit of 500, a candidate with 450 sources has room for an ordinary source. For a
    // peer without needed parts the bar is 80 per cent, or 400: 450 is too many, 399 is not.
    struct
    {
        const char* name;
        size_t candidateSources;
        bool candidateNNP;
        bool swaps;
    } const cases[] = {
        {"a candidate without sources", 0, false, true},
        {"a candidate below its limit", 450, false, true},
        {"a candidate without needed parts at 90 per cent", 450, true, false},
        {"a candidate without needed parts below 80 per cent", 399, true, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Arrange();
        Fill(*current, 600); // the limit is 500 while no source is usable
        Fill(*candidate, c.candidateSources);
        OfferCandidate(c.candidateNNP);
        const bool swapped = client->SwapToBetterFile(u"test"_s, false, false, true, false);
        EXPECT_EQ(swapped, c.swaps);
        CPartFile* now = c.swaps ? candidate : current;
        CPartFile* other = c.swaps ? current : candidate;
        EXPECT_EQ(client->GetRequestFile(), now);
        // Never a source of two downloads: a source of one, asked for the other.
        EXPECT_TRUE(Lists(now->GetSourceList(), client));
        EXPECT_FALSE(Lists(other->GetSourceList(), client));
        EXPECT_TRUE(Lists(other->GetA4AFSourceList(), client));
        EXPECT_FALSE(Lists(now->GetA4AFSourceList(), client));
        EXPECT_TRUE(Lists(client->GetOtherRequestsList(), other) || Lists(client->GetOtherNoNeededList(), other));
        EXPECT_FALSE(Lists(client->GetOtherRequestsList(), now) || Lists(client->GetOtherNoNeededList(), now));
        if (c.swaps)
        {
            // The place in the queue belonged to the old file, so the download state starts again
            // from none.
            EXPECT_EQ(client->GetDownloadState(), DS_NONE);
        }
    }
}

TEST_F(A4AFTest, TheQueuesTickWeighsEverySourceAtOnceAndThenEveryEightMinutes)
{
    Fill(*current, 600);
    OfferCandidate(false);
    queue->Process();
    EXPECT_EQ(client->GetRequestFile(), candidate) << "no check ran yet";

    // A second peer in the same place waits for the next check.
    Arrange();
    Fill(*current, 600);
    OfferCandidate(false);
    // Eight minutes are 480000 ms, and the interval must be exceeded: at exactly that time the
    // peer stays, one millisecond later it moves.
    CClock::Advance(480000);
    queue->Process();
    EXPECT_EQ(client->GetRequestFile(), current);
    CClock::Advance(1);
    queue->Process();
    EXPECT_EQ(client->GetRequestFile(), candidate);
}

TEST_F(A4AFTest, AFileInTheDontSwapListIsPassedOverForFifteenMinutes)
{
    client->SuspendSwapTo(candidate);
    EXPECT_TRUE(client->IsSwapToFileSuspended(candidate, false, false));
    // A quarter hour is 900000 ms. The entry still holds one millisecond before that and has
    // expired once the full time is reached.
    CClock::Advance(899999);
    EXPECT_TRUE(client->IsSwapToFileSuspended(candidate, false, false));
    CClock::Advance(1);
    EXPECT_FALSE(client->IsSwapToFileSuspended(candidate, false, false));
    // The stale entry is gone: suspending again starts a new quarter hour.
    client->SuspendSwapTo(candidate);
    CClock::Advance(1000);
    EXPECT_TRUE(client->IsSwapToFileSuspended(candidate, false, false));
    EXPECT_FALSE(client->IsSwapToFileSuspended(current, false, false)) << "the requested file never is";
}

TEST_F(A4AFTest, SavingCpuStopsTheSwapsOfAsksButNotAFileNotFound)
{
    thePrefs.SetValue(EPref::A4AFSaveCpu, 1);
    Fill(*current, 600);
    OfferCandidate(false);
    // This call must leave the peer where it is, since the next one, with other flags, has to find
    // it still on the first file.
    EXPECT_FALSE(client->SwapToBetterFile(u"ask"_s, false, false, true, false));
    EXPECT_EQ(client->GetRequestFile(), current);
    EXPECT_TRUE(client->SwapToBetterFile(u"file not found"_s, true, true, false, false));
    EXPECT_EQ(client->GetRequestFile(), candidate);
    // Removed completely: the old file keeps no trace of the peer.
    EXPECT_FALSE(Lists(current->GetA4AFSourceList(), client));
    EXPECT_FALSE(Lists(client->GetOtherRequestsList(), current));
    EXPECT_EQ(client->GetLastAskedTick(current), 0u);
}

TEST_F(A4AFTest, ASwapNeverTargetsAPausedStoppedOrForeignFile)
{
    struct
    {
        const char* name;
        // Takes the fixture instead of a file because Arrange replaces the candidate for each
        // case; a pointer stored when the table is built would name an older download.
        std::function<CPartFile*(A4AFTest&)> target;
    } const cases[] = {
        {"paused",
         [](A4AFTest& t)
         {
             t.candidate->PauseFile();
             return t.candidate;
         }},
        {"stopped",
         [](A4AFTest& t)
         {
             t.candidate->StopFile();
             return t.candidate;
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Arrange();
        Fill(*current, 600);
        OfferCandidate(false);
        c.target(*this);
        // The flags are those that move a peer even while saving CPU, so it is the candidate's
        // state that prevents the swap.
        EXPECT_FALSE(client->SwapToBetterFile(u"test"_s, true, true, false, false));
        EXPECT_EQ(client->GetRequestFile(), current);
    }

    // A download the queue does not hold.
    Arrange();
    Fill(*current, 600);
    const QString link = u"ed2k://|file|outside.bin|5000000|0123456789ABCDEF0123456789ABCDEF|/"_s;
    std::unique_ptr<CPartFile> outside = CPartFile::CreateFromLinkText(link, 0, context);
    ASSERT_TRUE(client->AddOtherFileRequest(outside.get()));
    EXPECT_FALSE(client->SwapToBetterFile(u"test"_s, true, true, false, false));
    EXPECT_EQ(client->GetRequestFile(), current);
    // This file belongs to the test and is destroyed at its end, before TearDown, which only walks
    // the queue's downloads. The links on both sides are therefore cut here.
    outside->GetA4AFSourceList().clear();
    client->GetOtherRequestsList().clear();
}
} // namespace
