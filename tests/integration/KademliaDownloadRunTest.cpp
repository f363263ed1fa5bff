#include "TestPaths.h"
#include "TestServices.h"
#include "KadLab.h"
#include "TestWait.h"
#include "app/OvrixApp.h"
#include "app/OvrixDlg.h"
#include "core/crypto/HashCoding.h"
#include "core/log/LogService.h"
#include "core/settings/Ini.h"
#include "core/settings/PreferenceStore.h"
#include "files/known/KnownFile.h"
#include "files/queue/DownloadQueue.h"
#include "files/shared/SharedFileIndex.h"
#include "kademlia/node/KadEngine.h"
#include "kademlia/node/KadNode.h"
#include "kademlia/search/Search.h"
#include "kademlia/search/SearchManager.h"
#include "kademlia/store/Entry.h"
#include "servers/search/Ed2kSearch.h"
#include "servers/search/SearchFile.h"
#include "servers/search/SearchParameters.h"
#include "servers/search/SearchResults.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <csignal>

namespace
{
const char* CHILD_VARIABLE = "OVRIX_TEST_KAD_DOWNLOAD_CHILD";
const QString KADNODE = QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/kadnode.py");
const QString NAME = QStringLiteral("lighthouse evening.bin");
constexpr qsizetype SIZE = 3 * 1000 * 1000;
const QString SMALL_NAME = QStringLiteral("lighthouse morning.bin");
constexpr qsizetype SMALL_SIZE = 1000 * 1000;
// Megabytes: the file of 3,000,000 bytes is larger, the one of 1,000,000 is not.
const QString EXPRESSION = QStringLiteral("lighthouse @size>2");
const QString COMMENT = QStringLiteral("calm sea at dusk");
// The default comment filter holds "www.".
const QString FILTERED_COMMENT = QStringLiteral("better copy at www.example.test");

enum ENode
{
    Sharer = 0,
    Searcher = 1,
    Store = 2,
    OtherStore = 3,
};

// What the searcher does, as its user would: find the file by a keyword, download it, read its notes.
void FindDownloadAndReadNotes(const FileHash& hash, const FileHash& smallHash)
{
    Kademlia::CKadEngine& engine = theApp.kademlia->GetEngine();
    ASSERT_TRUE(WaitUntil([&] { return engine.IsConnected(); }, 60000)) << "Kademlia joined";

    // The keyword is stored by now; a lookup that found nothing is started again, as a user presses Start again.
    const Kademlia::CKadUInt128 keyword = Kademlia::CKadEngine::GetKeywordHash(QStringLiteral("lighthouse"));
    const auto found = [&] { return theApp.searchlist->GetSearchFileByHash(hash.data()) != nullptr; };
    for (int attempt = 0; attempt < 3 && !found(); ++attempt)
    {
        auto search = std::make_unique<SearchParameters>();
        search->expression = EXPRESSION;
        search->searchType = SearchTypeKademlia;
        QString message;
        ASSERT_TRUE(theApp.ed2kSearch->StartNewSearch(std::move(search), &message)) << message.toStdString();
        WaitUntil([&] { return found() || !engine.GetSearchManager().IsSearching(keyword); }, 60000);
    }
    const CSearchFile* result = theApp.searchlist->GetSearchFileByHash(hash.data());
    ASSERT_NE(result, nullptr) << "the keyword lookup found the file";
    EXPECT_EQ(result->GetFileName(), NAME);
    EXPECT_EQ(result->GetFileSize(), uint64_t(SIZE));
    // Stored under the same keyword and answered in the same datagrams, had it matched.
    EXPECT_EQ(theApp.searchlist->GetSearchFileByHash(smallHash.data()), nullptr);

    // The download has no source but those its own Kademlia file lookup finds.
    ASSERT_TRUE(theApp.ed2kSearch->DownloadResult(hash.data(), 0, 0));
    ASSERT_TRUE(WaitUntil([&] { return theApp.downloadqueue->FindFileByHash(hash.data()) == nullptr; }, 240000))
        << "the download finished";
    CKnownFile* file = theApp.sharedfiles->FindFileByHash(hash.data());
    ASSERT_NE(file, nullptr) << "the finished file is shared";

    // Both notes are stored and come in one answer; the filtered one never reaches the file. The download's
    // source lookup has the same target and ends first: the comments list refuses a second lookup as "Another
    // search is already in progress".
    const Kademlia::CKadUInt128 target(hash.data());
    ASSERT_TRUE(WaitUntil([&] { return !engine.GetSearchManager().IsSearching(target); }, 60000));
    ASSERT_NE(engine.GetSearchManager().PrepareLookup(Kademlia::CSearch::NOTES, true, target), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return !file->GetKadNotes().empty(); }, 60000)) << "a note arrived";
    QStringList comments;
    for (const auto& note : file->GetKadNotes())
        comments.append(note->GetStrTagValue(Kademlia::CEntry::TAG_DESCRIPTION));
    EXPECT_EQ(comments, QStringList{COMMENT});
}

