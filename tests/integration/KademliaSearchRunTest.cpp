/*
 * Runs the program as a process of its own and plays a second Kademlia node against it over
 * loopback UDP, checking that what is published comes back from searches. Each step starts
 * kadnode.py afresh through Tool, which turns the JSON lines it prints into an SRun, and the
 * checks read message names, results and tag values from there. The steps build on each other: a
 * ping must be answered before anything is published, and the searches that expect results read
 * what earlier publishes left in the one running program.
 */
#include "TestPaths.h"
#include "OvrixProcess.h"
#include "TestWait.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

namespace
{
const QString KADNODE = QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/kadnode.py");
const QString KEYWORD = QStringLiteral("00112233445566778899aabbccddeeff");
const QString FILE_HASH = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString OTHER_HASH = QStringLiteral("fedcba9876543210fedcba9876543210");

struct SRun
{
    // One object for each non-blank line the tool printed, in order; a line that is not a JSON
    // object becomes an empty object and matches no check.
    QList<QJsonObject> lines;
    // The last line whose event is "summary"; it stays empty when the tool printed none.
    QJsonObject summary;
    // The results of every answer datagram, in order.
    QJsonArray Results() const
    {
        // The lists of several datagrams are joined into one. A datagram without a "results" field
        // reads as an empty array and adds nothing.
        QJsonArray results;
        for (const QJsonObject& line : lines)
            if (line["dir"].toString() == u"in")
                for (const QJsonValue& result : line["fields"].toObject()["results"].toArray())
                    results.append(result);
        return results;
    }
    // Names of the received datagrams only, so an empty list means that nothing answered the tool.
    QStringList Names() const
    {
        QStringList names;
        for (const QJsonObject& line : lines)
            if (line["dir"].toString() == u"in")
                names.append(line["name"].toString());
        return names;
    }
};

// The value of the tag with that one-byte id in a decoded result; undefined without one.
QJsonValue TagValue(const QJsonValue& result, int id)
{
    // A tag whose id is absent or not a number reads as -1, which cannot equal a one-byte id. The
    // first match wins.
    for (const QJsonValue& tag : result.toObject()["tags"].toArray())
        if (tag.toObject()["id"].toInt(-1) == id)
            return tag.toObject()["value"];
    return QJsonValue(QJsonValue::Undefined);
}

// The independent test node, from a port the kernel gives it each time, so that the program's flood limits count
// each run apart.
class KademliaSearchRun : public ::testing::Test
{
protected:
    SRun Tool(const QString& command, const QStringList& arguments)
    {
        // Blocks until the tool has ended, so everything it heard is complete when the caller
        // looks at the run.
        QProcess tool;
        tool.start(QStringLiteral("/usr/bin/python3"),
                   QStringList{KADNODE, command, "--bind", QStringLiteral("127.0.0.1:0"), "--to",
                               QStringLiteral("127.0.0.1:%1").arg(program.UdpPort()), "--wait", "3"} +
                       arguments);
        // The tool is told to wait 3 seconds, so 30 are reached only when it hangs. It is then
        // killed, and whatever it had printed is still parsed below.
        if (!tool.waitForFinished(30000))
        {
            tool.kill();
            tool.waitForFinished(5000);
        }
        SRun run;
        for (const QByteArray& line : tool.readAllStandardOutput().split('\n'))
            if (!line.trimmed().isEmpty())
                run.lines.append(QJsonDocument::fromJson(line).object());
        for (const QJsonObject& line : run.lines)
            if (line["event"].toString() == u"summary")
                run.summary = line;
        // A failing tool marks the test as failed but the run is still returned, so the caller's
        // own checks report as well.
        EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
        return run;
    }

    COvrixProcess program;
};

// A node that started Kademlia takes keyword, source and note publishes from another node and answers its
// searches from what it stored, every answer decoded by the independent node.
TEST_F(KademliaSearchRun, PublishesAreStoredAndSearchesAnswered)
{
    // Preferences are written before Start, so the program has them from its first moment.
    program.SetPreference("Ovrix", "Autoconnect", "1");
    program.SetPreference("Ovrix", "NetworkED2K", "0");
    // Our random Kad ID is far from the test's targets.
    program.SetPreference("Ovrix", "FilterBadIPs", "0");
    program.SetPreference("Ovrix", "Verbose", "1");
    program.SetPreference("Ovrix", "SaveDebugToDisk", "1");
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady());
    // Kademlia runs once it answers a ping.
    ASSERT_TRUE(WaitUntil([&] { return Tool("ping", {}).Names().contains("KADEMLIA2_PONG"); }, 60000))
        << program.ReadLog(true).right(3000).toStdString();

