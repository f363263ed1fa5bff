/*
 * Runs ed2k searches from start to end against servers on loopback: the request sent, the answers
 * stored, the refusals, the time limit and the UDP rounds of a global search. The fixture builds
 * the services behind theApp, lists a server and logs in to it; the tests start searches through
 * theApp.ed2kSearch, read results from theApp.searchlist and end notices from a recording view.
 * Two kinds of time run side by side: network effects are polled for with WaitUntil, while the
 * search's timers are driven by Advance. A test therefore waits for packets but moves the clock in
 * exact steps.
 */
#include "../connection/ScriptedServer.h"
#include "TestServices.h"
#include "TestWait.h"
#include "core/registry/ServiceRegistry.h"
#include "core/settings/PreferenceStore.h"
#include "peers/list/ClientList.h"
#include "peers/upload/UploadBandwidthThrottler.h"
#include "platform/Clock.h"
#include "servers/catalog/Server.h"
#include "servers/catalog/ServerCatalog.h"
#include "servers/connection/ServerConnect.h"
#include "servers/search/Ed2kSearch.h"
#include "servers/search/SearchParameters.h"
#include "servers/search/SearchResults.h"

#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{
constexpr uint64_t START_TICK = 70000000;
const QString HASH_A = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString HASH_B = QStringLiteral("fedcba9876543210fedcba9876543210");

// Stands in for the user interface. It keeps the id of every finished search in order, so a test
// can tell one notice from two, but only the last value given to EnableMore.
class CRecordingView final : public IEd2kSearchView
{
public:
    void ShowSearchFinished(uint32_t searchID) override { finished.push_back(searchID); }
    void EnableMore(bool enabled) override { more = enabled; }
    std::vector<uint32_t> finished;
    bool more = false;
};

// The searches of a client logged in to a scripted server on loopback, with the clock in the test's hand.
class Ed2kSearchTest : public ::testing::Test
{
protected:
    // The preferences and the frozen clock come before the services, so that whatever these read
    // while they are built is already the test's value.
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test starts without its
        // folder.
        ASSERT_TRUE(config.isValid());
        CPreferenceStore::SetDefaults();
        thePrefs.SetValue(EPref::Port, CPreferenceStore::GetRandomTCPPort());
        thePrefs.SetValue(EPref::BindAddr, QStringLiteral("127.0.0.1"));
        thePrefs.SetValue(EPref::Reconnect, 0);
        CClock::Freeze(START_TICK, 1750000000);
        services.Make(&CServiceRegistry::uploadBandwidthThrottler);
        services.Make(&CServiceRegistry::clientlist);
        services.Make(&CServiceRegistry::serverlist, config.path());
        services.Make(&CServiceRegistry::serverconnect);
        services.Make(&CServiceRegistry::searchlist, config.path());
        services.Make(&CServiceRegistry::ed2kSearch);
        // The view is passed by address and has to stay alive as long as the search may call it;
        // TearDown removes the services while the fixture's members still exist.
        theApp.ed2kSearch->SetView(&view);
    }
    // The services go first, while the clock is still frozen and the settings still stand. Only
    // then are the clock and the process-wide preferences handed back for the next test.
    void TearDown() override
    {
        services.TakeDown();
        CClock::Release();
        CPreferenceStore::SetDefaults();
    }

    // By name, as the catalog takes no loopback address; the address is known as if a status ping had found it.
    CServer* AddServer(const CScriptedServer& server)
    {
        auto record = std::make_unique<CServer>(server.Port(), QStringLiteral("localhost"));
        record->SetIP(0x0100007F);
        // Taken before the call, because AddServer gets the owning pointer by reference and may
        // empty it.
        CServer* listed = record.get();
        // EXPECT rather than ASSERT, as a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(theApp.serverlist->AddServer(record, true));
        return listed;
    }
    // Starts the login and polls until it is complete. Callers have to check the result, since a
    // server search is refused without a connection.
    bool Connect(CServer* server)
    {
        theApp.serverconnect->ConnectToServer(server);
        return WaitUntil([] { return theApp.serverconnect->IsConnected(); });
    }
    // Fills in the text and the type and leaves the other fields at their defaults, so the request
    // depends on the text alone.
    static std::unique_ptr<SearchParameters> Search(const QString& expression, int type)
    {
        auto record = std::make_unique<SearchParameters>();
        record->expression = expression;
        record->searchType = type;
        return record;
    }
    // Moves the clock and lets the search's timers run.
    static void Advance(uint64_t milliseconds)
    {
        // One jump of the clock and a single Process call. The tests take one interval per call,
        // so each round of a global search gets its own Process.
        CClock::Advance(milliseconds);
        theApp.ed2kSearch->Process();
    }

    // Declared first and so destroyed last: the folder outlasts the services that were given its
    // path.
    QTemporaryDir config;
    CRecordingView view;
    CTestServices services;
};

