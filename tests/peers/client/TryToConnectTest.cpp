/*
 * Exercises the outgoing connection attempt and the merging of a newcomer with a known client,
 * using the real client list and listen socket service. Clients are put into the list, brought
 * into some state and told to connect; what counts is the return value, whether the list still
 * holds the object, and the log. A failed attempt removes the client, so its pointer is then good
 * only for comparing. Sockets outlive their clients: they are marked first and deleted later by
 * the listen socket's own processing, which lets tests still read them. Time limits are reached by
 * advancing the test clock, not by sleeping.
 */
#include "ClientFixture.h"
#include "TestServices.h"
#include "../credits/CreditsFixture.h"
#include "TestWait.h"
#include "LogCapture.h"
#include "core/registry/ServiceRegistry.h"
#include "core/ipfilter/IPFilter.h"
#include "peers/credits/ClientCreditsList.h"
#include "peers/list/ClientList.h"
#include "peers/sockets/ClientReqSocket.h"
#include "peers/sockets/ListenSocket.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtEndian>

namespace
{
// The services a connection attempt consults, as the running program has them, without listening.
class TryToConnectTest : public ClientTest
{
protected:
    void SetUp() override
    {
        ClientTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        thePrefs.SetValue(EPref::Verbose, 1);
        services.Make(&CServiceRegistry::listensocket);
        services.Make(&CServiceRegistry::clientlist);
        list = theApp.clientlist.get();
    }
    void TearDown() override
    {
        // The client list goes before the credits and the listen socket, which its clients may
        // still point to. The IP filter and credits are made only by some tests, but are removed
        // here after every one.
        services.Remove(&CServiceRegistry::clientlist);
        services.Remove(&CServiceRegistry::listensocket);
        services.Remove(&CServiceRegistry::ipfilter);
        services.Remove(&CServiceRegistry::clientcredits);
        ClientTest::TearDown();
    }

    CTestClient* Add(uint32_t ip, uint16_t port, uint32_t id = 0)
    {
        auto* client = new CTestClient;
        client->SetIP(ip);
        client->SetUserIDHybrid(id ? id : qFromBigEndian(ip));
        client->SetUserPort(port);
        list->AddClient(client);
        return client;
    }

