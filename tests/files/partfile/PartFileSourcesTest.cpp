#include "LogCapture.h"
#include "TestServices.h"
#include "core/registry/ServiceRegistry.h"
#include "core/io/Opcodes.h"
#include "core/io/Packet.h"
#include "core/io/SafeMemFile.h"
#include "files/known/StandInUploadClient.h"
#include "files/partfile/DownloadFixture.h"
#include "files/queue/DownloadQueue.h"
#include "peers/list/ClientList.h"
#include "peers/client/UpDownClient.h"
#include "peers/upload/UploadQueue.h"

#include <QtEndian>

namespace
{
class PartFileSourcesTest : public DownloadTest
{
protected:
    void SetUp() override
    {
        DownloadTest::SetUp();
        services.Make(&CServiceRegistry::clientlist);
    }
    void TearDown() override
    {
        // Sources leave their downloads before they go.
        for (size_t i = 0; i < queue->GetFileCount(); ++i)
        {
            At(i).GetSourceList().clear();
            At(i).GetA4AFSourceList().clear();
        }
        owned.clear();
        DownloadTest::TearDown();
    }

    // The sources the admission took, in order.
    static std::vector<CUpDownClient*> Admitted(CPartFile& file)
    {
        return {file.GetSourceList().begin(), file.GetSourceList().end()};
    }

    // n sources in the given state; with a part map of every part when asked.
    void AddSources(CPartFile& file, size_t n, EDownloadState state, bool complete = false)
    {
        for (size_t i = 0; i < n; ++i)
        {
            const uint32_t ip = 0x01000005 + uint32_t(i << 8); // 5.0.x.1, first byte lowest
            auto client = std::make_unique<CUpDownClient>(&file, 4662, ip, 0, 0, true);
            if (complete)
            {
                QByteArray all(2, '\0');
                CSafeMemFile status(reinterpret_cast<const uint8_t*>(all.constData()), 2);
                client->ProcessFileStatus(true, status, &file);
            }
            client->SetDownloadState(state);
            file.GetSourceList().push_back(client.get());
            owned.push_back(std::move(client));
        }
    }

    // Exchange entries of version 2 and up: id, port, server address, user hash.
    static QByteArray Entries(const std::vector<uint32_t>& ids)
    {
        CSafeMemFile out;
        out.WriteUInt16(uint16_t(ids.size()));
        for (uint32_t id : ids)
        {
            // Each entry another peer: the admission takes one peer once.
            out.WriteUInt32(id);
            out.WriteUInt16(4662);
            out.WriteUInt32(0);
            out.WriteUInt16(0);
            uint8_t hash[16] = {
                0x11, 0x22, 0x33, 0x44, uint8_t(id), uint8_t(id >> 8), uint8_t(id >> 16), uint8_t(id >> 24)};
            out.WriteHash16(hash);
        }
        return QByteArray(reinterpret_cast<const char*>(out.GetBuffer()), qsizetype(out.GetLength()));
    }

