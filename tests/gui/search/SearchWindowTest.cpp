/*
 * Drives the search page against scripted servers on loopback, and checks what the user sees as
 * well as what went over the wire. The fixture makes a home folder, the services and the page anew
 * for each test. Connect logs in to a server, Type and SetRow fill the bar, and a click on Start
 * begins the search; answers arrive later through the event loop, so a check on them has to wait
 * with WaitUntil. Checks that need a window manager run in a second process of this same program
 * on an X display.
 */
#include "../../servers/connection/ScriptedServer.h"
#include "TestFiles.h"
#include "TestServices.h"
#include "TestWait.h"
#include "app/OvrixApp.h"
#include "integration/XDisplay.h"
#include "kademlia/node/KadProgramContext.h"
#include "kademlia/search/Search.h"
#include "core/registry/ServiceRegistry.h"
#include "core/settings/Category.h"
#include "core/settings/PreferenceStore.h"
#include "files/known/AbstractFile.h"
#include "files/partfile/DownloadServices.h"
#include "files/partfile/PartFile.h"
#include "files/queue/DownloadQueue.h"
#include "gui/controls/ButtonsTabCtrl.h"
#include "gui/controls/ControlSkin.h"
#include "gui/controls/ComboBoxEx2.h"
#include "gui/controls/EditX.h"
#include "gui/controls/EditableListCtrl.h"
#include "gui/controls/ProgressCtrlX.h"
#include "gui/search/SearchDlg.h"
#include "gui/search/SearchListCtrl.h"
#include "gui/search/SearchParamsRules.h"
#include "gui/search/SearchParamsWnd.h"
#include "gui/search/SearchResultsWnd.h"
#include "peers/list/ClientList.h"
#include "peers/upload/UploadBandwidthThrottler.h"
#include "platform/Clock.h"
#include "servers/catalog/Server.h"
#include "servers/catalog/ServerCatalog.h"
#include "servers/connection/ServerConnect.h"
#include "servers/search/Ed2kSearch.h"
#include "servers/search/SearchResults.h"

#include <QDockWidget>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace
{
// Sixteen bytes each, in lower-case hex. The program writes hashes in upper case in places, so a
// comparison with its text has to bring both sides to one case.
const QString HASH_A = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString HASH_B = QStringLiteral("fedcba9876543210fedcba9876543210");
const QString HASH_C = QStringLiteral("00112233445566778899aabbccddeeff");

// The search page over a client logged in to a scripted server on loopback; warnings are taken, not shown.
class SearchWindowTest : public ::testing::Test
{
protected:
    // The order matters: the home folder is chosen before the settings are loaded, and the
    // services stand before the page that works with them is made. The warning sink is set before
    // the page too, so that no warning can escape it. A random port on loopback keeps a run from
    // depending on one fixed port being free.
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        UseHomeFolder(home.path());
        theOvrixApp.LoadSettings();
        thePrefs.SetValue(EPref::Port, CPreferenceStore::GetRandomTCPPort());
        thePrefs.SetValue(EPref::BindAddr, QStringLiteral("127.0.0.1"));
        thePrefs.SetValue(EPref::Reconnect, 0);
        services.Make(&CServiceRegistry::uploadBandwidthThrottler);
        services.Make(&CServiceRegistry::clientlist);
        services.Make(&CServiceRegistry::serverlist, home.path());
        services.Make(&CServiceRegistry::serverconnect);
        services.Make(&CServiceRegistry::searchlist, home.path());
        services.Make(&CServiceRegistry::ed2kSearch);
        CSearchResultsWnd::SetWarningSink([this](QWidget*, const QString& text) { warnings.append(text); });
        frame = std::make_unique<CSearchDlg>();
        frame->resize(1000, 600);
        frame->show();
    }
    // The page goes first, while the services it works with still exist. The sink is static and
    // its lambda holds this fixture, so it has to be cleared before the fixture is destroyed.
    void TearDown() override
    {
        frame.reset();
        CSearchResultsWnd::SetWarningSink({});
        services.TakeDown();
    }

    // Puts the server in the list and returns once the login is through, or false when the wait
    // runs out. Callers assert on the result, since a search begun too early would only give a
    // warning.
    bool Connect(const CScriptedServer& server)
    {
        auto record = std::make_unique<CServer>(server.Port(), QStringLiteral("localhost"));
        record->SetIP(0x0100007F);
        // Taken before AddServer gets the owning pointer, because record may be empty after that
        // call.
        CServer* listed = record.get();
        EXPECT_TRUE(theApp.serverlist->AddServer(record, true));
        theApp.serverconnect->ConnectToServer(listed);
        return WaitUntil([] { return theApp.serverconnect->IsConnected(); });
    }
    CSearchParamsWnd& Bar() const { return frame->GetParamsWnd(); }
    CSearchResultsWnd& Results() const { return frame->GetResultsWnd(); }
    // The search type doubles as the index in the method combo, so this holds only while the combo
    // lists the methods in the order of the SearchType constants.
    void Type(const QString& expression, int method)
    {
        Bar().GetMethodCombo().setCurrentIndex(method);
        Bar().GetNameEdit().setText(expression);
    }
    // Column 0 of the list holds a parameter's name and column 1 its value. The ROW_ constants of
    // the rules serve as row numbers here, so the list has to keep their order.
    void SetRow(int row, const QString& value) { Bar().GetParamsList().item(row, 1)->setText(value); }
    // Saves beside the built program and not in the test's home, which is deleted with the
    // fixture. A picture of the same name from an earlier run is replaced.
    static void KeepScreenshot(QWidget& widget, const QString& name)
    {
        const QString folder = QFileInfo(QStringLiteral(OVRIX_BINARY)).absolutePath() + QStringLiteral("/screenshots");
        QDir().mkpath(folder);
        EXPECT_TRUE(widget.grab().save(folder + QLatin1Char('/') + name));
    }

    // Declared first and so destroyed last: the folder must stay until the services and the page
    // that were given paths in it are gone.
    QTemporaryDir home;
    CTestServices services;
    std::unique_ptr<CSearchDlg> frame;
    QStringList warnings;
};

