/*
 * Checks how sources enter and leave downloads: the queue accepts, merges or refuses an offered
 * client, and the client list knows the accepted ones. The fixture lends its queue to the service
 * registry and makes a client list there, because the clients, the list and the queue find one
 * another through it. Sources are heap objects handed over with the offer, and a shared counter
 * tells how many have been deleted. A pointer to a source may thus be used after an offer only
 * when the offer was accepted without a merge.
 */
#include "files/partfile/DownloadFixture.h"
#include "TestServices.h"

#include "LogCapture.h"
#include "TestNames.h"
#include "core/registry/ServiceRegistry.h"
#include "files/queue/DownloadQueue.h"
#include "peers/client/UpDownClient.h"
#include "peers/list/ClientList.h"

#include <QtEndian>

#include <algorithm>

#include <gtest/gtest.h>

namespace
{
constexpr uint32_t SOURCE_IP = 0x04030201; // 1.2.3.4, first byte lowest: a public address
constexpr uint16_t SOURCE_PORT = 4662;

// A source as a server's answer makes it, counting its deletion.
class CCountedSource final : public CUpDownClient
{
public:
    // Keeps a reference to the counter, which must therefore outlive the source; the fixture's
    // member does.
    CCountedSource(CPartFile* file, uint32_t ip, uint16_t port, int& deletions)
        : CUpDownClient(file, port, ip, 0, 0, true), deleted(deletions)
    {
    }
    ~CCountedSource() override { ++deleted; }

private:
    int& deleted;
};

std::array<uint8_t, 16> Hash(uint8_t seed)
{
    std::array<uint8_t, 16> hash{};
    // Equal seeds give equal hashes and different seeds differ from the first byte on: seed 3
    // gives 21 to 36, seed 5 gives 35 to 50.
    for (size_t i = 0; i < hash.size(); ++i)
        hash[i] = uint8_t(seed * 7 + i);
    return hash;
}

// Compares pointers, so it tells whether this very object is listed and not merely an equal one.
bool Holds(std::list<CUpDownClient*>& list, const CUpDownClient* client)
{
    return std::find(list.begin(), list.end(), client) != list.end();
}

class DownloadQueueSourcesTest : public DownloadTest
{
protected:
    void SetUp() override
    {
        // The base comes first, as it creates the queue that is lent next.
        DownloadTest::SetUp();
        // The program's queue is the fixture's, so that a client the list deletes leaves it.
        services.Lend(&CServiceRegistry::downloadqueue, *queue);
        services.Make(&CServiceRegistry::clientlist);
        first = &Add(u"first.avi"_s, 500000);
        second = &Add(u"second.avi"_s, 500000);
    }
    // The caller owns the object until it is offered. CheckAndAddSource deletes it when it refuses
    // or merges it, so the test must not delete it as well.
    CCountedSource* Source(CPartFile* file, uint32_t ip = SOURCE_IP, uint16_t port = SOURCE_PORT)
    {
        return new CCountedSource(file, ip, port, deletions);
    }

