/*
 * Lets this process act as a peer that browses a separately started program and checks what
 * arrives in its own search results. The fixture builds the few global services a client needs,
 * then the test prepares the program's home, starts it and waits until its files are hashed. Only
 * then does it add a client for the program's port and ask for the shared list. The files written
 * to disk are the yardstick: each is hashed locally and looked up by that hash in this process's
 * search list. The order matters, as files not hashed yet would be missing from the answer.
 */
#include "../peers/client/ClientFixture.h"
#include "TestServices.h"
#include "LogCapture.h"
#include "ServerRunHelpers.h"
#include "TestFiles.h"
#include "TestWait.h"
#include "core/registry/ServiceRegistry.h"
#include "integration/OvrixProcess.h"
#include "peers/list/ClientList.h"
#include "peers/sockets/ListenSocket.h"
#include "peers/upload/UploadBandwidthThrottler.h"
#include "servers/search/SearchFile.h"
#include "servers/search/SearchResults.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <map>

namespace
{
// Gives nullptr when no result has this hash, which the denied cases expect for each file.
const CSearchFile* ResultFor(const QString& hexHash)
{
    // The decoded bytes need a local of their own, because the lookup gets a bare pointer into
    // them.
    const QByteArray hash = QByteArray::fromHex(hexHash.toLatin1());
    return theApp.searchlist->GetSearchFileByHash(reinterpret_cast<const uint8_t*>(hash.constData()));
}

// One row of the suite: the SeeShare value the program runs with, whether it has a download, and
// whether it should answer a stranger with lists.
struct SSeeShareCase
{
    int seeShare;
    bool withDownload;
    bool listed; // we are no friend of the program
};

// This test process browses a running program as one peer would: it greets it, asks for its shared folders and
// then for the files of each, and takes what arrives into its search results.
class BrowseRun : public testing::TestWithParam<SSeeShareCase>
{
protected:
    // Preferences are set before the services are made, and the search list gets a temporary
    // folder to work in, so no real profile is touched.
    void SetUp() override
    {
        CPreferenceStore::SetDefaults();
        thePrefs.SetValue(EPref::Nick, QStringLiteral("browser"));
        ASSERT_TRUE(config.isValid());
        services.Make(&CServiceRegistry::uploadBandwidthThrottler);
        services.Make(&CServiceRegistry::listensocket);
        services.Make(&CServiceRegistry::clientlist);
        services.Make(&CServiceRegistry::searchlist, config.path());
    }
    void TearDown() override
    {
        // The client list goes first, while the search list, the listen socket and the throttler
        // still stand. The defaults come back last, so the nick does not reach later tests.
        services.Remove(&CServiceRegistry::clientlist);
        services.Remove(&CServiceRegistry::searchlist);
        services.Remove(&CServiceRegistry::listensocket);
        services.Remove(&CServiceRegistry::uploadBandwidthThrottler);
        CPreferenceStore::SetDefaults();
    }

    QTemporaryDir config;
    CTestServices services;
};

TEST_P(BrowseRun, TheListsThatArriveHoldWhatTheProgramShares)
{
    COvrixProcess program;
    program.SetPreference("Ovrix", "SeeShare", QString::number(GetParam().seeShare));
    const QString shared = QDir(program.Home()).filePath("shared folder") + "/";
    ASSERT_TRUE(QDir().mkpath(shared));
    // Written before the start, as UTF-16 with its mark and one folder to a line. The folder ends
    // with a slash, which also lets file names be appended to it directly.
    program.WriteConfigFile("shareddir.dat", Utf16WithMark(shared + "\r\n"));
    const std::map<QString, qint64> files = {{QStringLiteral("a 'quoted' name.txt"), 1000},
                                             {QStringLiteral("exactly one part.bin"), 9728000},
                                             {QStringLiteral("ünïcode.dat"), 1}};
    // The seed is raised before use, so the three files are filled from 41, 42 and 43. The sizes
    // cover a small file, one full ed2k part and a single byte.
    uint32_t seed = 40;
    for (const auto& [name, size] : files)
        WritePseudoRandomFile(shared + name, size, ++seed);
    // A download of the program's own makes it offer its incomplete files as a folder.
    QStringList arguments;
    if (GetParam().withDownload)
        arguments << QStringLiteral("ed2k://|file|wanted.bin|123456|%1|/").arg(QString(32, u'A'));
    ASSERT_TRUE(program.Start(arguments));
    ASSERT_TRUE(program.WaitUntilReady());
    // The list must grow past 5 + 3 * 40 = 125 bytes before the browsing starts.
    ASSERT_TRUE(WaitUntil([&] { return program.ReadConfigFile("known.met").size() > 5 + qsizetype(files.size()) * 40; },
                          120000))
        << "the program hashed its files";
    if (GetParam().withDownload)
    {
        // The incomplete folder is offered only once the download exists, so the request must not
        // overtake it.
        ASSERT_TRUE(program.WaitForLogLine(QStringLiteral("Downloading wanted.bin")));
    }

    CLogCapture log;
    auto* peer = new CUpDownClient(nullptr, program.TcpPort(), PEER_IP, 0, 0, true);
    theApp.clientlist->AddClient(peer);
    peer->RequestSharedFileList();
    // The count falls to zero when the exchange is over. A denial has to end it too, since both
    // branches below come through this wait.
    ASSERT_TRUE(WaitUntil([&] { return peer->GetSharedFilesRequested() == 0; }, 30000))
        << log.lines.join(u'\n').toStdString();
    ASSERT_TRUE(theApp.clientlist->ContainsClient(peer));

    const QString denied = QStringLiteral("denied access to list of shared directories/files");
    if (!GetParam().listed)
    {
        EXPECT_TRUE(log.Contains(denied)) << log.lines.join(u'\n').toStdString();
        for (const auto& [name, size] : files)
            EXPECT_EQ(ResultFor(Ed2kHash(shared + name)), nullptr) << name.toStdString();
    }
    else
    {
        EXPECT_FALSE(log.Contains(denied));
        for (const auto& [name, size] : files)
        {
            // A hit by hash shows that the content was hashed alike on both sides; name and size
            // then show that the rest of the entry survived the trip, quotes and umlauts included.
            const CSearchFile* result = ResultFor(Ed2kHash(shared + name));
            ASSERT_NE(result, nullptr) << name.toStdString();
            EXPECT_EQ(result->GetFileName(), name);
            EXPECT_EQ(qint64(result->GetFileSize()), size);
        }
        // Holds in both directions: the folder appears with a download and must be absent without
        // one.
        EXPECT_EQ(log.Contains(QStringLiteral("for directory '!Incomplete Files'")), GetParam().withDownload)
            << log.lines.join(u'\n').toStdString();
    }
    ASSERT_TRUE(program.Stop(SIGTERM));
    EXPECT_EQ(program.ExitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(SeeShare, BrowseRun,
                         testing::Values(SSeeShareCase{0, false, true}, SSeeShareCase{0, true, true},
                                         SSeeShareCase{1, true, false}, SSeeShareCase{2, true, false}),
                         [](const testing::TestParamInfo<SSeeShareCase>& tested) {
                             // The row {0, true, true} becomes SeeShare0WithADownload. Without the
                             // suffix both rows with 0 would share a name, which GoogleTest does
                             // not accept.
                             return "SeeShare" + std::to_string(tested.param.seeShare) +
                                    (tested.param.withDownload ? "WithADownload" : "");
                         });
} // namespace