// A catalog entry reads name|size|hash|sources. All three entries hold both words in some order,
// so one search finds three files and the tab reads "foo bar (3)". The same page then runs a
// second search with limits, which must get a tab of its own and leave the first one's results
// alone.
TEST_F(SearchWindowTest, AServerSearchFromTheBarListsItsResultsInItsTabAndAsksForMore)
{
    CScriptedServer server({QStringLiteral("--catalog"), QStringLiteral("foo bar.mp3|2000000|%1|4").arg(HASH_A),
                            QStringLiteral("--catalog"), QStringLiteral("bar foo.mp3|3000000|%1|2").arg(HASH_B),
                            QStringLiteral("--catalog"), QStringLiteral("the foo bar.avi|500|%1|9").arg(HASH_C),
                            QStringLiteral("--more-results"), QStringLiteral("1")});
    ASSERT_TRUE(Connect(server));

    Type(QStringLiteral("foo bar"), SearchTypeEd2kServer);
    ASSERT_TRUE(Bar().GetStartButton().isEnabled());
    Bar().GetStartButton().click();
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
    CSearchListCtrl& list = Results().GetSearchList();
    ASSERT_TRUE(WaitUntil([&] { return list.GetListModel()->GetRowCount() == 3; }));
    CSearchResultsSelector& tabs = Results().GetSearchSelector();
    ASSERT_EQ(tabs.count(), 1);
    EXPECT_TRUE(WaitUntil([&] { return tabs.tabText(0) == QStringLiteral("foo bar (3)"); }))
        << tabs.tabText(0).toStdString();
    ASSERT_TRUE(WaitUntil([&] { return !server.Packets(QStringLiteral("OP_SearchRequest")).empty(); }));
    std::vector<QJsonObject> requests = server.Packets(QStringLiteral("OP_SearchRequest"));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["fields"].toObject()["expression"].toString(), QStringLiteral("foo bar"));
    ASSERT_TRUE(WaitUntil([&] { return Bar().GetMoreButton().isEnabled(); })) << "the server has more";
    EXPECT_TRUE(Bar().GetStartButton().isEnabled()) << "the server answered: the search is done";
    EXPECT_FALSE(Bar().GetCancelButton().isEnabled());

    Bar().GetMoreButton().click();
    EXPECT_TRUE(WaitUntil([&] { return !server.Packets(QStringLiteral("OP_QueryMoreResults")).empty(); }));

    // The limits join the words: at least 1 MB of audio.
    Type(QStringLiteral("foo bar"), SearchTypeEd2kServer);
    SetRow(SearchParamsRules::ROW_MIN_SIZE, QStringLiteral("1"));
    ASSERT_TRUE(Bar().GetTypeCombo().SelectItemByKey("Audio"));
    // A click on a disabled button does nothing, so without this wait the search might never be
    // sent and the next check would only time out.
    ASSERT_TRUE(WaitUntil([&] { return Bar().GetStartButton().isEnabled(); }));
    Bar().GetStartButton().click();
    ASSERT_TRUE(WaitUntil([&] { return server.Packets(QStringLiteral("OP_SearchRequest")).size() == 2; }));
    // The vector is a copy taken before the second search, so it is fetched again. The limit
    // travels as a strict comparison: at least 1 MB is 1048576 bytes, hence "size>1048575".
    requests = server.Packets(QStringLiteral("OP_SearchRequest"));
    EXPECT_EQ(requests[1]["fields"].toObject()["expression"].toString(),
              QStringLiteral("(foo bar AND (type=Audio AND size>1048575))"));
    EXPECT_EQ(tabs.count(), 2);
    // Both searches share one list control, which shows the results of the tab chosen. Going back
    // to the first tab must bring its three rows back.
    tabs.setCurrentIndex(0);
    ASSERT_EQ(list.GetListModel()->GetRowCount(), 3) << "the first search's results again";
    list.SelectSingleRow(1);
    KeepScreenshot(*frame, QStringLiteral("search.png"));
}

// This test never calls Connect, so each method has to refuse with the text that fits the networks
// it needs.
TEST_F(SearchWindowTest, NothingStartsWithoutAConnectionOrWithBadInput)
{
    struct SCase
    {
        int method;
        const char* text;
    };
    const SCase cases[] = {
        {SearchTypeEd2kServer, "You are not connected to a server!"},
        {SearchTypeEd2kGlobal, "You are not connected to a server!"},
        {SearchTypeKademlia, "You are not connected to the Kad network!"},
        {SearchTypeAutomatic, "You are not connected to a server or the Kad network!"},
    };
    for (const SCase& test : cases)
    {
        warnings.clear();
        Type(QStringLiteral("anything"), test.method);
        Bar().GetStartButton().click();
        // The comparison with a list of one entry checks the wording and also that a click warns
        // exactly once.
        EXPECT_EQ(warnings, QStringList{QString::fromLatin1(test.text)}) << test.method;
    }
    warnings.clear();
    Type(QStringLiteral("anything"), SearchTypeEd2kServer);
    // There is still no connection, yet the single warning is about the size: the input is checked
    // before the connection is.
    SetRow(SearchParamsRules::ROW_MIN_SIZE, QStringLiteral("12x"));
    Bar().GetStartButton().click();
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains(QStringLiteral("'Min. Size [MB]'"))) << warnings[0].toStdString();
    EXPECT_EQ(Results().GetSearchSelector().count(), 0);
    EXPECT_TRUE(Bar().GetStartButton().isEnabled());
}

