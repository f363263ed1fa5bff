#include "TestPaths.h"
#include "LoopbackCapture.h"
#include "ServerRunHelpers.h"
#include "TestFiles.h"
#include "TestWait.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <vector>

namespace
{
const QString SHARER_ADDRESS = CTestNetwork::Address(2);

void SetCommonPreferences(COvrixProcess& program, const CTestNetwork& network, uint16_t serverPort, int host,
                          const QString& nick)
{
    JoinTestNetwork(program, network, serverPort, host);
    program.SetPreference("Ovrix", "Nick", nick);
}

// Each downloader is given the sharer only as the source of a link, greets it, and takes the whole file from it;
// the server knows no sources and is there because sources are asked only while connected. tshark, not our code,
// decodes what went over the wire.
class LinkSourceRun : public testing::TestWithParam<int>
{
};

TEST_P(LinkSourceRun, ProgramsGreetEachOtherAndExchangeAFileNamedByALink)
{
    constexpr qsizetype SIZE = 50 * 1000 * 1000;
    const int downloaderCount = GetParam();
    // Sources on 127.x are refused as a peer would refuse them, so the programs meet in a network of their own.
    CTestNetwork network(2 + downloaderCount);
    if (!network.IsReady())
        GTEST_SKIP() << "no network namespace can be made here";

    CScriptedServer server({}, 300, network.Launcher(), CTestNetwork::Address(1));
    COvrixProcess sharer;
    SetCommonPreferences(sharer, network, server.Port(), 2, QStringLiteral("sharer"));
    const QString shared = QDir(sharer.Home()).filePath("shared") + "/";
    ASSERT_TRUE(QDir().mkpath(shared));
    sharer.WriteConfigFile("shareddir.dat", Utf16WithMark(shared + "\r\n"));
    const QString name = QStringLiteral("film [x].bin");
    WritePseudoRandomFile(shared + name, SIZE, 36);
    const QString hash = Ed2kHash(shared + name);

    std::vector<std::unique_ptr<COvrixProcess>> downloaders;
    for (int index = 0; index < downloaderCount; ++index)
    {
        auto& downloader = *downloaders.emplace_back(std::make_unique<COvrixProcess>());
        SetCommonPreferences(downloader, network, server.Port(), 3 + index, QStringLiteral("downloader %1").arg(index));
        const QString incoming = QDir(downloader.Home()).filePath("incoming");
        ASSERT_TRUE(QDir().mkpath(incoming));
        downloader.SetPreference("Ovrix", "IncomingDir", incoming);
    }

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    CLoopbackCapture capture(sharer.TcpPort(), folder.filePath("exchange.pcapng"), false, network.Launcher());
    ASSERT_TRUE(capture.IsStarted());

    ASSERT_TRUE(sharer.Start());
    ASSERT_TRUE(sharer.WaitUntilReady());
    ASSERT_TRUE(WaitUntil([&] { return sharer.ReadConfigFile("known.met").size() > 5 + 2 * 40; }, 120000))
        << "the sharer hashed its file";

    const QString link = QStringLiteral("ed2k://|file|%1|%2|%3|/|sources,%4:%5|/")
                             .arg(name)
                             .arg(SIZE)
                             .arg(hash)
                             .arg(SHARER_ADDRESS)
                             .arg(sharer.TcpPort());
    for (const auto& downloader : downloaders)
        ASSERT_TRUE(downloader->Start({link}));
    for (const auto& downloader : downloaders)
    {
        const QString received = downloader->Home() + "/incoming/" + name;
        ASSERT_TRUE(downloader->WaitForLogLine(QStringLiteral("Finished downloading %1 :-)").arg(name), 240000))
            << downloader->ReadLog(true).right(3000).toStdString();
        EXPECT_EQ(Ed2kHash(received), hash);
        // It took the sharer's software and version from its hello.
        EXPECT_TRUE(downloader->ReadLog(true).contains(QStringLiteral("'sharer' (Ovrix v0.49c [Tesk+ Public],")));
    }

    // The downloaders end first, so that the connections' ends are in the capture.
    for (const auto& downloader : downloaders)
    {
        ASSERT_TRUE(downloader->Stop(SIGTERM));
        EXPECT_EQ(downloader->ExitCode(), 0);
    }
    ASSERT_TRUE(sharer.Stop(SIGTERM));
    EXPECT_EQ(sharer.ExitCode(), 0);
    const QString sharerLog = sharer.ReadLog(true);
    for (int index = 0; index < downloaderCount; ++index)
    {
        const QString client = QStringLiteral("%1 'downloader %2' (Ovrix v0.49c [Tesk+ Public],")
                                   .arg(CTestNetwork::Address(3 + index))
                                   .arg(index);
        for (const char* event : {"Adding client to upload list", "Removing client from upload list"})
            EXPECT_TRUE(sharerLog.contains(QRegularExpression(
                QStringLiteral("%1: [^\\n]*Client: %2").arg(event, QRegularExpression::escape(client)))))
                << event << ": " << client.toStdString();
    }

    const QStringList types = capture.StopAndReadField(QStringLiteral("edonkey.message.type"));
    EXPECT_EQ(types.count(QStringLiteral("0x01")), downloaderCount) << types.mid(0, 40).join(u' ').toStdString();
    EXPECT_EQ(types.count(QStringLiteral("0x4c")), downloaderCount);
    EXPECT_EQ(types.indexOf(QStringLiteral("0x01")), 0) << "the hello comes first";
    EXPECT_TRUE(capture.ReadField(QStringLiteral("_ws.malformed")).isEmpty()) << "tshark found a malformed frame";

    // The outside decoder reads each hello's tags in their wire order and its option words, from the capture's
    // first frames (it reads every byte it is given). Each side knows nothing of the other's name when it greets,
    // so both send the mod version; "SeeShare" is at its default (nobody), which sets the no-viewing bit and clears
    // the preview bit; secure identification is on.
    if (downloaderCount > 1)
        return;
    const QString start = folder.filePath("start.pcapng");
    RunTool(QStringLiteral("tshark"), {QStringLiteral("-r"), folder.filePath("exchange.pcapng"), QStringLiteral("-c"),
                                       QStringLiteral("40"), QStringLiteral("-w"), start});
    const QJsonObject decoded =
        QJsonDocument::fromJson(
            RunTool(QStringLiteral("python3"),
                    {QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/tshark_check.py"),
                     QStringLiteral("--port"), QString::number(sharer.TcpPort()), QStringLiteral("--hellos"), start}))
            .object();
    const QJsonArray hellos = decoded["hellos"].toArray();
    EXPECT_EQ(hellos.size(), 2);
    const QJsonArray order = QJsonArray::fromStringList(
        {"name", "version", "udp_ports", "misc_options1", "mod_version", "misc_options2", "extended_version"});
    for (const QJsonValue hello : hellos)
    {
        EXPECT_EQ(hello["tag_names"].toArray(), order) << hello["type"].toString().toStdString();
        const QJsonObject words = hello["option_words"].toObject();
        EXPECT_EQ(words["misc_options1"]["word"].toString(), QStringLiteral("0x3413421e"));
        EXPECT_EQ(words["extended_version"]["word"].toString(), QStringLiteral("0x0000c500"));
        // Kademlia 8, large files, extended multipacket, obfuscation supported, source exchange 2, captchas.
        EXPECT_EQ(words["misc_options2"]["word"].toString(), QStringLiteral("0x00000cb8"));
    }
}

INSTANTIATE_TEST_SUITE_P(Downloaders, LinkSourceRun, testing::Values(1, 5));
} // namespace