    std::vector<std::unique_ptr<CUpDownClient>> owned;
};

TEST_F(PartFileSourcesTest, TheSourceLimitFollowsTheUsableSources)
{
    struct
    {
        size_t usable;
        uint32_t limit;
    } const cases[] = {{150, 500}, {200, 500}, {400, 700}};
    for (const auto& c : cases)
    {
        CPartFile& file = Add(u"limit.bin"_s, 5000000);
        AddSources(file, c.usable, DS_ONQUEUE);
        AddSources(file, 50, DS_NONE); // counted as sources, not as usable ones
        file.Process(0, 10);
        EXPECT_EQ(file.GetUsableSourceCount(), c.usable);
        EXPECT_EQ(file.GetSourceLimit(), c.limit) << c.usable;
        EXPECT_EQ(file.GetSourceLimit90(), c.limit * 9 / 10);
        EXPECT_EQ(file.GetSourceLimit75(), c.limit * 3 / 4);
    }
}

TEST_F(PartFileSourcesTest, TheReceiveLimitOfALimitedDownload)
{
    struct
    {
        uint32_t reduced;
        uint32_t rate;
        uint32_t limit;
    } const cases[] = {
        {200, 5, 1001}, {100, 0, 200}, {98, 400, 60}, {93, 150, 20}, {50, 0, 1}, {150, 100000, 15000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CPartFile::ComputeReceiveLimit(c.rate, c.reduced), c.limit) << c.reduced << " " << c.rate;
}

TEST_F(PartFileSourcesTest, AFirstVersionExchangeIsToldByItsSize)
{
    // 5.6.7.8 and 9.10.11.12: as eD2k ids (first byte lowest) and as hybrid ids.
    const std::vector<uint32_t> ed2k = {0x08070605, 0x0C0B0A09, 0x0D0B0A09};
    std::vector<uint32_t> hybrid;
    for (uint32_t id : ed2k)
        hybrid.push_back(qFromBigEndian(id));
    struct
    {
        uint8_t announced;
        const std::vector<uint32_t>* ids;
        size_t taken;
    } const cases[] = {{1, &ed2k, 0}, {2, &ed2k, 3}, {3, &hybrid, 3}, {7, &hybrid, 3}};
    for (const auto& c : cases)
    {
        CPartFile& file = Add(u"exchange.bin"_s, 5000000);
        const QByteArray entries = Entries(*c.ids);
        ASSERT_EQ(entries.size(), 2 + 84);
        CSafeMemFile in(reinterpret_cast<const uint8_t*>(entries.constData()), size_t(entries.size()));
        file.AddExchangedSources(in, c.announced, false, nullptr);
        const std::vector<CUpDownClient*> admitted = Admitted(file);
        ASSERT_EQ(admitted.size(), c.taken) << int(c.announced);
        for (size_t i = 0; i < c.taken; ++i)
        {
            EXPECT_EQ(admitted[i]->GetConnectIP(), ed2k[i]) << int(c.announced);
            EXPECT_EQ(admitted[i]->GetSourceFrom(), 2);
            EXPECT_EQ(admitted[i]->GetRequestFile(), &file);
        }
        for (CUpDownClient* client : admitted)
            queue->RemoveSource(client);
    }

    // The second version states its version; the size must match it exactly.
    CPartFile& file = Add(u"exchange2.bin"_s, 5000000);
    const QByteArray entries = Entries(hybrid) + QByteArray(1, '\0');
    CSafeMemFile in(reinterpret_cast<const uint8_t*>(entries.constData()), size_t(entries.size()));
    file.AddExchangedSources(in, 3, true, nullptr);
    EXPECT_EQ(file.GetSourceCount(), 0u);
}

TEST_F(PartFileSourcesTest, AnAnswerListsAtMost501SourcesAndIsPackedWhenLarge)
{
    struct
    {
        size_t sources;
        uint32_t listed;
        bool packed;
    } const cases[] = {{3, 3, false}, {12, 12, true}, {600, 501, true}};
    for (const auto& c : cases)
    {
        CPartFile& file = Add(u"answer.bin"_s, 3 * 9728000);
        AddSources(file, c.sources, DS_ONQUEUE, true);
        CStandInUploadClient requester;
        requester.asksFor = file.GetFileHash().data();
        requester.sx2 = true;
        auto packet = file.CreateSourceExchangeAnswer(requester, 4, 0);
        ASSERT_NE(packet, nullptr) << c.sources;
        EXPECT_EQ(packet->GetOpcode(), OP_ANSWERSOURCES2);
        EXPECT_EQ(packet->GetProtocol(), c.packed ? PROT_PACKED : PROT_EXTENDED) << c.sources;
        if (c.packed)
        {
            ASSERT_TRUE(packet->Unpack(1000000));
        }
        const uint8_t* payload = packet->GetPayload();
        EXPECT_EQ(payload[0], 4);
        EXPECT_EQ(uint32_t(payload[17] | payload[18] << 8), c.listed) << c.sources;
        EXPECT_EQ(packet->GetSize(), 1 + 16 + 2 + c.listed * 29);
    }

    // A requester whose part map has another size gets nothing.
    CPartFile& file = Add(u"answer.bin"_s, 3 * 9728000);
    AddSources(file, 3, DS_ONQUEUE, true);
    CStandInUploadClient requester;
    requester.asksFor = file.GetFileHash().data();
    requester.parts = {false, false};
    EXPECT_EQ(file.CreateSourceExchangeAnswer(requester, 4, 0), nullptr);
}

TEST_F(PartFileSourcesTest, AServerAnswerToAFileAtItsLimitAddsNoneAndStopsTheKademliaSearch)
{
    int stops = 0;
    DownloadServices().stopKadSearch = [&](CPartFile&) { ++stops; };
    CPartFile& file = Add(u"full.bin"_s, 5000000);
    AddSources(file, 500, DS_NONE);
    CSafeMemFile answer;
    answer.WriteUInt8(10);
    for (uint32_t i = 0; i < 10; ++i)
    {
        answer.WriteUInt32(0x01000005 + (i << 16));
        answer.WriteUInt16(4662);
    }
    answer.Seek(0, CFileDataIO::begin);
    file.AddServerSources(answer, 0x0200000A, 4661, false);
    EXPECT_GE(stops, 1);
    EXPECT_EQ(file.GetSourceCount(), 500u);
}

TEST_F(PartFileSourcesTest, ADownloadsTickTakesPeersOutsideTheCommunityOutOfTheUploadSlots)
{
    services.Make(&CServiceRegistry::uploadqueue);
    CPartFile& file = Add(u"ticking.bin"_s, 5000000);
    // Two peers given a slot directly; neither is connected, so the slot waits for the connection.
    auto* member = new CUpDownClient(nullptr, 1, 0x0100007F, 0, 0, true);
    member->SetCommunityMember();
    auto* outsider = new CUpDownClient(nullptr, 1, 0x0200007F, 0, 0, true);
    for (CUpDownClient* peer : {member, outsider})
    {
        theApp.clientlist->AddClient(peer);
        ASSERT_TRUE(theApp.uploadqueue->StartUploadSession(nullptr, peer));
    }
    ASSERT_EQ(theApp.uploadqueue->GetUploadQueueLength(), 2u);

    file.Process(0, 1);
    EXPECT_TRUE(theApp.uploadqueue->IsUploading(member));
    EXPECT_FALSE(theApp.uploadqueue->IsUploading(outsider));
    EXPECT_EQ(outsider->GetUploadState(), US_NONE);

    services.Remove(&CServiceRegistry::clientlist);
    services.Remove(&CServiceRegistry::uploadqueue);
}
} // namespace