TEST_F(SearchWindowTest, ClosingTheRunningGlobalSearchStopsIt)
{
    CScriptedServer server({QStringLiteral("--catalog"), QStringLiteral("song.mp3|5000000|%1|3").arg(HASH_A)});
    // A second server that is not the connected one gives the global search somewhere left to go,
    // so it is still running when its tab is closed.
    CScriptedServer other({});
    auto record = std::make_unique<CServer>(other.Port(), QStringLiteral("localhost"));
    record->SetIP(0x0100007F);
    ASSERT_TRUE(theApp.serverlist->AddServer(record, true));
    ASSERT_TRUE(Connect(server));
    Type(QStringLiteral("song"), SearchTypeEd2kGlobal);
    Bar().GetStartButton().click();
    ASSERT_EQ(Results().GetSearchSelector().count(), 1);
    EXPECT_TRUE(theApp.ed2kSearch->IsSearchRunning());
    EXPECT_TRUE(Bar().GetCancelButton().isEnabled());

    // The signal is raised directly with the index of the tab. The checks after it do not wait, so
    // stopping the search, removing the tab and resetting the progress all have to happen within
    // this call.
    Q_EMIT Results().GetSearchSelector().CloseRequested(0);
    EXPECT_FALSE(theApp.ed2kSearch->IsSearchRunning());
    EXPECT_FALSE(theApp.ed2kSearch->IsGlobalPending()) << "the held request is gone";
    EXPECT_EQ(Results().GetSearchSelector().count(), 0);
    EXPECT_EQ(Results().GetProgress().GetPos(), 0);
    EXPECT_FALSE(Bar().GetCancelButton().isEnabled());
}

// A global search asks every server but the connected one once, a datagram a firing, in the form the flags of its
// status answer read: the extended request with the large-files tag, the extended one, the plain one. A size
// beyond 32 bits passes over the servers that cannot read it. The tab counts the answers of all of them.
TEST_F(SearchWindowTest, AGlobalSearchWalksTheOtherServersInTheFormTheirFlagsRead)
{
    thePrefs.SetValue(EPref::CryptLayerSupported, 0);
    CScriptedServer connected({QStringLiteral("--catalog"), QStringLiteral("song one.mp3|5000000|%1|3").arg(HASH_A)});
    struct SOther
    {
        uint32_t flags;
        const char* request;
        QString hash;
    };
    // 0x102 is 0x100 and 0x02 together and leads to the form with the tag; 0x02 alone leads to the
    // extended form, and no flags to the plain one. Three servers thus cover the three forms.
    const SOther kinds[] = {{0x102, "OP_GlobSearchReq3", HASH_B},
                            {0x02, "OP_GlobSearchReq2", HASH_C},
                            {0, "OP_GlobSearchReq1", QStringLiteral("11223344556677889900aabbccddeeff")}};
    std::vector<std::unique_ptr<CScriptedServer>> others;
    // Plain pointers to records handed to the server list. They are read again while waiting for
    // the status answers, so the servers must stay in the list until then.
    std::vector<CServer*> records;
    for (const SOther& kind : kinds)
    {
        // The flags go to the script in decimal and into the file name too, so 0x102 gives "song
        // 258.mp3". Names and hashes differ between the servers, so that the four answers stay
        // four files and the tab can reach 4.
        others.push_back(std::make_unique<CScriptedServer>(
            QStringList{QStringLiteral("--udp-flags"), QString::number(kind.flags), QStringLiteral("--catalog"),
                        QStringLiteral("song %1.mp3|6000000|%2|2").arg(kind.flags).arg(kind.hash)}));
        auto record = std::make_unique<CServer>(others.back()->Port(), QStringLiteral("localhost"));
        record->SetIP(0x0100007F);
        records.push_back(record.get());
        ASSERT_TRUE(theApp.serverlist->AddServer(record, true));
    }
    // The connected server is in the list as well, so the loop after this makes one call more than
    // there are other servers: four calls for three others.
    ASSERT_TRUE(Connect(connected));
    // The status pings, one server a call, tell the program each server's flags.
    for (size_t i = 0; i <= others.size(); ++i)
        theApp.serverlist->ServerStats();
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            // The flags alone could not show that the third server has answered, since 0 is also
            // what an empty record would hold. The failed count is asked for too, so that an
            // unanswered ping keeps the wait going.
            for (size_t i = 0; i < records.size(); ++i)
                if (records[i]->GetFailedCount() != 0 || records[i]->GetUDPFlags() != kinds[i].flags)
                    return false;
            return true;
        }))
        << "the status answers";

    Type(QStringLiteral("song"), SearchTypeEd2kGlobal);
    Bar().GetStartButton().click();
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
    CSearchResultsSelector& tabs = Results().GetSearchSelector();
    ASSERT_EQ(tabs.count(), 1);
    // The walk sends one datagram a firing, so it gets up to a minute instead of the usual wait.
    ASSERT_TRUE(WaitUntil([] { return !theApp.ed2kSearch->IsSearchRunning(); }, 60000)) << "the walk ends";
    EXPECT_TRUE(WaitUntil([&] { return tabs.tabText(0) == QStringLiteral("song (4)"); }))
        << tabs.tabText(0).toStdString();
    const QStringList requests = {QStringLiteral("OP_GlobSearchReq3"), QStringLiteral("OP_GlobSearchReq2"),
                                  QStringLiteral("OP_GlobSearchReq1")};
    // Every pair of server and request form is checked, nine in all: one packet of the form that
    // fits the flags, and none of the other two.
    for (size_t i = 0; i < others.size(); ++i)
        for (const QString& request : requests)
            EXPECT_EQ(others[i]->Packets(request).size(), request == QLatin1String(kinds[i].request) ? 1u : 0u)
                << request.toStdString() << " to the server with flags " << kinds[i].flags;
    EXPECT_EQ(connected.Packets(QStringLiteral("OP_GlobSearchReq1")).size() +
                  connected.Packets(QStringLiteral("OP_GlobSearchReq2")).size() +
                  connected.Packets(QStringLiteral("OP_GlobSearchReq3")).size(),
              0u)
        << "the connected server answered by TCP";
    const std::vector<QJsonObject> extended = others[0]->Packets(QStringLiteral("OP_GlobSearchReq3"));
    ASSERT_EQ(extended.size(), 1u);
    const QJsonObject fields = extended[0]["fields"].toObject();
    EXPECT_EQ(fields["expression"].toString(), QStringLiteral("song"));
    const QJsonArray tags = fields["tags"].toArray();
    ASSERT_EQ(tags.size(), 1) << QJsonDocument(tags).toJson().toStdString();
    EXPECT_EQ(tags[0].toObject()["id"].toInt(), 0x0E) << "large files welcome";
    EXPECT_EQ(tags[0].toObject()["value"].toInt(), 1);

    // At least 5 GB: only the server that reads large files is asked.
    Type(QStringLiteral("song"), SearchTypeEd2kGlobal);
    // "5g" is 5 * 1073741824 = 5368709120 bytes, more than the 4294967295 that 32 bits can hold.
    SetRow(SearchParamsRules::ROW_MIN_SIZE, QStringLiteral("5g"));
    ASSERT_TRUE(WaitUntil([&] { return Bar().GetStartButton().isEnabled(); }));
    Bar().GetStartButton().click();
    ASSERT_EQ(tabs.count(), 2);
    ASSERT_TRUE(WaitUntil([] { return !theApp.ed2kSearch->IsSearchRunning(); }, 60000)) << "the walk ends";
    // The servers have recorded packets since the start of the test, so these are totals: 1 + 1
    // for the first server, and still 1 for the two that were passed over.
    EXPECT_EQ(others[0]->Packets(QStringLiteral("OP_GlobSearchReq3")).size(), 2u);
    EXPECT_EQ(others[1]->Packets(QStringLiteral("OP_GlobSearchReq2")).size(), 1u) << "passed over";
    EXPECT_EQ(others[2]->Packets(QStringLiteral("OP_GlobSearchReq1")).size(), 1u) << "passed over";
}

