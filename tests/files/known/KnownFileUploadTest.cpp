#include "core/registry/ServiceRegistry.h"
#include "TestServices.h"
#include "core/io/Opcodes.h"
#include "core/io/Packet.h"
#include "core/io/Tag.h"
#include "files/known/KnownFile.h"
#include "files/known/KnownFilesStore.h"
#include "files/shared/SharedFileIndex.h"
#include "files/known/UploadClient.h"
#include "peers/list/ClientList.h"
#include "platform/Clock.h"
#include "LogCapture.h"
#include "StandInUploadClient.h"
#include "TestWait.h"

#include <QByteArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>

namespace
{
class KnownFileUploadTest : public ::testing::Test
{
protected:
    // The size is one byte short of two whole parts, so the file has two parts and a peer's part
    // map fits when it has two entries. The clock is frozen first because the source estimate is
    // timed from the second the file is made.
    KnownFileUploadTest()
    {
        CClock::Freeze(1000, 1750000000);
        file = std::make_unique<CKnownFile>(true);
        file->SetFileName(QStringLiteral("two parts.bin"));
        file->SetFileSize(2 * ED2K_PART_SIZE - 1);
        const uint8_t hash[16] = {0xAA, 0xBB};
        file->SetFileHash(hash);
    }
    ~KnownFileUploadTest() override { CClock::Release(); }

    // asksFor is a pointer to the hash of the current file, not a hash of its own, so a test that
    // replaces the file has to set it again.
    CStandInUploadClient& Peer(std::vector<bool> parts, uint16_t completeSources = 0)
    {
        CStandInUploadClient& peer = peers.emplace_back();
        peer.parts = std::move(parts);
        peer.completeSources = completeSources;
        peer.asksFor = file->GetFileHash().data();
        return peer;
    }

    std::unique_ptr<CKnownFile> file;
    // A deque keeps references to its elements valid while more are added at the end. The
    // references returned by Peer and the pointers in the file's upload list depend on that; a
    // vector would move the peers as it grows.
    std::deque<CStandInUploadClient> peers;
    CTestServices services;
};

TEST_F(KnownFileUploadTest, AutomaticPriorityFollowsTheNumberOfAskingPeers)
{
    ASSERT_TRUE(file->IsAutoUpPriority());
    // Tries both ends of the middle band: 2 and 20 peers give PR_NORMAL, while one fewer or one
    // more gives PR_HIGH or PR_LOW.
    const std::pair<size_t, uint8_t> steps[] = {{1, PR_HIGH}, {2, PR_NORMAL}, {20, PR_NORMAL}, {21, PR_LOW}};
    for (const auto& [asking, priority] : steps)
    {
        while (file->GetUploadClients().size() < asking)
            file->AddUploadingClient(&Peer({}));
        EXPECT_EQ(file->GetUpPriority(), priority) << asking;
    }
    file->AddUploadingClient(&peers.front());
    EXPECT_EQ(file->GetUploadClients().size(), 21u) << "a peer is listed once";
    // The priority is worked out on removal as well, so going from 21 peers back to one restores
    // PR_HIGH.
    while (file->GetUploadClients().size() > 1)
        file->RemoveUploadingClient(file->GetUploadClients().back());
    EXPECT_EQ(file->GetUpPriority(), PR_HIGH);

    file->SetAutoUpPriority(false);
    file->SetUpPriority(PR_VERYLOW);
    file->AddUploadingClient(&Peer({}));
    EXPECT_EQ(file->GetUpPriority(), PR_VERYLOW) << "a priority the user set stays";
}

TEST_F(KnownFileUploadTest, AvailabilityCountsPartsAndTheEstimateIsRenewedEveryMinute)
{
    // A braced list is evaluated from left to right, so peers[0] is the peer that reports 5. Maps
    // with three entries or none do not fit the two-part file: neither their parts nor their
    // reports of 1000 count. That leaves three holders of the first part and two of the second.
    for (CStandInUploadClient* peer : {&Peer({true, false}, 5), &Peer({true, true}, 7), &Peer({true, true}, 9),
                                       &Peer({true, true, true}, 1000), &Peer({}, 1000)})
        file->AddUploadingClient(peer);
    file->UpdatePartAvailability();
    EXPECT_EQ(file->GetPartAvailability(), (std::vector<uint16_t>{3, 2}));
    EXPECT_EQ(file->GetCompleteSourcesCount(), 1) << "not due in the second the file was made";

    CClock::Advance(1000);
    file->UpdatePartAvailability();
    // Reported 5, 7, 9 and our own copy as rarest part + 1 = 3: the median and the upper quartile.
    EXPECT_EQ(file->GetCompleteSourcesCount(), 7);
    EXPECT_EQ(file->GetCompleteSourcesCountLo(), 7);
    EXPECT_EQ(file->GetCompleteSourcesCountHi(), 9);

    // The values become 3, 7, 9 and 500 once sorted, so the upper bound moves from 9 to 500, but
    // not before the next renewal.
    peers[0].completeSources = 500;
    // Exactly 60000 ms after the last renewal is still too early; the further second below makes
    // it due.
    CClock::Advance(60000);
    file->UpdatePartAvailability();
    EXPECT_EQ(file->GetCompleteSourcesCountHi(), 9) << "renewed only after a minute";
    CClock::Advance(1000);
    file->UpdatePartAvailability();
    EXPECT_EQ(file->GetCompleteSourcesCountHi(), 500);
}

TEST_F(KnownFileUploadTest, ManyReportsUseTheUpperQuartilesAndTheRarestPartAsLowBound)
{
    // Each of the 19 peers holds both parts, so the rarest part has 19 holders, which is the low
    // bound, and our own copy enters the list as 19 + 1 = 20.
    for (uint16_t i = 0; i < 19; ++i)
        file->AddUploadingClient(&Peer({true, true}, static_cast<uint16_t>(100 + i)));
    CClock::Advance(1000);
    file->UpdatePartAvailability();
    // Sorted: 20 (our copy), 100 .. 118.
    EXPECT_EQ(file->GetCompleteSourcesCountLo(), 19);
    // Counting the 20 sorted values from zero, 114 is at place 15, three quarters of the way, and
    // 116 at place 17, seven eighths rounded down.
    EXPECT_EQ(file->GetCompleteSourcesCount(), 114);
    EXPECT_EQ(file->GetCompleteSourcesCountHi(), 116);
}

// Copies the bytes, so the result stays valid when the packet is replaced by the next answer.
QByteArray Payload(const Packet& packet)
{
    return QByteArray(reinterpret_cast<const char*>(packet.GetPayload()), qsizetype(packet.GetSize()));
}

// Reads low byte first: 04 03 02 01 gives 0x01020304. The cast to uint8_t keeps a byte of 0x80 or
// more from being sign-extended where char is signed. Four bytes must follow the offset.
uint32_t UInt32At(const QByteArray& bytes, qsizetype at)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

uint16_t UInt16At(const QByteArray& bytes, qsizetype at)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | (static_cast<uint8_t>(bytes[at + 1]) << 8));
}