    QTemporaryDir dir;
    CClientList* list = nullptr;
};

TEST_F(TryToConnectTest, AFailedPreconditionEndsTheAttemptAndTheObject)
{
    struct
    {
        const char* reason;
        std::function<void(CTestClient&)> arrange;
    } const cases[] = {
        {"Banned IP", [this](CTestClient& c) { list->AddBannedIP(c.GetIP()); }},
        {"IPFilter",
         [this](CTestClient&)
         {
             services.Make(&CServiceRegistry::ipfilter, QString());
             // Start and end are equal, so the range covers just 127.0.0.1. It is written in host
             // byte order, unlike the network order that SetIP takes.
             theApp.ipfilter->AddIPRange(0x7F000001, 0x7F000001, 0, "test range");
         }},
        {"CryptLayer-Settings (Obfuscation) incompatible",
         [](CTestClient& c)
         {
             c.SetConnectOptions(0x07, false);
             thePrefs.SetValue(EPref::CryptLayerSupported, 0);
         }},
        {"LowID->LowID", [](CTestClient& c) { c.SetUserIDHybrid(1234); }},
        {"Too many connections", [](CTestClient&) { thePrefs.SetValue(EPref::MaxConnections, -1); }},
    };
    for (const auto& c : cases)
    {
        // A fresh capture for each case, so a reason logged by an earlier one cannot satisfy the
        // check below.
        CLogCapture log;
        CTestClient* client = Add(PEER_IP, 4662);
        c.arrange(*client);
        EXPECT_FALSE(client->TryToConnect()) << c.reason;
        EXPECT_FALSE(list->ContainsClient(client)) << c.reason << ": the object is gone";
        EXPECT_EQ(list->GetClientCount(), 0u);
        EXPECT_TRUE(log.Contains(QStringLiteral("--- Deleted client")) && log.Contains(QString::fromLatin1(c.reason)))
            << c.reason;
        EXPECT_TRUE(theApp.listensocket->GetSockets().empty()) << "no socket was made";
        // Undoes whatever the case arranged, or the next attempt could stop for the previous
        // reason. Resetting the preferences also drops the fixture's Verbose setting, which is why
        // it is set again.
        list->RemoveBannedIP(PEER_IP);
        services.Remove(&CServiceRegistry::ipfilter);
        CPreferenceStore::SetDefaults();
        thePrefs.SetValue(EPref::Verbose, 1);
    }
}

TEST_F(TryToConnectTest, AnAttemptUnderWayOnlyLogs)
{
    CLogCapture log;
    CTestClient* client = Add(PEER_IP, 4662);
    // The state is set by hand, with no callback behind it. The attempt then returns true although
    // it starts nothing, so true means only that the client lives on.
    client->SetConnecting(CONN_SERVER_CALLBACK);
    EXPECT_TRUE(client->TryToConnect());
    EXPECT_TRUE(list->ContainsClient(client));
    EXPECT_TRUE(log.Contains(QStringLiteral("TryToConnect: Already Connecting")));
    EXPECT_EQ(client->GetSocket(), nullptr);
}

TEST_F(TryToConnectTest, AHighIdIsConnectedDirectlyAndAbandonedAfterTheTimeOut)
{
    // Port 0 lets the system pick a free port. This peer accepts the connection but never speaks,
    // which leaves the attempt waiting for a hello answer.
    QTcpServer peer;
    ASSERT_TRUE(peer.listen(QHostAddress::LocalHost, 0));
    CLogCapture log;
    CTestClient* client = Add(PEER_IP, peer.serverPort());
    client->SetDownloadState(DS_CONNECTING);
    ASSERT_TRUE(client->TryToConnect());
    EXPECT_EQ(client->GetConnectingState(), CONN_DIRECT_TCP);
    ASSERT_NE(client->GetSocket(), nullptr);
    EXPECT_EQ(client->GetSocket()->GetClient(), client);
    EXPECT_TRUE(list->IsConnecting(client));
    ASSERT_TRUE(WaitUntil([&] { return peer.hasPendingConnections(); }, 10000));
    // Held to the end of the test so the connection stays open and the timeout alone ends the
    // attempt. Declared after the server, it is also destroyed before it.
    std::unique_ptr<QTcpSocket> accepted(peer.nextPendingConnection());
    // The peer having accepted does not mean our socket has noticed yet, so its own state is
    // awaited too.
    ASSERT_TRUE(WaitUntil([&] { return client->GetSocket()->GetConnectionState() == SS_Complete; }, 10000));

    // A second attempt while the first runs changes nothing.
    EXPECT_TRUE(client->TryToConnect());

    // No hello answer came: the attempt ends with the client.
    CClientReqSocket* socket = client->GetSocket();
    // The socket pointer had to be taken before this, since processing the list removes the client
    // it was reached through.
    CClock::Advance(CClientList::CONNECT_TIMEOUT_MS);
    list->Process();
    EXPECT_FALSE(list->ContainsClient(client));
    EXPECT_TRUE(log.Contains(QStringLiteral("Reason=Connectiontry Timeout")));
    ASSERT_EQ(theApp.listensocket->GetSockets().size(), 1u);
    EXPECT_TRUE(socket->IsMarkedForDeletion());
    EXPECT_EQ(socket->GetClient(), nullptr);
}

TEST_F(TryToConnectTest, AHandlerThatDisconnectsItsOwnSocketReturnsSafely)
{
    QTcpServer peer;
    ASSERT_TRUE(peer.listen(QHostAddress::LocalHost, 0));
    // One kept (it waits in our upload queue), one that goes with its connection.
    CTestClient* kept = Add(PEER_IP, peer.serverPort());
    kept->ChangeUploadState(US_ONQUEUE);
    CTestClient* gone = Add(PEER_IP, peer.serverPort());
    for (CTestClient* client : {kept, gone})
        ASSERT_TRUE(client->TryToConnect());
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            return kept->GetSocket()->GetConnectionState() == SS_Complete &&
                   gone->GetSocket()->GetConnectionState() == SS_Complete;
        },
        10000));
    // Ends the attempt for this client only. The other one still counts as connecting, so the same
    // disconnect takes it out of the list while this one stays.
    kept->ConnectionEstablished();

    CClientReqSocket* keptSocket = kept->GetSocket();
    keptSocket->Disconnect(QStringLiteral("test"));
    EXPECT_TRUE(list->ContainsClient(kept));
    EXPECT_EQ(kept->GetSocket(), nullptr);
    EXPECT_EQ(keptSocket->GetClient(), nullptr);
    EXPECT_TRUE(keptSocket->IsMarkedForDeletion());

    CClientReqSocket* goneSocket = gone->GetSocket();
    goneSocket->Disconnect(QStringLiteral("test"));
    EXPECT_FALSE(list->ContainsClient(gone)) << "the attempt was under way";
    EXPECT_EQ(goneSocket->GetClient(), nullptr);
    // The listen socket's check deletes the marked sockets later; nothing of the clients points at them.
    CClock::Advance(CClientReqSocket::DELETE_DELAY_MS + 1);
    theApp.listensocket->Process();
    EXPECT_TRUE(list->ContainsClient(kept));
}