// What a search found counts its files' sources; once that passes 65,535 the search ends, and no further server is
// asked: when the connected server's answer passes it (22,000 files of three sources, kept until the count is past
// the limit), when, in a global search, the first other server's answer does, and when the search holds as many
// answers as are kept (65,536 files of one source, in two packets), though their count is no higher.
TEST_F(SearchWindowTest, ACountAboveTheLimitEndsTheSearch)
{
    struct SCase
    {
        const char* what;
        // The number of files, then the number of packets they are spread over: "65536:2" is 65536
        // files in two packets.
        const char* flood;
        int sources;
        // Two other servers are on offer in each case, so a 1 shows that the walk stopped after
        // the first instead of running to its end.
        uint32_t askedAtTheEnd;
    };
    const SCase cases[] = {{"the connected server's answer", "22000:1", 3, 0},
                           {"a global answer", "21000:1", 3, 1},
                           {"as many answers as are kept", "65536:2", 1, 0}};
    thePrefs.SetValue(EPref::CryptLayerSupported, 0);
    for (const SCase& test : cases)
    {
        SCOPED_TRACE(test.what);
        CScriptedServer connected({QStringLiteral("--flood-results"), QString::fromLatin1(test.flood),
                                   QStringLiteral("--flood-sources"), QString::number(test.sources)});
        // Either of the others takes a count of 63,000 past the limit.
        std::vector<std::unique_ptr<CScriptedServer>> others;
        // Each of these brings 5000 sources. In the second case the connected server's 21000 * 3 =
        // 63000 stays below 65535, and one more answer makes 68000. In the first case 22000 * 3 =
        // 66000 is past the limit before any of them is asked.
        for (const QString& hash : {HASH_B, HASH_C})
        {
            // A single arg call fills both places marked %1, so the hash is also part of the file
            // name and the two servers offer different files.
            others.push_back(std::make_unique<CScriptedServer>(
                QStringList{QStringLiteral("--catalog"), QStringLiteral("song %1.avi|5000000|%1|5000").arg(hash)}));
            auto record = std::make_unique<CServer>(others.back()->Port(), QStringLiteral("localhost"));
            record->SetIP(0x0100007F);
            ASSERT_TRUE(theApp.serverlist->AddServer(record, true));
        }
        ASSERT_TRUE(Connect(connected));

        Type(QStringLiteral("song"), SearchTypeEd2kGlobal);
        Bar().GetStartButton().click();
        ASSERT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
        const uint32_t searchID = theApp.ed2kSearch->GetCurrentSearchID();
        // Tens of thousands of results have to be taken in before the search can end, hence the
        // two minutes.
        ASSERT_TRUE(WaitUntil([] { return !theApp.ed2kSearch->IsSearchRunning(); }, 120000));
        EXPECT_TRUE(theApp.searchlist->IsSearchFull(searchID));
        EXPECT_EQ(theApp.ed2kSearch->GetServersAsked(), test.askedAtTheEnd);
        EXPECT_FALSE(theApp.ed2kSearch->IsGlobalPending());
        EXPECT_TRUE(Bar().GetStartButton().isEnabled());
        EXPECT_FALSE(Bar().GetCancelButton().isEnabled());

        // The page and the services are shared by all the cases, while the scripted servers end
        // with each round. Searches, connection and list are cleared so that the next case does
        // not count old results or ask a server that is gone.
        Results().DeleteAllSearches();
        theApp.serverconnect->Disconnect();
        theApp.serverlist->RemoveAllServers();
    }
}

