/*
 * Checks how downloads waiting for a source request to the connected server are taken from the
 * queue in batches of at most 15, with a pause of five minutes between batches. A download carries
 * two marks that the tests read: whether it is queued, and the tick at which it was last asked
 * for. The clock is frozen, so all downloads of one batch bear the same tick and can be counted by
 * it.
 */
#include "core/registry/ServiceRegistry.h"
#include "TestServices.h"
#include "files/partfile/DownloadFixture.h"
#include "servers/connection/ServerConnect.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// The pause must be exceeded: at exactly 300000 ms the next batch is still held back, at 300001 ms
// it goes.
constexpr uint32_t BATCH_INTERVAL_MS = 300000;

// Downloads waiting for the batch of source requests to the connected server. Without a connection the batch is
// made all the same: the downloads leave the queue and nothing is sent.
class LocalServerRequestTest : public DownloadTest
{
protected:
    // The base fixture comes first because the rest builds on it. The frozen tick is far from 0,
    // the value that stands for a download not asked for yet.
    void SetUp() override
    {
        DownloadTest::SetUp();
        CClock::Freeze(50000000, 1750000000);
        services.Make(&CServiceRegistry::serverconnect);
    }
    // The pointers stay in the order of queueing, so an index in the vector is also the place in
    // the queue.
    std::vector<CPartFile*> Queued(int count)
    {
        std::vector<CPartFile*> files;
        for (int i = 0; i < count; ++i)
        {
            CPartFile& file = Add(QStringLiteral("file %1.bin").arg(i), 1000 + uint64_t(i));
            queue->AddLocalServerRequest(&file);
            files.push_back(&file);
        }
        return files;
    }
    // Counts the downloads asked for at this tick and checks that they have left the queue.
    // Batches sent at the same tick would be counted together.
    static size_t CountAsked(const std::vector<CPartFile*>& files, uint32_t tick)
    {
        size_t asked = 0;
        for (const CPartFile* file : files)
            if (file->GetLastLocalServerRequest() == tick)
            {
                EXPECT_FALSE(file->IsLocalSrcRequestQueued());
                ++asked;
            }
        return asked;
    }
};

TEST_F(LocalServerRequestTest, FifteenGoInOneBatchTheRestFiveMinutesLater)
{
    const std::vector<CPartFile*> files = Queued(20);
    const uint32_t first = GetTickCount();
    queue->SendLocalServerSourceRequest();
    EXPECT_EQ(CountAsked(files, first), 15u);
    EXPECT_EQ(queue->GetLocalServerRequestCount(), 5u);
    // Until five minutes have passed, nothing more goes.
    CClock::Advance(BATCH_INTERVAL_MS);
    queue->SendLocalServerSourceRequest();
    EXPECT_EQ(queue->GetLocalServerRequestCount(), 5u);
    CClock::Advance(1);
    queue->SendLocalServerSourceRequest();
    EXPECT_EQ(CountAsked(files, GetTickCount()), 5u);
    EXPECT_EQ(queue->GetLocalServerRequestCount(), 0u);
}

TEST_F(LocalServerRequestTest, HigherPriorityGoesFirstAndEqualOnesInQueueOrder)
{
    std::vector<CPartFile*> files = Queued(15);
    // All get the same priority explicitly, so that the urgent download is the one exception.
    for (CPartFile* file : files)
        file->SetDownloadPriority(PR_NORMAL);
    CPartFile& urgent = Add(u"urgent.bin"_s, 500);
    urgent.SetDownloadPriority(PR_HIGH);
    // Queued as the 16th, behind all the others. Sent by priority it takes one of the 15 places,
    // leaving 14 for the equal ones, so files[14] stays behind.
    queue->AddLocalServerRequest(&urgent);
    queue->SendLocalServerSourceRequest();
    EXPECT_EQ(urgent.GetLastLocalServerRequest(), GetTickCount());
    // The last of the equal ones waits for the next batch.
    EXPECT_TRUE(files.back()->IsLocalSrcRequestQueued());
    EXPECT_EQ(files.back()->GetLastLocalServerRequest(), 0u);
    EXPECT_EQ(CountAsked(files, GetTickCount()), 14u);
}

TEST_F(LocalServerRequestTest, PausedDownloadLeavesTheQueueUnasked)
{
    const std::vector<CPartFile*> files = Queued(3);
    // Paused after it was queued, so the queue has to notice when the batch is made. It drops the
    // download without marking it as asked.
    files[1]->PauseFile();
    queue->SendLocalServerSourceRequest();
    EXPECT_EQ(queue->GetLocalServerRequestCount(), 0u);
    EXPECT_FALSE(files[1]->IsLocalSrcRequestQueued());
    EXPECT_EQ(files[1]->GetLastLocalServerRequest(), 0u);
    EXPECT_EQ(CountAsked(files, GetTickCount()), 2u);
}

TEST_F(LocalServerRequestTest, NewConnectionEmptiesTheQueueAndLetsTheNextBatchGoAtOnce)
{
    std::vector<CPartFile*> files = Queued(20);
    queue->SendLocalServerSourceRequest();
    // At this point 5 downloads still wait and the five minutes have just begun; the reset has to
    // clear both.
    queue->ResetLocalServerRequests();
    EXPECT_EQ(queue->GetLocalServerRequestCount(), 0u);
    for (const CPartFile* file : files)
        EXPECT_FALSE(file->IsLocalSrcRequestQueued());
    queue->AddLocalServerRequest(files[0]);
    // A single millisecond is far below the interval, so the batch can go only because the reset
    // ended the pause.
    CClock::Advance(1);
    queue->SendLocalServerSourceRequest();
    EXPECT_EQ(queue->GetLocalServerRequestCount(), 0u);
}
} // namespace