TEST_F(KnownFileUploadTest, SourceAnswerListsOnlyPeersThatCanHelpTheRequester)
{
    // The requester lacks the first part, so a peer is of use to it only by holding that one. Each
    // further peer differs from the helpful one in a single respect that rules it out.
    CStandInUploadClient& requester = Peer({false, true});
    CStandInUploadClient& helpful = Peer({true, false});
    Peer({true, false}).lowID = true;
    Peer({true, false}).state = 2;
    Peer({true, false}).ed2k = false;
    Peer({false, true});      // holds only what the requester has
    Peer({true, true, true}); // a map of another size
    // The requester joins the list too, so the single source in the answer also shows that it is
    // not offered to itself.
    for (CStandInUploadClient& peer : peers)
        file->AddUploadingClient(&peer);

    std::unique_ptr<Packet> answer = file->CreateSourceExchangeAnswer(requester, 9, 0);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->GetProtocol(), PROT_EXTENDED);
    EXPECT_EQ(answer->GetOpcode(), OP_ANSWERSOURCES2);
    const QByteArray payload = Payload(*answer);
    // Version byte, file hash, source count, then one source of 29 bytes: id 4, port 2, server
    // address 4, server port 2, user hash 16, options 1. The source therefore starts at 19 and its
    // last byte is at 47.
    ASSERT_EQ(payload.size(), 1 + 16 + 2 + 29);
    EXPECT_EQ(payload[0], 4) << "the version asked for, at most 4";
    EXPECT_EQ(payload.mid(1, 16), QByteArray(reinterpret_cast<const char*>(file->GetFileHash().data()), 16));
    EXPECT_EQ(UInt16At(payload, 17), 1);
    EXPECT_EQ(UInt32At(payload, 19), helpful.hybridID) << "from version 3 the id in its hybrid form";
    EXPECT_EQ(UInt16At(payload, 23), helpful.port);
    EXPECT_EQ(UInt32At(payload, 25), helpful.serverIP);
    EXPECT_EQ(UInt16At(payload, 29), helpful.serverPort);
    EXPECT_EQ(payload.mid(31, 16), QByteArray(reinterpret_cast<const char*>(helpful.userHash), 16));
    EXPECT_EQ(payload[47], 0x01) << "supports obfuscation, neither requests nor requires it";

    // The first version: no version byte, the connected address, no user hash.
    requester.sx2 = false;
    // Without the leading version byte the count moves from offset 17 to 16 and the source from 19
    // to 18. A source shrinks to 4 + 2 + 4 + 2 = 12 bytes.
    requester.sx1Version = 1;
    answer = file->CreateSourceExchangeAnswer(requester, 0, 0);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->GetOpcode(), OP_ANSWERSOURCES);
    const QByteArray first = Payload(*answer);
    ASSERT_EQ(first.size(), 16 + 2 + 12);
    EXPECT_EQ(UInt16At(first, 16), 1);
    EXPECT_EQ(UInt32At(first, 18), helpful.ip);
}

