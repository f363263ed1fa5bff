#include "files/partfile/DownloadFixture.h"

#include "TestWait.h"
#include "files/links/ED2KLink.h"
#include "files/queue/DownloadQueue.h"
#include "files/queue/SourceHostnameResolveWnd.h"

#include <QHostInfo>

#include <gtest/gtest.h>

namespace
{
// Host names of /etc/hosts resolve without a network.
const QString HOST = u"localhost"_s;

class SourceHostnameResolveTest : public DownloadTest
{
protected:
    void SetUp() override
    {
        DownloadTest::SetUp();
        file = &Add(u"movie.avi"_s, 500000);
    }

    CSourceHostnameResolveWnd& Resolver() { return queue->GetHostnameResolver(); }
    bool Idle() { return Resolver().GetPendingCount() == 0 && !Resolver().IsLookupRunning(); }

    CPartFile* file = nullptr;
};

TEST_F(SourceHostnameResolveTest, NamesAreLookedUpOneAfterTheOther)
{
    for (int i = 0; i < 3; ++i)
        Resolver().QueueHostname(file->GetFileHash().data(), HOST, uint16_t(4662 + i));
    EXPECT_EQ(Resolver().GetPendingCount(), 3u);
    EXPECT_TRUE(Resolver().IsLookupRunning());

    // Each answer takes its entry and starts the next lookup at once.
    ASSERT_TRUE(WaitUntil([&] { return Resolver().GetPendingCount() < 3; }));
    if (Resolver().GetPendingCount() > 0)
    {
        EXPECT_TRUE(Resolver().IsLookupRunning());
    }
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
}

TEST_F(SourceHostnameResolveTest, NameThatCannotBeLookedUpIsDroppedAndTheNextStarts)
{
    Resolver().QueueHostname(file->GetFileHash().data(), QString(), 4662);
    EXPECT_TRUE(Idle()) << "an empty name starts no lookup and is not kept";
    Resolver().QueueHostname(file->GetFileHash().data(), QString(300, u'a'), 4662);
    EXPECT_TRUE(Idle()) << "a name longer than a host name can be";

    // Behind a running lookup they wait, and are passed over when their turn comes.
    Resolver().QueueHostname(file->GetFileHash().data(), HOST, 4662);
    Resolver().QueueHostname(file->GetFileHash().data(), QString(), 4663);
    Resolver().QueueHostname(file->GetFileHash().data(), HOST, 4664);
    EXPECT_EQ(Resolver().GetPendingCount(), 3u);
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
}

TEST_F(SourceHostnameResolveTest, NameOfAFileThatIsNotDownloadingIsNeverQueued)
{
    const auto link = CED2KLink::ParseLink(u"ed2k://|file|other.avi|1000|00112233445566778899AABBCCDDEEFF|/"_s);
    Resolver().QueueHostname(link->GetFileLink()->GetHashKey().data(), HOST, 4662);
    EXPECT_TRUE(Idle());
    queue->ResolveLinkHostname(nullptr, file);
    const SUnresolvedHostname host{HOST, 4662, QString()};
    queue->ResolveLinkHostname(&host, nullptr);
    EXPECT_TRUE(Idle());
    // A window that holds the link and its download queues the name.
    queue->ResolveLinkHostname(&host, file);
    EXPECT_FALSE(Idle());
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
}

TEST_F(SourceHostnameResolveTest, LinkQueuesItsHostNamesAlsoForAFileAlreadyDownloading)
{
    const QString link = u"ed2k://|file|movie.avi|500000|"_s + HashToHexString(file->GetFileHash().data()) +
                         u"|/|sources,localhost:4662,localhost:4663|/"_s;
    const auto parsed = CED2KLink::ParseLink(link);
    ASSERT_EQ(parsed->GetFileLink()->HostnameSources().size(), 2u);
    queue->AddFromFileLink(*parsed->GetFileLink(), 0);
    EXPECT_EQ(queue->GetFileCount(), 1u);
    EXPECT_EQ(Resolver().GetPendingCount(), 2u);
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
}

TEST_F(SourceHostnameResolveTest, AnswerAfterTheQueueIsGoneIsNotHandled)
{
    Resolver().QueueHostname(file->GetFileHash().data(), HOST, 4662);
    Resolver().QueueHostname(file->GetFileHash().data(), HOST, 4663);
    DownloadServices().downloadQueue = nullptr;
    queue.reset();
    // The answers have nobody to go to; running the events until they came must touch nothing freed. A later
    // lookup of the same name is answered only after the running one, so its answer shows that one has ended.
    bool laterAnswered = false;
    QObject receiver;
    QHostInfo::lookupHost(HOST, &receiver, [&](const QHostInfo&) { laterAnswered = true; });
    ASSERT_TRUE(WaitUntil([&] { return laterAnswered; }));
    RunEventsFor(100);
}
} // namespace