TEST_F(Ed2kSearchTest, AServerSearchSendsTheParsedRequestAndItsAnswersReachTheStore)
{
    // A catalog entry holds name, size, hash and, optionally, a source count. Both names contain
    // "holiday", but the sizes are 734003200 bytes (700 MB) and 100 bytes, so a lower limit of 100
    // MB lets only the first through.
    CScriptedServer server({QStringLiteral("--catalog"),
                            QStringLiteral("holiday video.avi|734003200|%1|12").arg(HASH_A),
                            QStringLiteral("--catalog"), QStringLiteral("holiday.txt|100|%1|3").arg(HASH_B),
                            QStringLiteral("--more-results"), QStringLiteral("1")});
    ASSERT_TRUE(Connect(AddServer(server)));

    QString message;
    ASSERT_TRUE(
        theApp.ed2kSearch->StartNewSearch(Search(QStringLiteral("holiday @size>100"), SearchTypeAutomatic), &message))
        << message.toStdString();
    const uint32_t searchID = theApp.ed2kSearch->GetCurrentSearchID();
    // The fixture builds a new search service for each test, so the id of the first search is
    // known exactly.
    EXPECT_EQ(searchID, 0x80000001u);
    ASSERT_TRUE(WaitUntil([&] { return theApp.searchlist->GetFoundFileCount(searchID) == 1; }))
        << "only the large file matches";
    // The server may log the request after it answered it.
    ASSERT_TRUE(WaitUntil([&] { return !server.Packets(QStringLiteral("OP_SearchRequest")).empty(); }));
    const std::vector<QJsonObject> requests = server.Packets(QStringLiteral("OP_SearchRequest"));
    ASSERT_EQ(requests.size(), 1u);
    // A size without a unit counts in megabytes: 100 * 1048576 = 104857600. The blank between the
    // word and the size has become AND.
    EXPECT_EQ(requests[0]["fields"].toObject()["expression"].toString(),
              QStringLiteral("(holiday AND size>104857600)"));

    const std::list<std::unique_ptr<CSearchFile>>& results = theApp.searchlist->GetResultListForSearch(searchID);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results.front()->GetFileName(), QStringLiteral("holiday video.avi"));
    EXPECT_EQ(results.front()->GetSourceCount(), 12u);
    // Waited for separately, since the results can be in the store before the search is reported
    // as finished.
    ASSERT_TRUE(WaitUntil([&] { return !view.finished.empty(); }));
    EXPECT_EQ(view.finished.back(), searchID);
    EXPECT_TRUE(view.more) << "the server has more";
    EXPECT_FALSE(theApp.ed2kSearch->IsSearchRunning());
    ASSERT_NE(theApp.searchlist->GetSearchWindow().GetSearchParams(searchID), nullptr) << "the tab keeps the record";

    // Further results are asked for after the search has ended; the current search id and its
    // record are still there for it.
    EXPECT_TRUE(theApp.ed2kSearch->QueryMoreResults());
    EXPECT_TRUE(WaitUntil([&] { return !server.Packets(QStringLiteral("OP_QueryMoreResults")).empty(); }));
}

// A refusal depends first on the connection, with one message per search type, and then on the
// text. The server is therefore connected only halfway through, after the messages of an
// unconnected client have been compared.
TEST_F(Ed2kSearchTest, WhatCannotBeSearchedSaysWhy)
{
    QString message;
    EXPECT_FALSE(theApp.ed2kSearch->StartNewSearch(Search(QStringLiteral("a"), SearchTypeEd2kServer), &message));
    EXPECT_EQ(message, QStringLiteral("You are not connected to a server!"));
    EXPECT_FALSE(theApp.ed2kSearch->StartNewSearch(Search(QStringLiteral("a"), SearchTypeKademlia), &message));
    EXPECT_EQ(message, QStringLiteral("You are not connected to the Kad network!"));
    EXPECT_FALSE(theApp.ed2kSearch->StartNewSearch(Search(QStringLiteral("a"), SearchTypeAutomatic), &message));
    EXPECT_EQ(message, QStringLiteral("You are not connected to a server or the Kad network!"));

    CScriptedServer server({});
    ASSERT_TRUE(Connect(AddServer(server)));
    message.clear();
    // The parser lists "syntax error" and then the missing right side for this text; the message
    // shows the second, more telling one below its heading.
    EXPECT_FALSE(theApp.ed2kSearch->StartNewSearch(Search(QStringLiteral("a AND"), SearchTypeEd2kServer), &message));
    EXPECT_EQ(message, QStringLiteral("Failed to parse search expression\n\nMissing right side for AND operator"));
    EXPECT_FALSE(theApp.ed2kSearch->StartNewSearch(Search(QString(), SearchTypeEd2kServer), &message));
    EXPECT_TRUE(server.Packets(QStringLiteral("OP_SearchRequest")).empty());
}