TEST_F(SearchWindowTest, RelatedFilesAreAskedOnlyOfAServerThatAnswersThem)
{
    // This server is connected too, so the refusal can only come from what it said it supports,
    // not from being offline.
    CScriptedServer plain({});
    ASSERT_TRUE(Connect(plain));
    EXPECT_FALSE(frame->CanSearchRelatedFiles());
    theApp.serverconnect->Disconnect();

    CScriptedServer related({QStringLiteral("--tcp-flags"), QStringLiteral("0x159"), QStringLiteral("--catalog"),
                             QStringLiteral("cousin.avi|800|%1|2").arg(HASH_B)});
    ASSERT_TRUE(Connect(related));
    ASSERT_TRUE(frame->CanSearchRelatedFiles());

    // Gives the virtual method an empty body, so that a file with nothing but a name and a hash
    // can stand in for a shared or downloading one.
    class CNamedFile final : public CAbstractFile
    {
    public:
        void UpdateRatingCommentAvailability(bool) override {}
    } file;
    file.SetFileName(QStringLiteral("holiday.avi"));
    const QByteArray hash = QByteArray::fromHex(HASH_A.toLatin1());
    file.SetFileHash(reinterpret_cast<const uint8_t*>(hash.constData()));
    frame->SearchRelatedFiles({&file});
    ASSERT_TRUE(WaitUntil([&] { return !related.Packets(QStringLiteral("OP_SearchRequest")).empty(); }));
    // The file was given the hash as bytes, and the program writes it out again in upper case,
    // hence toUpper on the lower-case constant.
    EXPECT_EQ(related.Packets(QStringLiteral("OP_SearchRequest"))[0]["fields"].toObject()["expression"].toString(),
              QStringLiteral("related::") + HASH_A.toUpper());
    CSearchResultsSelector& tabs = Results().GetSearchSelector();
    ASSERT_EQ(tabs.count(), 1);
    // Only the start is compared, because the number of results may already follow the title, as
    // in "song (4)".
    EXPECT_TRUE(tabs.tabText(0).startsWith(QStringLiteral("Related: holiday.avi"))) << tabs.tabText(0).toStdString();
}

// A script named xdg-open is put first in PATH to take the address in place of a browser. No
// server is connected, and no warning may come: this method needs neither network.
TEST_F(SearchWindowTest, TheWebMethodOpensOneAddressOfThePatternMediaAndSizes)
{
    QTemporaryDir tools;
    const QString stub = tools.filePath(QStringLiteral("xdg-open"));
    {
        QFile script(stub);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // printf repeats its format for each argument, so every argument becomes a line of its
        // own, and >> keeps the lines of earlier calls. One line at the end therefore means one
        // call with one argument. The block closes the file, so the script is complete on disk
        // before it can be run.
        script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + stub.toUtf8() + ".args'\n");
    }
    QFile::setPermissions(stub, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray savedPath = qgetenv("PATH");
    qputenv("PATH", tools.path().toUtf8() + ':' + savedPath);

    Type(QStringLiteral("holiday & friends"), SearchTypeContentDB);
    ASSERT_TRUE(Bar().GetTypeCombo().SelectItemByKey("Video"));
    SetRow(SearchParamsRules::ROW_MIN_SIZE, QStringLiteral("1"));
    SetRow(SearchParamsRules::ROW_MAX_SIZE, QStringLiteral("2"));
    ASSERT_TRUE(Bar().GetStartButton().isEnabled());
    Bar().GetStartButton().click();
    // PATH is put back right after the click, before the stub need have finished, so the program
    // has to look up xdg-open within the click itself.
    qputenv("PATH", savedPath);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
    // Returns nothing while the stub has not yet created its file, so it can be polled from the
    // start.
    const auto recorded = [&stub]
    {
        QFile args(stub + QStringLiteral(".args"));
        return args.open(QIODevice::ReadOnly) ? args.readAll() : QByteArray();
    };
    // The stub runs in a process of its own. The line break at the end shows that the whole
    // address is written and not only a part of it.
    ASSERT_TRUE(WaitUntil([&] { return recorded().endsWith('\n'); }));
    const QStringList opened = QString::fromUtf8(recorded()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened[0].startsWith(QStringLiteral("https://"))) << opened[0].toStdString();
    EXPECT_EQ(Results().GetSearchSelector().count(), 0) << "a web search has no tab";

    // Python's own URL parser reads the address back, so the escaping is checked by other code
    // than made it. An unescaped & in the pattern would end the value at "holiday". The sizes
    // arrive in bytes: 1 and 2 MB are 1048576 and 2097152.
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys, urllib.parse as u; q = u.parse_qs(u.urlsplit(sys.argv[1]).query); "
                                 "print(q['pattern'][0], q['media'][0], q['min_size'][0], q['max_size'][0], "
                                 "q['requestby'][0], sep='|')"),
                  opened[0]});
    ASSERT_TRUE(python.waitForFinished(30000));
    EXPECT_EQ(QString::fromUtf8(python.readAllStandardOutput()).trimmed(),
              QStringLiteral("holiday & friends|Video|1048576|2097152|ovrix"));
}