TEST_F(TryToConnectTest, AHelloOnANewConnectionMergesWithTheKnownPeer)
{
    const auto hash = PeerHash(1, 2, 0x30);
    CTestClient* known = Add(PEER_IP, 4662);
    known->SetUserHash(hash.data());

    // The known peer has no connection: it takes over the new one.
    auto* socket = new CClientReqSocket(*theApp.listensocket);
    // Declared as the base type because the merge takes the pointer by reference and redirects it:
    // afterwards it equals the known client, not the object created here.
    CUpDownClient* incoming = new CTestClient;
    socket->SetClient(incoming);
    incoming->SetUserHash(hash.data());
    // Differs from the known client's address, so the match rests on the user hash.
    incoming->SetIP(OTHER_IP);
    ASSERT_TRUE(list->MergeWithKnownClient(incoming, socket));
    EXPECT_EQ(incoming, known);
    EXPECT_EQ(known->GetSocket(), socket);
    EXPECT_EQ(socket->GetClient(), known);

    // Now connected from its own address, a newcomer with its hash from elsewhere is refused...
    socket->SetConnectionState(SS_Complete);
    CLogCapture log;
    auto* otherSocket = new CClientReqSocket(*theApp.listensocket);
    auto* impostor = new CTestClient;
    otherSocket->SetClient(impostor);
    impostor->SetUserHash(hash.data());
    impostor->SetIP(OTHER_IP);
    impostor->SetName(QStringLiteral("impostor"));
    // A separate base-class pointer to pass by reference; the original stays at hand to show that
    // a refusal leaves it unchanged.
    CUpDownClient* pointer = impostor;
    EXPECT_FALSE(list->MergeWithKnownClient(pointer, otherSocket));
    EXPECT_EQ(pointer, impostor);
    EXPECT_EQ(known->GetSocket(), socket);
    EXPECT_TRUE(log.Contains(QStringLiteral("Warning: Found matching client, to a currently connected client")));
    EXPECT_FALSE(impostor->IsBanned());

    // ...and banned once the known one has proven its hash.
    services.Make(&CServiceRegistry::clientcredits, dir.path());
    const QByteArray hello = HelloBody(hash, 0, 4662, {TextTag(0x01, "known")});
    // Gives the known client its credits, which the proof below is stored in; the credits service
    // has to exist by then.
    known->ProcessHelloAnswer(Data(hello), uint32_t(hello.size()));
    CClientCredits* credits = known->Credits();
    ASSERT_NE(credits, nullptr);
    CTestPeer key(dir.filePath(QStringLiteral("peer")));
    ASSERT_TRUE(credits->SetSecureIdent(key.Key(), key.KeyLength()));
    // Must equal the challenge signed below, 77 in both places, or the verification fails and the
    // known client proves nothing.
    credits->SetChallengeSent(77);
    const auto signature = key.SignFor(*theApp.clientcredits, 77, 0, 0);
    ASSERT_TRUE(
        theApp.clientcredits->VerifyIdent(credits, signature.data(), uint8_t(signature.size()), known->GetIP(), 0));
    // The same call as before with the same clients. Only the known client's identification has
    // changed, and that turns a plain refusal into a ban.
    EXPECT_FALSE(list->MergeWithKnownClient(pointer, otherSocket));
    EXPECT_TRUE(impostor->IsBanned());
    EXPECT_TRUE(log.Contains(QStringLiteral("Clients: impostor (127.0.0.2), Banreason: Userhash invalid")));
    delete impostor; // a refused newcomer stays with the caller
}
} // namespace