// The whole searching program runs in this process, started as the real one starts; the test stands where the
// search window and the comments list will, driving the program through its search entry and the notes lookup
// those windows start, with nothing but Kademlia connected. Run only as the child of the test below, inside its
// lab (the variable holds the file's hash).
TEST(KademliaDownloadRun, DISABLED_ChildFindsTheFileDownloadsItAndReadsItsNotes)
{
    CTestServices services;
    const QStringList hashes = qEnvironmentVariable(CHILD_VARIABLE).split(u'|');
    FileHash hash{};
    FileHash smallHash{};
    ASSERT_TRUE(hashes.size() == 2 && DecodeHashFromHex(hashes[0], hash.data()) &&
                DecodeHashFromHex(hashes[1], smallHash.data()))
        << "run by KademliaDownloadRun.AFileIsFoundAndDownloadedThroughKademliaAlone";

    theOvrixApp.LoadSettings();
    // The log files open as the program's start opens them.
    CLogService::Instance().OpenFiles(CPreferenceStore::GetFolderPath(OV_LOGDIR));
    CovrixDlg dlg;
    services.SetMainDialog(&dlg);
    theOvrixApp.CreateServices();
    dlg.OnInitDialog();
    ASSERT_TRUE(WaitUntil([&] { return !dlg.IsStartupTimerActive(); }, 60000)) << "the start-up steps ran";
    FindDownloadAndReadNotes(hash, smallHash);
    // Shut down as the user would, failed or not, so that the log is complete.
    dlg.OnConsoleThreadEvent(SIGTERM);
    EXPECT_EQ(theApp.GetAppState(), APP_STATE_DONE);
    services.SetMainDialog(nullptr);
}

// What the independent node gets back from one of its requests to a lab node: the results of every answer.
QJsonArray Ask(const CKadLab& lab, int node, int tool, const QStringList& request)
{
    static int nextPort = 4900;
    const QStringList launcher = lab.Launcher();
    const SKadLabContact to = lab.Contact(node);
    const QByteArray output =
        RunTool(launcher.first(),
                launcher.mid(1) + QStringList{QStringLiteral("/usr/bin/python3"), KADNODE} + request +
                    QStringList{"--bind", QStringLiteral("%1:%2").arg(CKadLab::ToolAddress(tool)).arg(nextPort++),
                                "--to", QStringLiteral("%1:%2").arg(to.address).arg(to.udpPort), "--wait", "2"});
    QJsonArray results;
    for (const QByteArray& line : output.split('\n'))
    {
        const QJsonObject decoded = QJsonDocument::fromJson(line).object();
        if (decoded["dir"].toString() == u"in")
            for (const QJsonValue& each : decoded["fields"].toObject()["results"].toArray())
                results.append(each);
    }
    return results;
}

QString TagText(const QJsonValue& result, int id)
{
    for (const QJsonValue& tag : result["tags"].toArray())
        if (tag["id"].toInt(-1) == id)
            return tag["value"].toVariant().toString();
    return {};
}