    // Two files go under one keyword in a single request: one of 700000 bytes, and one of
    // 5000000000 bytes, which no longer fits in 32 bits (the largest value there is 4294967295).
    // The second size is what the legacy search below turns on.
    const SRun published =
        Tool("publish-key",
             {"--target", KEYWORD, "--file",
              QStringLiteral(R"({"id": "%1", "tags": [{"id": "0x01", "type": "str", "value": "Holiday Clip.avi"},
                                             {"id": "0x02", "type": "u32", "value": 700000},
                                             {"id": "0x03", "type": "str", "value": "Video"}]})")
                  .arg(FILE_HASH),
              "--file", OTHER_HASH + ":Holiday Clip Full.iso:5000000000"});
    ASSERT_EQ(published.Names(), QStringList{"KADEMLIA2_PUBLISH_RES"})
        << program.ReadLog(true).right(3000).toStdString();

    // Both names contain "holiday clip", so the text alone would match twice. The size condition
    // decides: 700000 is below 1000000 and stays, 5000000000 is not and drops out.
    const SRun found =
        Tool("search-key",
             {"--target", KEYWORD, "--expr",
              R"({"and": [{"str": "holiday clip"}, {"num": {"value": 1000000, "op": "<", "name": "0x02"}}]})"});
    ASSERT_EQ(found.Names(), QStringList{"KADEMLIA2_SEARCH_RES"});
    const QJsonArray results = found.Results();
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].toObject()["id"].toString().toLower(), FILE_HASH);
    EXPECT_EQ(TagValue(results[0], 0x01).toString(), "Holiday Clip.avi");
    EXPECT_EQ(TagValue(results[0], 0x02).toInteger(), 700000);
    EXPECT_EQ(TagValue(results[0], 0x03).toString(), "Video");
    EXPECT_FALSE(TagValue(results[0], 0x33).isUndefined()) << "the publish information";

    // Without an expression the keyword alone selects, and both published files come back.
    EXPECT_EQ(Tool("search-key", {"--target", KEYWORD}).Results().size(), 2);
    const SRun legacy = Tool("search-key", {"--target", KEYWORD, "--legacy"});
    ASSERT_EQ(legacy.Results().size(), 1) << "no large file for a first-generation client";
    EXPECT_TRUE(TagValue(legacy.Results()[0], 0x33).isUndefined());

    ASSERT_EQ(Tool("publish-source",
                   {"--target", FILE_HASH, "--tags",
                    R"([{"id": "0xFF", "type": "u8", "value": 1}, {"id": "0xFD", "type": "u16", "value": 4662},
                                            {"id": "0x02", "type": "u32", "value": 700000}])"})
                  .Names(),
              QStringList{"KADEMLIA2_PUBLISH_RES"});
    // The size asked for equals the one in the published tags. The same search with size 1 further
    // down must find nothing.
    const QJsonArray sources = Tool("search-source", {"--target", FILE_HASH, "--size", "700000"}).Results();
    ASSERT_EQ(sources.size(), 1);
    EXPECT_EQ(TagValue(sources[0], 0xFE).toInteger(), 0x7F000001) << "the sender's address";
    EXPECT_EQ(TagValue(sources[0], 0xFD).toInteger(), 4662);
    EXPECT_TRUE(Tool("search-source", {"--target", FILE_HASH, "--size", "1"}).Results().isEmpty());

    ASSERT_EQ(Tool("publish-notes", {"--target", FILE_HASH, "--tags",
                                     R"([{"id": "0x01", "type": "str", "value": "Holiday Clip.avi"},
                                           {"id": "0xF7", "type": "u8", "value": 4}, {"id": "0x0B", "type": "str", "value": "nice"}])"})
                  .Names(),
              QStringList{"KADEMLIA2_PUBLISH_RES"});
    const QJsonArray notes = Tool("search-notes", {"--target", FILE_HASH}).Results();
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(TagValue(notes[0], 0x0B).toString(), "nice");
    EXPECT_EQ(TagValue(notes[0], 0xF7).toInteger(), 4);

    // An expression too deep and a keyword nobody stores get no answer.
    EXPECT_TRUE(Tool("search-key", {"--target", KEYWORD, "--expr", R"({"depth": 24})"}).Names().isEmpty());
    // OTHER_HASH was published as a file under KEYWORD, never as a target, so a search for it as a
    // keyword finds nothing.
    EXPECT_TRUE(Tool("search-key", {"--target", OTHER_HASH}).Names().isEmpty());
    // Silence alone would not tell a refused expression from a lost datagram; the log shows that
    // the deep one arrived and was turned down.
    const QString log = program.ReadLog(true);
    EXPECT_TRUE(log.contains("Search expression tree exceeds depth limit")) << log.right(3000).toStdString();
    EXPECT_TRUE(log.contains("Invalid search expression"));

    ASSERT_TRUE(program.Stop(SIGTERM));
    EXPECT_EQ(program.ExitCode(), 0);
}
} // namespace