TEST_F(SearchWindowTest, DockedAtTheLeftTheBarIsANarrowColumn)
{
    frame->addDockWidget(Qt::LeftDockWidgetArea, &frame->GetParamsBar());
    // The dock layout settles only after events have run, so the size is waited for. The height is
    // part of it because the width alone could be right before the column has been stretched.
    ASSERT_TRUE(WaitUntil([&] { return Bar().width() == CSearchParamsWnd::DOCKED_SIDE_WIDTH && Bar().height() > 400; }))
        << Bar().width() << " x " << Bar().height();
    EXPECT_TRUE(Bar().IsNarrowLayout());
    // Stacked: the method combo below the type combo, the list below the buttons.
    EXPECT_GT(Bar().GetMethodCombo().y(), Bar().GetTypeCombo().y());
    EXPECT_GT(Bar().GetParamsList().y(), Bar().GetCancelButton().y());
    // QRect's bottom() is the last row inside the rectangle, so height - 3 leaves two pixel rows
    // free below the list.
    EXPECT_EQ(Bar().GetParamsList().geometry().bottom(), Bar().height() - 3);
    KeepScreenshot(*frame, QStringLiteral("search-bar-left.png"));

    // Its place comes back with the next start.
    frame.reset();
    // The old page is destroyed before this line on purpose. Without the reset, make_unique would
    // build the new page while the old one still stood, before anything saved at its end could be
    // read.
    frame = std::make_unique<CSearchDlg>();
    EXPECT_EQ(frame->dockWidgetArea(&frame->GetParamsBar()), Qt::LeftDockWidgetArea);
}

// Docked at the top, the bar keeps its parameter list beside the buttons however small the window: the typed values
// are seen, the names beside them are readable (in full where there is room), and nothing needs a sideways scroll,
// also where the vertical scroll bar comes once the list is laid out. Run offscreen and on an X display.
TEST_F(SearchWindowTest, TheParameterValuesAreSeenAtEveryWidth)
{
    // The test runs offscreen and on an X display. The suffix keeps the second run from replacing
    // the pictures of the first: "search-bar.png" and "search-bar-xcb.png".
    const QString platform = qEnvironmentVariableIsSet("OVRIX_TEST_ON_DISPLAY") ? QStringLiteral("-xcb") : QString();
    CEditableListCtrl& list = Bar().GetParamsList();
    SetRow(0, QStringLiteral("1500.75"));
    SetRow(9, QStringLiteral("Twelve Songs"));
    // Measured in pixels with the list's own font, so the expected width follows the font of the
    // machine and is not a fixed number.
    int widestName = 0;
    for (int row = 0; row < list.rowCount(); ++row)
        widestName = std::max(widestName, list.fontMetrics().horizontalAdvance(list.item(row, 0)->text()));
    const struct
    {
        int width;
        // In the small window the name column may stop at NAME_COLUMN_WIDTH, or at the widest name
        // if that is less. In the wide one every name has to fit in full.
        int leastNameWidth;
        const char* screenshot;
    } cases[] = {{700, std::min(widestName, CSearchParamsWnd::NAME_COLUMN_WIDTH), "search-bar"},
                 {1000, widestName, "search-bar-wide"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.width);
        frame->resize(c.width, 500);
        // A window manager answers each resize in turn, so that a size asked for before may come back for a moment,
        // and the scroll bars come and go by queued calls: the list is looked at once all of it has settled, the
        // columns filling its inside with no sideways scroll bar.
        const auto settled = [&]
        {
            // All conditions have to hold in the same look, since a passing state may satisfy some
            // of them. QRect's right() is the last column inside, so width - 5 leaves four pixels
            // free beside the list. The vertical scroll bar has to be there because it narrows the
            // space the two columns share.
            return frame->width() == c.width && Bar().width() == c.width &&
                   list.geometry().right() == Bar().width() - 5 && list.verticalScrollBar()->isVisible() &&
                   list.columnWidth(0) + list.columnWidth(1) == list.viewport()->width() &&
                   !list.horizontalScrollBar()->isVisible();
        };
        ASSERT_TRUE(WaitUntil(settled)) << "bar " << Bar().width() << ", list " << list.geometry().right()
                                        << ", inside " << list.viewport()->width() << " for columns "
                                        << list.columnWidth(0) << " + " << list.columnWidth(1)
                                        << (list.horizontalScrollBar()->isVisible() ? ", scrolled sideways" : "");
        ASSERT_FALSE(Bar().IsNarrowLayout());
        KeepScreenshot(*frame, QString::fromLatin1(c.screenshot) + platform + QStringLiteral(".png"));
        EXPECT_GE(list.columnWidth(0), c.leastNameWidth);
        // The typed number has to fit with 12 pixels to spare, so that it is shown whole and not
        // cut short.
        EXPECT_GE(list.columnWidth(1), list.fontMetrics().horizontalAdvance(QStringLiteral("1500.75")) + 12)
            << list.columnWidth(0) << " + " << list.columnWidth(1);
    }
}