TEST_F(KnownFileUploadTest, NoAnswerWithoutSourcesOrForAnotherFileOrAnUnknownPeer)
{
    CStandInUploadClient& requester = Peer({});
    EXPECT_EQ(file->CreateSourceExchangeAnswer(requester, 4, 0), nullptr) << "nobody asked for the file";

    file->AddUploadingClient(&requester);
    file->AddUploadingClient(&Peer({false, false}));
    EXPECT_EQ(file->CreateSourceExchangeAnswer(requester, 4, 0), nullptr) << "nobody holds a part";

    file->AddUploadingClient(&Peer({true, false}));
    // The control case: the requester's own map is empty here, which does not prevent an answer,
    // while the one-entry map set next does.
    ASSERT_NE(file->CreateSourceExchangeAnswer(requester, 4, 0), nullptr);
    requester.parts = {true};
    EXPECT_EQ(file->CreateSourceExchangeAnswer(requester, 4, 0), nullptr) << "the requester's map is another size";
    requester.parts.clear();
    const uint8_t other[16] = {1};
    requester.asksFor = other;
    EXPECT_EQ(file->CreateSourceExchangeAnswer(requester, 4, 0), nullptr) << "the requester asks for another file";
    requester.asksFor = file->GetFileHash().data();

    CLogCapture log;
    // Apart from the new client list, the state is that of the call that succeeded above. The list
    // does not hold these peers, so the answer is refused and the problem logged.
    services.Make(&CServiceRegistry::clientlist);
    EXPECT_EQ(file->CreateSourceExchangeAnswer(requester, 4, 0), nullptr);
    services.Remove(&CServiceRegistry::clientlist);
    EXPECT_TRUE(log.Contains(QStringLiteral("Invalid client in uploading list for file two parts.bin")));
}

TEST_F(KnownFileUploadTest, AnswerHoldsAtMost501SourcesAndIsPackedWhenLarge)
{
    CStandInUploadClient& requester = Peer({});
    file->AddUploadingClient(&requester);
    for (int i = 0; i < 600; ++i)
        file->AddUploadingClient(&Peer({true, true}));
    std::unique_ptr<Packet> answer = file->CreateSourceExchangeAnswer(requester, 4, 0);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->GetProtocol(), PROT_PACKED);
    // The packet has to be unpacked before the payload is read, as the offsets hold for the plain
    // bytes only.
    ASSERT_TRUE(answer->Unpack(1000000));
    const QByteArray payload = Payload(*answer);
    EXPECT_EQ(UInt16At(payload, 17), 501);
    EXPECT_EQ(payload.size(), 1 + 16 + 2 + 501 * 29);

    // Up to 354 bytes stay plain: the first version with 28 sources of 12 bytes is 354 bytes.
    file = std::make_unique<CKnownFile>(true);
    file->SetFileSize(2 * ED2K_PART_SIZE - 1);
    requester.sx2 = false;
    requester.sx1Version = 1;
    // The old file's hash went away with it, so the pointer is set to the new file's.
    requester.asksFor = file->GetFileHash().data();
    file->AddUploadingClient(&requester);
    // peers[0] is the requester, so the sources start at index 1. The answer is 16 + 2 + 28 * 12 =
    // 354 bytes, right on the limit.
    for (int i = 0; i < 28; ++i)
        file->AddUploadingClient(&peers[size_t(i) + 1]);
    answer = file->CreateSourceExchangeAnswer(requester, 0, 0);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->GetSize(), 354u);
    EXPECT_EQ(answer->GetProtocol(), PROT_EXTENDED);
}
TEST_F(KnownFileUploadTest, FramesAreGrabbedOnlyForVideosAndOnlyAKnownPeerGetsThem)
{
    CLogCapture log;
    CStandInUploadClient& requester = Peer({});
    // The name still ends in .bin, so the grab is refused at once and without a log line.
    EXPECT_FALSE(file->StartFrameGrab(4, 15.0, true, 128, &requester));
    EXPECT_TRUE(log.lines.isEmpty());

    // The frames come back on the main thread to a file that is still shared.
    QTemporaryDir config;
    CKnownFilesStore store(config.path());
    services.Make(&CServiceRegistry::sharedfiles, store, SharedFolderSettings{});
    ASSERT_TRUE(theApp.sharedfiles->AddFile(file.get()));
    file->SetFileNameAndKeywords(QStringLiteral("clip.mkv"));
    // True says only that the grab was started; its outcome arrives later, hence the wait on the
    // log below.
    EXPECT_TRUE(file->StartFrameGrab(4, 15.0, true, 128, &requester));
    // No client list knows the peer, so the frames have nobody to go to.
    EXPECT_TRUE(WaitUntil([&] { return log.Contains("Couldn't find Sender of FrameGrabbing Request"); }, 30000));
    EXPECT_TRUE(requester.previews.empty());
    // The shared file index was built on the local store, so it must go before the store and its
    // folder leave scope; the fixture's services outlive both.
    services.Remove(&CServiceRegistry::sharedfiles);
}
} // namespace