    CPartFile* first = nullptr;
    CPartFile* second = nullptr;
    int deletions = 0;
};

TEST_F(DownloadQueueSourcesTest, NewSourceJoinsTheFileAndTheClientList)
{
    CCountedSource* source = Source(first);
    ASSERT_TRUE(queue->CheckAndAddSource(first, source));
    EXPECT_TRUE(Holds(first->GetSourceList(), source));
    EXPECT_TRUE(theApp.clientlist->ContainsClient(source));
    EXPECT_EQ(source->GetRequestFile(), first);
    EXPECT_EQ(deletions, 0);
}

// Each refusal deletes the new object and leaves every list as it was.
struct SRefusalCase
{
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture; they reach preferences
    // and the client list through globals.
    void (*prepare)(CPartFile& file, CUpDownClient& source);
};

class DownloadQueueRefusalTest : public DownloadQueueSourcesTest, public ::testing::WithParamInterface<SRefusalCase>
{
};

TEST_P(DownloadQueueRefusalTest, RefusedSourceIsDeleted)
{
    CCountedSource* source = Source(first);
    // Runs before the offer, so exactly one condition stands between the source and its
    // acceptance.
    GetParam().prepare(*first, *source);
    EXPECT_FALSE(queue->CheckAndAddSource(first, source));
    EXPECT_EQ(deletions, 1);
    EXPECT_TRUE(first->GetSourceList().empty());
    // The refusal must come before the source is registered, or the list would be left with a
    // deleted client.
    EXPECT_EQ(theApp.clientlist->GetClientCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Checks, DownloadQueueRefusalTest,
    ::testing::Values(SRefusalCase{"StoppedFile", [](CPartFile& file, CUpDownClient&) { file.StopFile(); }},
                      SRefusalCase{"OwnUserHash",
                                   [](CPartFile&, CUpDownClient& source)
                                   {
                                       // The same seed on both sides makes the source look like
                                       // this client itself.
                                       CPreferenceStore::SetUserHash(Hash(9));
                                       source.SetUserHash(Hash(9).data());
                                   }},
                      SRefusalCase{"DeadForEveryDownload", [](CPartFile&, CUpDownClient& source)
                                   { theApp.clientlist->GetGlobalDeadSourceList().MarkDead(source); }},
                      SRefusalCase{"DeadForThisDownload", [](CPartFile& file, CUpDownClient& source)
                                   { file.GetDeadSources().MarkDead(source); }},
                      SRefusalCase{"RequiresObfuscationWeDoNotSupport",
                                   [](CPartFile&, CUpDownClient& source)
                                   {
                                       // The hash is known here, so a missing hash cannot be the
                                       // reason; the refusal comes from our own support being
                                       // switched off.
                                       source.SetUserHash(Hash(3).data());
                                       source.SetConnectOptions(0x07, false);
                                       CPreferenceStore::SetValue(EPref::CryptLayerSupported, qlonglong(0));
                                   }},
                      SRefusalCase{"RequiresObfuscationWithoutAHash",
                                   [](CPartFile&, CUpDownClient& source) { source.SetConnectOptions(0x07, false); }},
                      SRefusalCase{"WeRequireObfuscationItLacks",
                                   [](CPartFile&, CUpDownClient& source)
                                   {
                                       // With a hash but no connect options set, what the source
                                       // lacks is the support and not the hash.
                                       source.SetUserHash(Hash(3).data());
                                       CPreferenceStore::SetValue(EPref::CryptLayerRequested, qlonglong(1));
                                       CPreferenceStore::SetValue(EPref::CryptLayerRequired, qlonglong(1));
                                   }}),
    ByCaseName());

TEST_F(DownloadQueueSourcesTest, ObfuscatingSourcesPassWhenBothSidesAgree)
{
    CPreferenceStore::SetValue(EPref::CryptLayerRequested, qlonglong(1));
    CPreferenceStore::SetValue(EPref::CryptLayerRequired, qlonglong(1));
    CCountedSource* source = Source(first);
    source->SetUserHash(Hash(3).data());
    source->SetConnectOptions(0x07, false);
    EXPECT_TRUE(queue->CheckAndAddSource(first, source));
}

// Servers and exchanges offer the same plain source again and again: the log says once why it is left out.
TEST_F(DownloadQueueSourcesTest, SourceLeftOutForRequiredObfuscationIsLoggedOnce)
{
    CPreferenceStore::SetValue(EPref::CryptLayerRequested, qlonglong(1));
    CPreferenceStore::SetValue(EPref::CryptLayerRequired, qlonglong(1));
    CLogCapture log;
    // Counts afresh on each call, as the captured lines grow while the test runs.
    const auto refusals = [&log] { return log.lines.filter(u"is not used: obfuscation is required"_s).size(); };
    for (int offer = 0; offer < 3; ++offer)
        EXPECT_FALSE(queue->CheckAndAddSource(first, Source(first)));
    EXPECT_EQ(refusals(), 1) << log.lines.join(u'\n').toStdString();
    EXPECT_TRUE(log.lines.filter(u"is not used"_s).front().contains(u"does not support obfuscation"_s));

    // Another source is named on its own; one that offers obfuscation but no user hash says so.
    CCountedSource* other = Source(second, SOURCE_IP, SOURCE_PORT + 1);
    other->SetConnectOptions(0x03, false);
    EXPECT_FALSE(queue->CheckAndAddSource(second, other));
    ASSERT_EQ(refusals(), 2);
    EXPECT_TRUE(log.lines.filter(u"is not used"_s).back().contains(u"its user hash is unknown"_s));
    // Three offers of the first source and one of the other: each refused object is deleted,
    // whether or not its refusal was logged.
    EXPECT_EQ(deletions, 4);
}

// Sources are asked only through a network; without one the user is told once why the download stands still.
TEST_F(DownloadQueueSourcesTest, SourcesWithoutANetworkAreLoggedOnceAsWaiting)
{
    // The whole test rests on this: with a connection the sources would be asked instead of
    // waiting.
    ASSERT_FALSE(theApp.IsConnected());
    CCountedSource* source = Source(first);
    ASSERT_TRUE(queue->CheckAndAddSource(first, source));
    // Starts after the source was added, so only what Process logs is captured.
    CLogCapture log;
    for (int pass = 0; pass < 3; ++pass)
        first->Process(0, 10);
    EXPECT_EQ(
        log.lines.filter(u"first.avi: waiting for a server or Kademlia connection to ask its sources (1)"_s).size(), 1)
        << log.lines.join(u'\n').toStdString();
    EXPECT_EQ(source->GetDownloadState(), DS_NONE) << "nobody was asked";
    // A download without sources has nothing to wait for.
    second->Process(0, 10);
    EXPECT_FALSE(log.Contains(u"second.avi: waiting"_s));
}

TEST_F(DownloadQueueSourcesTest, PeerOfAnotherDownloadOffersThisOneToo)
{
    CCountedSource* known = Source(first);
    ASSERT_TRUE(queue->CheckAndAddSource(first, known));

    // The same peer found for the same file again adds nothing.
    EXPECT_FALSE(queue->CheckAndAddSource(first, Source(first)));
    EXPECT_EQ(deletions, 1);

    // Found for the other file, the known client records it; the new object goes.
    EXPECT_FALSE(queue->CheckAndAddSource(second, Source(second)));
    EXPECT_EQ(deletions, 2);
    EXPECT_TRUE(second->GetSourceList().empty());
    // The known client keeps first as its requested file. For second it is only listed as a peer
    // that is busy with another download, which is why the normal source list above stays empty.
    EXPECT_TRUE(Holds(second->GetA4AFSourceList(), known));
    // The link goes both ways: the client also lists the other download, so either side can undo
    // it.
    EXPECT_EQ(known->GetOtherRequestsList(), std::list<CPartFile*>{second});

    // Once is enough.
    EXPECT_FALSE(queue->CheckAndAddSource(second, Source(second)));
    EXPECT_EQ(deletions, 3);
    EXPECT_EQ(second->GetA4AFSourceList().size(), 1u);
    EXPECT_EQ(theApp.clientlist->GetClientCount(), 1u);
}

TEST_F(DownloadQueueSourcesTest, SourceThatIsAKnownPeerIsMergedIntoIt)
{
    // The peer is known already, say from an upload; the source found for it becomes that object.
    auto* peer = new CUpDownClient(nullptr, SOURCE_PORT, SOURCE_IP, 0, 0, true);
    peer->SetUserHash(Hash(5).data());
    theApp.clientlist->AddClient(peer);
    CCountedSource* source = Source(first);
    // The same hash, address and port as the peer, so both objects describe one client.
    source->SetUserHash(Hash(5).data());

    // True although the offered object is gone: the existing peer took its place as the source.
    // From here on only peer may be used, not source.
    ASSERT_TRUE(queue->CheckAndAddSource(first, source));
    EXPECT_EQ(deletions, 1);
    EXPECT_TRUE(Holds(first->GetSourceList(), peer));
    EXPECT_EQ(peer->GetRequestFile(), first);
    EXPECT_EQ(theApp.clientlist->GetClientCount(), 1u);
}

TEST_F(DownloadQueueSourcesTest, KnownClientIsAddedPassivelyOnce)
{
    auto* peer = new CUpDownClient(nullptr, SOURCE_PORT, SOURCE_IP, 0, 0, true);
    peer->SetIP(SOURCE_IP);
    theApp.clientlist->AddClient(peer);

    ASSERT_TRUE(queue->CheckAndAddKnownSource(first, peer));
    EXPECT_EQ(peer->GetSourceFrom(), 3);
    EXPECT_EQ(peer->GetRequestFile(), first);
    // Unlike CheckAndAddSource, a refusal here deletes nothing: the client belongs to the list
    // already, and the test goes on using it.
    EXPECT_FALSE(queue->CheckAndAddKnownSource(first, peer));
    EXPECT_EQ(first->GetSourceList().size(), 1u);
    // Offered for the other download, it stands in that one's A4AF list.
    EXPECT_FALSE(queue->CheckAndAddKnownSource(second, peer));
    EXPECT_TRUE(Holds(second->GetA4AFSourceList(), peer));

    // A high id whose address cannot be reached is no source; nothing is deleted.
    auto* unroutable = new CUpDownClient(nullptr, SOURCE_PORT, 0x0100007F, 0, 0, true);
    unroutable->SetIP(0x0100007F);
    theApp.clientlist->AddClient(unroutable);
    EXPECT_FALSE(queue->CheckAndAddKnownSource(second, unroutable));
    EXPECT_TRUE(theApp.clientlist->ContainsClient(unroutable));
}

TEST_F(DownloadQueueSourcesTest, RemovedOrDeletedClientLeavesEveryDownload)
{
    CCountedSource* source = Source(first);
    ASSERT_TRUE(queue->CheckAndAddSource(first, source));
    // The offer is refused and its object deleted, but it leaves the known source in the A4AF list
    // of second, so there are two places to clear.
    ASSERT_FALSE(queue->CheckAndAddSource(second, Source(second)));
    ASSERT_TRUE(Holds(second->GetA4AFSourceList(), source));
    // Moves the state away from DS_NONE, so that the reset by RemoveSource can be seen.
    source->SetDownloadState(DS_ONQUEUE);

    // Removing takes the client out of the downloads without deleting it, so it can still be asked
    // below. A second call finds nothing to remove and returns false.
    EXPECT_TRUE(queue->RemoveSource(source));
    EXPECT_TRUE(first->GetSourceList().empty());
    EXPECT_TRUE(second->GetA4AFSourceList().empty());
    EXPECT_TRUE(source->GetOtherRequestsList().empty());
    EXPECT_EQ(source->GetDownloadState(), DS_NONE);
    EXPECT_EQ(source->GetRequestFile(), nullptr);
    EXPECT_FALSE(queue->RemoveSource(source));

    // A client the list deletes is no source of anything any more.
    CCountedSource* other = Source(first, SOURCE_IP + 1);
    ASSERT_TRUE(queue->CheckAndAddSource(first, other));
    // Deleting must clear the download's list by itself, which works through the queue lent to the
    // registry; otherwise a dangling pointer would stay in the list.
    delete other;
    EXPECT_TRUE(first->GetSourceList().empty());
}

TEST_F(DownloadQueueSourcesTest, SourceIsFoundByAddressAndUdpPort)
{
    // The two sources belong to different downloads, so a lookup has to search all of them.
    CCountedSource* a = Source(first, SOURCE_IP, 4662);
    CCountedSource* b = Source(second, SOURCE_IP + 1, 4662);
    a->SetIP(SOURCE_IP);
    a->SetUDPPort(4672);
    b->SetIP(SOURCE_IP + 1);
    b->SetUDPPort(4673);
    ASSERT_TRUE(queue->CheckAndAddSource(first, a));
    ASSERT_TRUE(queue->CheckAndAddSource(second, b));
    // Address and UDP port both fit. Below, port 9999 fits nothing, yet b is returned as the one
    // source at its address, while an unknown address gives null even with a port that is in use.
    EXPECT_EQ(queue->GetDownloadClientByIpAndUdpPort(SOURCE_IP, 4672), a);
    // The only source of that address, whatever its port.
    EXPECT_EQ(queue->GetDownloadClientByIpAndUdpPort(SOURCE_IP + 1, 9999), b);
    EXPECT_EQ(queue->GetDownloadClientByIpAndUdpPort(SOURCE_IP + 2, 4672), nullptr);
}
} // namespace