TEST_F(SearchWindowTest, DownloadGoesIntoTheChosenCategory)
{
    CScriptedServer server({QStringLiteral("--catalog"), QStringLiteral("tune.mp3|4000000|%1|3").arg(HASH_A)});
    ASSERT_TRUE(Connect(server));
    const QString temp = home.filePath(QStringLiteral("temp"));
    ASSERT_TRUE(QDir().mkpath(temp));
    CPreferenceStore::SetTempDirectories({temp});
    // Any categories already there are removed so that the three added next get the numbers 0, 1
    // and 2. The test relies on "Music" being 2, both as a tab index and in the stored download.
    while (CPreferenceStore::GetCategoryCount() > 0)
        CPreferenceStore::RemoveCategory(0);
    for (const QString& title : {QStringLiteral("All"), QStringLiteral("Films"), QStringLiteral("Music")})
    {
        Category_Struct category;
        category.title = title;
        category.incomingPath = home.filePath(title);
        CPreferenceStore::AddCategory(category);
    }
    CDownloadQueue& queue = services.Make(&CServiceRegistry::downloadqueue);
    // The queue is reached through this shared pointer as well as through the registry. It is set
    // back to null further down, because the queue goes with the fixture's services and a later
    // test would find the pointer dangling.
    DownloadServices().downloadQueue = &queue;
    // The page was made in SetUp, before these categories existed, so its tabs have to be built
    // again.
    Results().UpdateCatTabs();
    ASSERT_EQ(Results().GetCatTabs().count(), 3);
    EXPECT_TRUE(Results().GetCatTabs().isVisible());

    Type(QStringLiteral("tune"), SearchTypeEd2kServer);
    Bar().GetStartButton().click();
    CSearchListCtrl& list = Results().GetSearchList();
    ASSERT_TRUE(WaitUntil([&] { return list.GetListModel()->GetRowCount() == 1; }));
    // The category tab is chosen before the click, because the download takes the category that is
    // current at that moment.
    Results().GetCatTabs().setCurrentIndex(2);
    list.SelectSingleRow(0);
    Results().GetDownloadButton().click();
    ASSERT_EQ(queue.GetFileCount(), 1u);
    const QString met = queue.GetFileByIndex(0)->GetFullName();
    DownloadServices().downloadQueue = nullptr;

    QProcess reader;
    // A separate script reads the stored file, so the check covers what reached the disk and does
    // not lean on the program's own reader.
    reader.start(QStringLiteral("python3"),
                 {QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/partmet.py"), QStringLiteral("read"), met});
    ASSERT_TRUE(reader.waitForFinished(30000));
    const QJsonObject read = QJsonDocument::fromJson(reader.readAllStandardOutput()).object();
    EXPECT_EQ(read["category"].toInt(), 2) << met.toStdString();
    EXPECT_EQ(read["name"].toString(), QStringLiteral("tune.mp3"));
    EXPECT_EQ(read["size"].toInteger(), 4000000);
    EXPECT_EQ(read["hash"].toString().toLower(), HASH_A);
    // The row shows what the program knows of the file now: red for a download, "Downloading" in Known.
    const CSearchListModel& model = list.Model();
    // The row was first drawn for a file the program did not have. Nothing searches again here, so
    // the change shows that the model follows the download queue.
    EXPECT_EQ(model.data(model.index(0, 0), Qt::ForegroundRole).value<QColor>(), QColor(255, 0, 0));
    EXPECT_EQ(model.data(model.index(0, CSearchListModel::COL_KNOWN), Qt::DisplayRole).toString(),
              QStringLiteral("Downloading"));
}

// The ID ties together a tab, its parameters and its results. If numbering began again after a
// restart, a new search could take the ID of a stored one, and the two would share all three.
TEST_F(SearchWindowTest, AfterARestartWithStoredSearchesANewSearchGetsAnIDOfItsOwn)
{
    thePrefs.SetValue(EPref::StoreSearches, 1);
    CScriptedServer server({QStringLiteral("--catalog"), QStringLiteral("kept.avi|800|%1|2").arg(HASH_A),
                            QStringLiteral("--catalog"), QStringLiteral("fresh.avi|900|%1|2").arg(HASH_B)});
    ASSERT_TRUE(Connect(server));
    theApp.searchlist->LoadSearches(); // nothing stored yet
    Type(QStringLiteral("kept"), SearchTypeEd2kServer);
    Bar().GetStartButton().click();
    ASSERT_TRUE(WaitUntil([&] { return Results().GetSearchList().GetListModel()->GetRowCount() == 1; }));
    const uint32_t keptID = theApp.ed2kSearch->GetCurrentSearchID();
    theApp.searchlist->StoreSearches();

    // The next start: a new store, a new eD2k search and a new window, and the stored searches come back.
    frame.reset();
    // Taken down in the reverse of the order they were made in, and made again as in SetUp, with
    // the same home path so that the stored searches are found. The connection is left alone,
    // which is why the next search needs no new login.
    services.Remove(&CServiceRegistry::ed2kSearch);
    services.Remove(&CServiceRegistry::searchlist);
    services.Make(&CServiceRegistry::searchlist, home.path());
    services.Make(&CServiceRegistry::ed2kSearch);
    frame = std::make_unique<CSearchDlg>();
    frame->show();
    theApp.searchlist->LoadSearches();
    // Fetched only now, since a reference from before the restart would point into the destroyed
    // page. The tab must appear from LoadSearches alone, with the ID it was stored under.
    CSearchResultsSelector& tabs = Results().GetSearchSelector();
    ASSERT_EQ(tabs.count(), 1);
    EXPECT_EQ(tabs.GetSearchID(0), keptID);

    Type(QStringLiteral("fresh"), SearchTypeEd2kServer);
    Bar().GetStartButton().click();
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
    ASSERT_EQ(tabs.count(), 2);
    const uint32_t freshID = theApp.ed2kSearch->GetCurrentSearchID();
    EXPECT_NE(freshID, keptID);
    // Both sets of parameters are looked up by ID: with a shared ID, one expression would have
    // taken the place of the other.
    ASSERT_NE(Results().GetSearchParams(keptID), nullptr);
    EXPECT_EQ(Results().GetSearchParams(keptID)->expression, QStringLiteral("kept"));
    ASSERT_NE(Results().GetSearchParams(freshID), nullptr);
    EXPECT_EQ(Results().GetSearchParams(freshID)->expression, QStringLiteral("fresh"));
    // Each word matches one catalog entry only, so the counts are 1 and 1. Had the new answer gone
    // to the kept search, its count would have grown.
    ASSERT_TRUE(WaitUntil([&] { return theApp.searchlist->GetFoundFileCount(freshID) == 1; }));
    EXPECT_EQ(theApp.searchlist->GetFoundFileCount(keptID), 1u) << "the kept search keeps its own results";
}

// Needs no Kademlia network: the tab is made straight from a record, and the end of the lookup is
// reported by a direct call. The number 7 in both is what leads the report to the tab.
TEST_F(SearchWindowTest, AKadTabShowsTheFinishedIconWhenItsLookupEnds)
{
    auto record = std::make_unique<SearchParameters>();
    record->searchID = 7;
    record->searchType = SearchTypeKademlia;
    record->expression = QStringLiteral("longerword");
    ASSERT_TRUE(Results().CreateNewTab(record, true));
    CSearchResultsSelector& tabs = Results().GetSearchSelector();
    // QIcon has no comparison of its own, so both icons are drawn at 16 x 16 and their pixels
    // compared.
    const auto image = [](const QIcon& icon) { return icon.pixmap(16, 16).toImage(); };
    const QImage running = image(ControlSkin::LoadIcon(QStringLiteral("SearchMethod_KademliaActive")));
    const QImage finished = image(ControlSkin::LoadIcon(QStringLiteral("SearchMethod_KADEMLIA")));
    ASSERT_FALSE(running.isNull());
    // If the two pictures were equal, the checks on the tab would pass without showing that
    // anything changed.
    ASSERT_NE(running, finished) << "the two states look apart";
    EXPECT_EQ(image(tabs.tabIcon(0)), running);

    // The lookup's end as the Kademlia code reports it.
    Kademlia::CKadProgramContext().KadSearchEnded(Kademlia::CSearch::KEYWORD, Kademlia::CKadUInt128(), 7);
    EXPECT_EQ(image(tabs.tabIcon(0)), finished);
}

// Run by the test below on an X display with a window manager: the real pointer drags the bar out by its title.
TEST_F(SearchWindowTest, OnDisplayTheBarDraggedOutDocksAgainWhenThePageComesBack)
{
    // Moving the real pointer would disturb a desktop in use, and the drag needs a window manager,
    // so the test skips itself unless the variable is set.
    if (!qEnvironmentVariableIsSet("OVRIX_TEST_ON_DISPLAY"))
        GTEST_SKIP() << "runs on its own X display only";
    frame->move(0, 0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    QDockWidget& dock = frame->GetParamsBar();
    ASSERT_EQ(frame->dockWidgetArea(&dock), Qt::TopDockWidgetArea);
    ASSERT_FALSE(dock.isFloating());
    // The title row of the docked bar, and a point in the middle of the results well away from every side.
    const QPoint from = dock.mapToGlobal(QPoint(dock.width() / 2, 6));
    // For a frame 600 high this is 360 down from the top: far enough from the edges that letting
    // go does not dock the bar at another side.
    const QPoint to = frame->mapToGlobal(QPoint(frame->width() / 2, frame->height() / 2 + 60));
    QStringList steps{QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
                      QStringLiteral("mousedown"), QStringLiteral("1")};
    // Ten small moves with pauses, since a single jump may not be taken for a drag. Multiplying
    // before dividing makes the last step land exactly on the target: a distance of 354 goes 35,
    // 70, 106 and so on up to 354.
    for (int i = 1; i <= 10; ++i)
        steps << QStringLiteral("sleep") << QStringLiteral("0.05") << QStringLiteral("mousemove")
              << QString::number(from.x() + (to.x() - from.x()) * i / 10)
              << QString::number(from.y() + (to.y() - from.y()) * i / 10);
    steps << QStringLiteral("sleep") << QStringLiteral("0.2") << QStringLiteral("mouseup") << QStringLiteral("1");
    QProcess pointer;
    pointer.start(QStringLiteral("xdotool"), steps);
    // The page under test lives in this process and has to handle the mouse events while xdotool
    // is still sending them. Blocking in waitForFinished would hold up the drag, so the state is
    // polled instead.
    ASSERT_TRUE(WaitUntil([&] { return pointer.state() == QProcess::NotRunning; }, 30000));
    ASSERT_TRUE(WaitUntil([&] { return dock.isFloating(); }, 10000)) << "the drag did not take the bar out";

    // Another page, then this one again: the bar is back at the top.
    frame->hide();
    // Lets the work queued by hiding run before the page is shown again, so that the two do not
    // cancel out as one change.
    QApplication::processEvents();
    frame->show();
    ASSERT_TRUE(WaitUntil([&] { return !dock.isFloating(); }, 10000));
    EXPECT_EQ(frame->dockWidgetArea(&dock), Qt::TopDockWidgetArea);
    EXPECT_TRUE(dock.isVisible());
}

// The drag, and the parameter list's columns as the window manager sizes the window.
TEST(SearchBarOnDisplay, OnAnXvfbScreenWithOpenbox)
{
    CXDisplay display;
    if (!display.Start())
        GTEST_SKIP() << display.SkipReason().toStdString();
    QTemporaryDir scratch;
    // A suppression file for the leak checker, passed on through LSAN_OPTIONS, so that leaks
    // reported inside the D-Bus library do not make the child process fail.
    const QString suppressions = scratch.filePath(QStringLiteral("lsan.supp"));
    WriteFile(suppressions, "leak:libdbus-1.so\n");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Lets the skipped test run in the child, and makes the width test name its pictures for X.
    environment.insert(QStringLiteral("OVRIX_TEST_ON_DISPLAY"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), display.Name());
    environment.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("suppressions=") + suppressions);
    QProcess run;
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::MergedChannels);
    // The program starts itself with a filter for two tests. This test belongs to another suite
    // that the filter does not match, so the child cannot start a further child.
    run.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=SearchWindowTest.OnDisplay*:"
                              "SearchWindowTest.TheParameterValuesAreSeenAtEveryWidth")});
    ASSERT_TRUE(run.waitForFinished(180000));
    const QString output = QString::fromUtf8(run.readAll());
    EXPECT_EQ(run.exitCode(), 0) << output.toStdString();
    // A skipped test leaves the exit code at 0, so the code alone would not show that both ran.
    // Skipped tests are not counted as passed, hence the look for 2 in the summary.
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 2 tests"))) << output.toStdString();
}
} // namespace
