#include "DownloadSessionFixture.h"

#include "files/queue/DownloadQueue.h"

#include <QTcpServer>

namespace
{
// A source that proved useless on its connection is not taken again from a server, an exchange or Kademlia, for
// this download or any other.
class DeadSourcePathsTest : public DownloadSessionTest
{
protected:
    // A download of three parts that no test completes.
    CPartFile& AddWanted(const QString& name, char digit)
    {
        const QString link = u"ed2k://|file|"_s + name + u"|30000000|"_s + QString(32, QChar::fromLatin1(digit)) +
                             u"|/"_s;
        std::unique_ptr<CPartFile> created = CPartFile::CreateFromLinkText(link, 0, context);
        CPartFile& file = *created;
        theApp.downloadqueue->AddDownload(std::move(created), false);
        return file;
    }
    // The same peer as a server's answer would offer it again.
    static bool IsTakenAgain(CPartFile& file, uint16_t port)
    {
        return theApp.downloadqueue->CheckAndAddSource(&file, new CUpDownClient(&file, port, 0x0100007F, 0, 0, true));
    }
};

TEST_F(DeadSourcePathsTest, ARefusedConnectionMarksTheSourceDeadForEveryDownload)
{
    uint16_t closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    CPartFile& file = AddWanted(u"wanted.bin"_s, 'a');
    CPartFile& other = AddWanted(u"other.bin"_s, 'b');
    auto* client = new CUpDownClient(&file, closedPort, 0x0100007F, 0, 0, true);
    theApp.clientlist->AddClient(client);
    file.GetSourceList().push_back(client);
    // The refusal may come at once or from the event loop; either way the object goes.
    client->AskForDownload();
    ASSERT_TRUE(WaitUntil([&] { return file.GetSourceList().empty(); }, 10000));
    EXPECT_FALSE(IsTakenAgain(file, closedPort));
    EXPECT_FALSE(IsTakenAgain(other, closedPort));
    // Another peer at the same address is a source of its own.
    EXPECT_TRUE(IsTakenAgain(other, uint16_t(closedPort + 1)));
}

TEST_F(DeadSourcePathsTest, AConnectionDroppedBeforeTheFileAnswerMarksTheSourceDead)
{
    CPartFile& file = AddWanted(u"wanted.bin"_s, 'a');
    CUpDownClient* client = Connect(file);
    CDownloadPeerLink::SFrame frame;
    ASSERT_TRUE(peer.Next(*client, frame, OP_SETREQFILEID));
    ASSERT_EQ(client->GetDownloadState(), DS_CONNECTED);
    peer.Socket()->close();
    ASSERT_TRUE(WaitUntil([&] { return file.GetSourceList().empty(); }, 10000));
    EXPECT_FALSE(IsTakenAgain(file, peer.Port()));
}
} // namespace