// Four programs and no server: the sharer publishes its file's keywords, itself as the file's source and its note;
// the searcher finds the file by a keyword with a size limit, downloads it from the sharer, whose address only its
// Kademlia file lookup gave it, and looks up the file's notes, where a note with a link is left out.
TEST(KademliaDownloadRun, AFileIsFoundAndDownloadedThroughKademliaAlone)
{
    CKadLab lab({QStringLiteral("11111111111111111111111111111111"), QStringLiteral("22222222222222222222222222222222"),
                 QStringLiteral("88888888888888888888888888888888"),
                 QStringLiteral("cccccccccccccccccccccccccccccccc")});
    if (!lab.IsReady())
        GTEST_SKIP() << "no network namespace can be made here (needs root)";

    COvrixProcess& sharer = lab.Program(Sharer);
    const QString hash = ShareRandomFile(sharer, NAME, SIZE, 43);
    ASSERT_FALSE(hash.isEmpty());
    const QString smallHash = ShareRandomFile(sharer, SMALL_NAME, SMALL_SIZE, 44);
    ASSERT_FALSE(smallHash.isEmpty());
    // The sharer's own note on the file, as its user gave it.
    CIni(sharer.ConfigFile(QStringLiteral("fileinfo.ini")), hash.toUpper())
        .WriteStringUTF8(QStringLiteral("Comment"), COMMENT);
    for (int node : {Sharer, Store, OtherStore})
        ASSERT_TRUE(lab.Start(node)) << lab.Logs().toStdString();

    // The sharer publishes once its first self lookup, three minutes after the start, has ended: the store
    // nodes answer for the file's source and its note, decoded by the independent node.
    const QString fileID = hash.toLower();
    const QString size = QString::number(SIZE);
    QElapsedTimer waited;
    waited.start();
    // Within the store nodes' allowance of three searches a minute from one address.
    QElapsedTimer sinceAsked;
    bool sourceStored = false;
    bool noteStored = false;
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            if (noteStored || (sinceAsked.isValid() && sinceAsked.elapsed() < 20000))
                return noteStored;
            sinceAsked.start();
            if (!sourceStored)
                sourceStored = !Ask(lab, Store, 0, {"search-source", "--target", fileID, "--size", size}).isEmpty();
            else
                noteStored = !Ask(lab, Store, 1, {"search-notes", "--target", fileID, "--size", size}).isEmpty();
            return sourceStored && noteStored;
        },
        300000))
        << "source stored: " << sourceStored << lab.Logs().toStdString();
    qInfo("the sharer's publishes were stored after %lld s", waited.elapsed() / 1000);

    // A second publisher's note on the file, with a link in it.
    const QString filteredTags =
        QStringLiteral(R"([{"id": "0x01", "type": "str", "value": "%1"}, {"id": "0x0b", "type": "str", "value": "%2"},)"
                       R"( {"id": "0x02", "type": "u32", "value": %3}])")
            .arg(NAME, FILTERED_COMMENT)
            .arg(SIZE);
    for (int node : {Store, OtherStore})
        Ask(lab, node, 2,
            {"publish-notes", "--target", fileID, "--source-id", QString(32, u'5'), "--tags", filteredTags});
    // Both store nodes hold both notes (each node asked from an address that has not asked it for notes yet).
    for (const auto& [node, tool] : {std::pair{Store, 3}, std::pair{OtherStore, 0}})
    {
        QStringList stored;
        for (const QJsonValue& note : Ask(lab, node, tool, {"search-notes", "--target", fileID, "--size", size}))
            stored.append(TagText(note, 0x0b));
        stored.sort();
        ASSERT_EQ(stored, (QStringList{FILTERED_COMMENT, COMMENT})) << node << lab.Logs().toStdString();
    }

    COvrixProcess& searcher = lab.Program(Searcher);
    lab.WriteFiles(Searcher);
    searcher.WritePreferences();
    QProcess child;
    QProcessEnvironment environment = searcher.Environment();
    environment.insert(QString::fromLatin1(CHILD_VARIABLE), hash + u'|' + smallHash);
    child.setProcessEnvironment(environment);
    child.setWorkingDirectory(searcher.Home());
    child.setProcessChannelMode(QProcess::MergedChannels);
    const QStringList launcher = lab.Launcher();
    child.start(launcher.front(),
                launcher.mid(1) + QStringList{QCoreApplication::applicationFilePath(),
                                              QStringLiteral("--gtest_also_run_disabled_tests"),
                                              QStringLiteral("--gtest_filter=KademliaDownloadRun.DISABLED_*")});
    ASSERT_TRUE(child.waitForFinished(280000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.right(6000).toStdString() << lab.Logs().toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test"));
    EXPECT_EQ(Ed2kHash(QDir(searcher.Home()).filePath(QStringLiteral("incoming/")) + NAME), hash);
    EXPECT_TRUE(lab.StopAll()) << lab.Logs().toStdString();
}
} // namespace