TEST_F(Ed2kSearchTest, ASilentServerEndsItsSearchAfterFiftySeconds)
{
    // Logs us in with a high id and then says nothing.
    CRawServer server(ServerFrame(0x40, QByteArray::fromHex("7f000001")));
    // AddServer of the fixture takes a CScriptedServer, so the record for this raw server is built
    // by hand.
    auto record = std::make_unique<CServer>(server.Port(), QStringLiteral("localhost"));
    CServer* listed = record.get();
    ASSERT_TRUE(theApp.serverlist->AddServer(record, true));
    ASSERT_TRUE(Connect(listed));
    // Callers that do not want the reason for a refusal may pass a null message.
    ASSERT_TRUE(theApp.ed2kSearch->StartNewSearch(Search(QStringLiteral("nothing"), SearchTypeEd2kServer), nullptr));
    ASSERT_TRUE(
        WaitUntil([&] { return server.Received().contains(QByteArray::fromHex("16") + "\x01\x07\x00nothing"); }));
    // The clock has stood still since the search began, so the limit can be checked to the
    // millisecond: one short of it the search still runs, and at the limit it ends.
    Advance(CEd2kSearch::LOCAL_SEARCH_TIMEOUT_MS - 1);
    EXPECT_TRUE(theApp.ed2kSearch->IsSearchRunning());
    Advance(1);
    EXPECT_FALSE(theApp.ed2kSearch->IsSearchRunning());
    // Exactly one entry: running into the limit tells the view once.
    EXPECT_EQ(view.finished, std::vector<uint32_t>{theApp.ed2kSearch->GetCurrentSearchID()});
}

// A global search asks every other known server by UDP, one every 750 ms, skipping the connected one and the
// dead ones, in the form each server's flags ask for.
TEST_F(Ed2kSearchTest, AGlobalSearchAsksEveryOtherServerAtItsPace)
{
    const QStringList catalog = {QStringLiteral("--catalog"), QStringLiteral("song.mp3|5000000|%1").arg(HASH_A)};
    CScriptedServer connected(catalog);
    CScriptedServer plain(catalog);
    CScriptedServer dead(catalog);
    CScriptedServer large(catalog);
    // The rotation starts at the first server; the connected one is last.
    AddServer(plain);
    CServer* deadRecord = AddServer(dead);
    // With these flags the server is asked by OP_GlobSearchReq3; the one without flags gets
    // OP_GlobSearchReq1.
    AddServer(large)->SetUDPFlags(SRV_UDPFLG_EXT_GETFILES | SRV_UDPFLG_LARGEFILES);
    CServer* connectedRecord = AddServer(connected);
    ASSERT_TRUE(Connect(connectedRecord));
    // Dead since the login, which removes the servers dead by then: still listed.
    deadRecord->SetFailedCount(uint32_t(thePrefs.GetInt(EPref::DeadServerRetry)));

    ASSERT_TRUE(theApp.ed2kSearch->StartNewSearch(Search(QStringLiteral("song"), SearchTypeEd2kGlobal), nullptr));
    const uint32_t searchID = theApp.ed2kSearch->GetCurrentSearchID();
    // The connected server's answer is in the store before the clock moves, and the rounds to the
    // other servers are still to come.
    ASSERT_TRUE(WaitUntil([&] { return theApp.searchlist->GetFoundFileCount(searchID) == 1; }));
    ASSERT_TRUE(theApp.ed2kSearch->IsGlobalPending());

    // Looks through the server's own log, so "in" means a request that the server received. The
    // "udp" key tells these entries from those of the TCP connection.
    auto asked = [](const CScriptedServer& server, const QString& opcode)
    {
        for (const QJsonObject& entry : server.Log())
            if (entry.contains(QStringLiteral("udp")) && entry["dir"].toString() == QStringLiteral("in") &&
                entry["opcode_name"].toString() == opcode)
                return true;
        return false;
    };
    // The rounds on the clock: nobody asked at 749 ms, one server at 750, a count of three at
    // 1500, and the end at 2250.
    Advance(CEd2kSearch::GLOBAL_SEARCH_INTERVAL_MS - 1);
    EXPECT_EQ(theApp.ed2kSearch->GetServersAsked(), 0u) << "nothing before the first 750 ms";
    Advance(1);
    EXPECT_EQ(theApp.ed2kSearch->GetServersAsked(), 1u);
    EXPECT_TRUE(WaitUntil([&] { return asked(plain, QStringLiteral("OP_GlobSearchReq1")); }));
    // The dead one counts among the candidates and is passed over; the large-file one gets the tagged form.
    Advance(CEd2kSearch::GLOBAL_SEARCH_INTERVAL_MS);
    EXPECT_EQ(theApp.ed2kSearch->GetServersAsked(), 3u);
    EXPECT_TRUE(WaitUntil([&] { return asked(large, QStringLiteral("OP_GlobSearchReq3")); }));
    EXPECT_TRUE(theApp.ed2kSearch->IsSearchRunning());
    // Asking the last candidate does not end the search. The next round does, when it finds nobody
    // left to ask.
    Advance(CEd2kSearch::GLOBAL_SEARCH_INTERVAL_MS);
    EXPECT_FALSE(theApp.ed2kSearch->IsSearchRunning()) << "the three candidates of four servers were taken";
    // One fewer than the three counted as asked: the dead server took a place in that count but
    // was sent no request, so 3 - 1 = 2.
    EXPECT_EQ(theApp.searchlist->GetRequestedUDPAnswers(searchID), 2u);
    EXPECT_FALSE(asked(dead, QStringLiteral("OP_GlobSearchReq1")) || asked(dead, QStringLiteral("OP_GlobSearchReq3")));
    EXPECT_FALSE(asked(connected, QStringLiteral("OP_GlobSearchReq1")));
}

