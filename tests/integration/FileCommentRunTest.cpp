/*
 * Starts the program with one shared file and a prepared fileinfo.ini, then lets a Python
 * downloader request that file and reads the order of the answers from its packet log. The file is
 * hashed with an outside tool before the start, because the hash names the section in fileinfo.ini
 * as well as the file in both peers' requests. A raw peer first polls until the program answers
 * for the file; only then is the downloader started.
 */
#include "TestPaths.h"
#include "../peers/client/ClientFixture.h"
#include "../peers/sockets/RawPeer.h"
#include "TestFiles.h"
#include "TestTools.h"
#include "TestWait.h"
#include "integration/OvrixProcess.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace
{
constexpr uint8_t ED2K = 0xE3;
const char* const MOD_NAME = "Tesk+ Public";

QByteArray Hello()
{
    // The leading byte 16 is the length of the user hash that opens the body.
    std::vector<SHelloTag> tags{TextTag(0x01, "raw peer"), IntTag(0x11, 60),
                                IntTag(0xFA, (1u << 29) | (1u << 28) | (2u << 8)), IntTag(0xFE, 1u << 4),
                                IntTag(0xFB, 0xC500)};
    return QByteArray(1, char(16)) + HelloBody(PeerHash(1, 2), 0, 4662, tags);
}

// Our comment and rating of a shared file, kept in fileinfo.ini, reach a peer that asks for the file: right after
// the name answer, as the packet for file descriptions.
TEST(FileCommentRunTest, APeerAskingForTheFileHearsOurCommentAndRatingAfterTheName)
{
    COvrixProcess program;
    const QString shared = QDir(program.Home()).filePath("shared") + "/";
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_TRUE(QDir().mkpath(program.ConfigFolder()));
    WriteFile(program.ConfigFile("shareddir.dat"), Utf16WithMark(shared + "\r\n"));
    const QString name = QStringLiteral("commented.bin");
    WritePseudoRandomFile(shared + name, 300000, 17);
    const QByteArray hash = RunTool("rhash", {"--printf=%{ed2k}", shared + name}).trimmed();
    // The tool's hex digits are put in upper case for the section name. The entry is written
    // before the start, so it is in place when the program first meets the file.
    WriteFile(program.ConfigFile("fileinfo.ini"), "[" + hash.toUpper() + "]\r\nComment=nice\r\nRate=4\r\n");
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady());
    // Each attempt opens a new connection and goes through the whole exchange: hello, hello
    // answer, request by hash. The last step takes whatever packet comes next, so anything but
    // 0x50 counts as not shared yet and the wait tries again.
    const auto answered = [&]
    {
        CRawPeer probe(program.TcpPort());
        CRawPeer::SPacket answer;
        return probe.Send(ED2K, 0x01, Hello()) && probe.ReceiveOpcode(0x4C, answer) &&
               probe.Send(ED2K, 0x4F, QByteArray::fromHex(hash)) && probe.Receive(answer) && answer.opcode == 0x50;
    };
    ASSERT_TRUE(WaitUntil(answered, 120000));

    QTemporaryDir out;
    const QString log = out.filePath("packets.jsonl");
    QProcess downloader;
    downloader.start("python3", {QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/downloader.py"),
                                 "--connect", QStringLiteral("127.0.0.1:%1").arg(program.TcpPort()), "--hash",
                                 QString::fromLatin1(hash), "--size", "300000", "--timeout", "30", "--separate",
                                 "--mod-version", MOD_NAME, "--queue-ok", "--log", log});
    ASSERT_TRUE(downloader.waitForFinished(180000));
    EXPECT_EQ(downloader.exitCode(), 0) << downloader.readAllStandardError().toStdString();

    QFile lines(log);
    ASSERT_TRUE(lines.open(QIODevice::ReadOnly));
    bool nameSeen = false;
    bool descriptionAfterName = false;
    for (const QByteArray& line : lines.readAll().split('\n'))
    {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        // The log holds both directions; "in" marks what the downloader received from the program.
        if (entry["dir"].toString() != "in")
            continue;
        const QString opcode = entry["opcode_name"].toString();
        if (opcode == "OP_REQFILENAMEANSWER")
            nameSeen = true;
        if (opcode == "OP_FILEDESC")
        {
            // Checked at the moment the description turns up, since after the loop nameSeen alone
            // would no longer tell which of the two came first.
            EXPECT_TRUE(nameSeen);
            EXPECT_EQ(entry["fields"]["rating"].toInt(), 4);
            EXPECT_EQ(entry["fields"]["comment"].toString(), "nice");
            descriptionAfterName = nameSeen;
        }
    }
    // This also catches a description that never came: the checks inside the loop would then not
    // run at all, and the flag keeps its initial false.
    EXPECT_TRUE(descriptionAfterName);
    ASSERT_TRUE(program.Stop(SIGTERM));
    EXPECT_EQ(program.ExitCode(), 0) << program.StandardError().toStdString();
}
} // namespace