TEST_F(Ed2kSearchTest, AGlobalSearchAsksEveryOtherServerWhereverTheConnectedOneIsListed)
{
    const QStringList catalog = {QStringLiteral("--catalog"), QStringLiteral("song.mp3|5000000|%1").arg(HASH_A)};
    CScriptedServer connected(catalog);
    CScriptedServer second(catalog);
    CScriptedServer third(catalog);
    // The rotation starts at the connected server, which takes no turn of the others.
    CServer* connectedRecord = AddServer(connected);
    AddServer(second);
    AddServer(third);
    ASSERT_TRUE(Connect(connectedRecord));
    thePrefs.SetValue(EPref::Scoresystem, 1);

    ASSERT_TRUE(theApp.ed2kSearch->StartNewSearch(Search(QStringLiteral("song"), SearchTypeEd2kGlobal), nullptr));
    const uint32_t searchID = theApp.ed2kSearch->GetCurrentSearchID();
    ASSERT_TRUE(WaitUntil([&] { return theApp.searchlist->GetFoundFileCount(searchID) == 1; }));
    // One call per round: the first asks one of the two other servers, the second asks the
    // remaining one.
    Advance(CEd2kSearch::GLOBAL_SEARCH_INTERVAL_MS);
    Advance(CEd2kSearch::GLOBAL_SEARCH_INTERVAL_MS);
    EXPECT_EQ(theApp.ed2kSearch->GetServersAsked(), 2u);
    // As in the test above, one more round without a candidate ends the search.
    Advance(CEd2kSearch::GLOBAL_SEARCH_INTERVAL_MS);
    EXPECT_FALSE(theApp.ed2kSearch->IsSearchRunning());
    EXPECT_EQ(theApp.searchlist->GetRequestedUDPAnswers(searchID), 2u) << "both others were asked";
    const auto askedBy = [](const CScriptedServer& server)
    {
        for (const QJsonObject& entry : server.Log())
            if (entry.contains(QStringLiteral("udp")) && entry["dir"].toString() == QStringLiteral("in") &&
                entry["opcode_name"].toString() == QStringLiteral("OP_GlobSearchReq1"))
                return true;
        return false;
    };
    // Waiting for the two expected requests first also gives a stray one time to show up in the
    // connected server's log before its absence is checked.
    EXPECT_TRUE(WaitUntil([&] { return askedBy(second) && askedBy(third); }));
    EXPECT_FALSE(askedBy(connected));
}

TEST_F(Ed2kSearchTest, ALostConnectionEndsTheGlobalSearch)
{
    // Held by pointer so that the test can destroy it midway and so cut the connection during the
    // search.
    auto connected = std::make_unique<CScriptedServer>(
        QStringList{QStringLiteral("--catalog"), QStringLiteral("song.mp3|5000000|%1").arg(HASH_A)});
    // Gives the global part a server to ask besides the connected one.
    CScriptedServer other({});
    CServer* record = AddServer(*connected);
    AddServer(other);
    ASSERT_TRUE(Connect(record));
    ASSERT_TRUE(theApp.ed2kSearch->StartNewSearch(Search(QStringLiteral("song"), SearchTypeEd2kGlobal), nullptr));
    ASSERT_TRUE(theApp.ed2kSearch->IsGlobalPending());
    connected.reset();
    // The clock is not advanced here, so the end comes from the lost connection and not from a
    // timer. The loss is noticed through the network, hence the wait.
    EXPECT_TRUE(WaitUntil([] { return !theApp.ed2kSearch->IsGlobalPending(); }));
    EXPECT_FALSE(theApp.ed2kSearch->IsSearchRunning());
}
} // namespace
