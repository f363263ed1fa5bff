/*
 * Runs the program against a chat peer in Python and judges it from three sides: the events the
 * peer prints, the program's log and the friends file it saves. Chat starts one peer, waits for
 * its end and parses its output, so each call is one finished connection and calls follow one
 * another. Steps turns the conversation into options, and FriendRecord builds the friends file
 * byte by byte. Settings and files are written before the start, and saved files are read after
 * the stop, when the program has written them.
 */
#include "TestPaths.h"
#include "TestBytes.h"
#include "TestWait.h"
#include "integration/OvrixProcess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

namespace
{
const QString PEER = QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/chat_peer.py");
const QString FRIEND_HASH = QStringLiteral("0123456789abcdef0123456789abcdef");

// What is left of one peer run: its exit code, its standard error for failure messages, and its
// JSON lines in the order printed.
struct SChatRun
{
    int exitCode = -1;
    std::vector<QJsonObject> lines;
    QByteArray errors;

    // Keeps the order of the lines, which the tests rely on when they compare a sequence of
    // results or take the first packet.
    std::vector<QJsonObject> Events(const QString& kind) const
    {
        std::vector<QJsonObject> found;
        for (const QJsonObject& line : lines)
            if (line[QStringLiteral("event")].toString() == kind)
                found.push_back(line);
        return found;
    }
};

// The outside chat peer, written from the wire tables: connects, greets, runs its steps, prints JSON lines.
SChatRun Chat(uint16_t port, const QStringList& options)
{
    QProcess peer;
    peer.start(QStringLiteral("/usr/bin/python3"), QStringList{PEER, QStringLiteral("connect"), QStringLiteral("--to"),
                                                               QStringLiteral("127.0.0.1:%1").arg(port),
                                                               QStringLiteral("--timeout"), QStringLiteral("20")} +
                                                       options);
    // These are EXPECT and not ASSERT because the function returns a value, and a fatal assertion
    // can only return from a void one.
    EXPECT_TRUE(peer.waitForStarted());
    // An outer bound of two minutes, well beyond the 20 s timeout handed to the peer, so a peer
    // that hangs fails the test without blocking it.
    EXPECT_TRUE(WaitUntil([&] { return peer.state() == QProcess::NotRunning; }, 120000));
    SChatRun run;
    run.exitCode = peer.exitCode();
    run.errors = peer.readAllStandardError();
    // The output ends with a newline, so the split leaves an empty last piece that must not become
    // an event.
    for (const QByteArray& line : peer.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty())
            run.lines.push_back(QJsonDocument::fromJson(line).object());
    return run;
}

// Each step gets its own option: {"say:hi", "sleep:1500"} becomes --do say:hi --do sleep:1500, in
// the order they are to run.
QStringList Steps(const QStringList& steps)
{
    QStringList options;
    for (const QString& step : steps)
        options << QStringLiteral("--do") << step;
    return options;
}

// The fixed part is 16 + 4 + 2 + 4 + 4 + 4 = 34 bytes: hash, address, port, two numbers and a
// count of what follows. The tests' offsets into the saved file depend on this layout.
QByteArray FriendRecord(const QByteArray& hash, uint32_t ip, uint16_t port, const QByteArray& name)
{
    CFixtureBytes out;
    out.Raw(hash).U32(ip).U16(port).U32(1700000000).U32(0).U32(name.isEmpty() ? 0 : 1);
    // A name adds 6 bytes and its text, so "old name" makes a record of 34 + 6 + 8 = 48 bytes. The
    // count above must agree: 1 with a name, 0 without.
    if (!name.isEmpty())
        out.U8(0x02).U16(1).U8(0x01).U16(uint16_t(name.size())).Raw(name);
    return out.data;
}
} // namespace

// A stranger's first message waits for a captcha; three wrong answers end the captchas and its words stay unseen.
TEST(ChatRun, ThreeWrongCaptchaAnswersFromAnOutsidePeer)
{
    COvrixProcess program;
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady()) << program.ReadLog().toStdString();

    // Each round sends words, waits for the captcha, answers "zz" and waits for the verdict.
    // Without the waits an answer could overtake its captcha.
    QStringList steps;
    for (int round = 0; round < 3; ++round)
        steps << QStringLiteral("say:withheld words %1").arg(round) << QStringLiteral("expect:captcha")
              << QStringLiteral("say:zz") << QStringLiteral("expect:result");
    // No fourth captcha comes, however long the peer listens.
    steps << QStringLiteral("say:anyone there?") << QStringLiteral("sleep:1500");
    const SChatRun run = Chat(program.TcpPort(), Steps(steps));
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();

    const std::vector<QJsonObject> captchas = run.Events(QStringLiteral("captcha"));
    // Exactly three: the message after the last round must not bring another one.
    ASSERT_EQ(captchas.size(), 3u);
    for (const QJsonObject& captcha : captchas)
    {
        // The peer has decoded the picture by itself, so its size, depth and number of rows test
        // the encoding on the wire. Some black pixels are required because a blank picture would
        // pass the other checks.
        const QJsonObject picture = captcha[QStringLiteral("picture")].toObject();
        EXPECT_EQ(picture[QStringLiteral("width")].toInt(), 86);
        EXPECT_EQ(picture[QStringLiteral("height")].toInt(), 32);
        EXPECT_EQ(picture[QStringLiteral("depth")].toInt(), 1);
        EXPECT_EQ(picture[QStringLiteral("rows")].toArray().size(), 32);
        EXPECT_GT(picture[QStringLiteral("black")].toInt(), 0);
        EXPECT_EQ(captcha[QStringLiteral("tags")].toInt(), 0);
    }
    std::vector<int> results;
    for (const QJsonObject& result : run.Events(QStringLiteral("result")))
        results.push_back(result[QStringLiteral("result")].toInt());
    // The first two wrong answers get 1 and the last gets 2, so the order counts as well as the
    // values.
    EXPECT_EQ(results, (std::vector<int>{1, 1, 2}));
    EXPECT_TRUE(run.Events(QStringLiteral("message")).empty());

    ASSERT_TRUE(program.Stop(SIGTERM));
    // Read after the stop, so that words released late, even while closing, would still be found.
    EXPECT_FALSE(program.ReadLog().contains(QStringLiteral("withheld words")));
}

// A friend's address in its first message is shown; a stranger's bans the stranger. The friends list, read at
// the start, is written back at the end with what the hello told about the friend.
TEST(ChatRun, FriendIsExemptAndAStrangersAddressBansIt)
{
    COvrixProcess program;
    // With captchas on, a stranger's first message would be held back and its address would not be
    // reached.
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("MessageUseCaptchas"), QStringLiteral("0"));
    const QByteArray hash = QByteArray::fromHex(FRIEND_HASH.toLatin1());
    // The record starts with no address, no port and another name, so whatever is found in those
    // fields at the end came from the hello.
    program.WriteConfigFile(QStringLiteral("ovfriends.met"),
                            CFixtureBytes().U8(0x0E).U32(1).Raw(FriendRecord(hash, 0, 0, "old name")).data);
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady()) << program.ReadLog().toStdString();

    const SChatRun pal =
        Chat(program.TcpPort(), QStringList{QStringLiteral("--user-hash"), FRIEND_HASH, QStringLiteral("--name"),
                                            QStringLiteral("pal"), QStringLiteral("--port"), QStringLiteral("4777")} +
                                    Steps({QStringLiteral("say:see www.example.org first")}));
    EXPECT_EQ(pal.exitCode, 0) << pal.errors.toStdString();
    EXPECT_TRUE(program.WaitForLogLine(QStringLiteral("www.example.org first")));

    // This run still ends well, as the ban shows only on the next connection.
    const SChatRun stranger = Chat(program.TcpPort(), Steps({QStringLiteral("say:visit www.example.org now")}));
    EXPECT_EQ(stranger.exitCode, 0) << stranger.errors.toStdString();
    // The stranger's address is banned now: its next connection is closed before any hello is answered.
    const SChatRun again = Chat(program.TcpPort(), Steps({QStringLiteral("say:hello?")}));
    EXPECT_NE(again.exitCode, 0);
    EXPECT_TRUE(again.Events(QStringLiteral("hello")).empty());

    ASSERT_TRUE(program.Stop(SIGTERM));
    // The word "visit" sets the stranger's text apart from the friend's, which names the same
    // address and is in the log.
    EXPECT_FALSE(program.ReadLog().contains(QStringLiteral("visit www.example.org")));
    const QByteArray saved = program.ReadConfigFile(QStringLiteral("ovfriends.met"));
    // Guards the slices below: 1 byte, a count of 4 and one record of at least 34, which is 39 in
    // all.
    ASSERT_GE(saved.size(), 1 + 4 + 34);
    EXPECT_EQ(saved.left(5), CFixtureBytes().U8(0x0E).U32(1).data);
    EXPECT_EQ(saved.mid(5, 16), hash);
    EXPECT_EQ(saved.mid(5 + 16, 4), CFixtureBytes().U32(0x0100007F).data) << "the address the friend came from";
    EXPECT_EQ(saved.mid(5 + 20, 2), CFixtureBytes().U16(4777).data);
    // The length 5 is given because the text holds a zero byte, at which a plain C string would
    // end. The bytes are the length 3, low byte first, and then the name.
    EXPECT_TRUE(saved.endsWith(QByteArray("\x03\x00pal", 5))) << saved.toHex().toStdString();
}

// No peer connects, so nothing may change: a field lost or reordered between reading and saving
// shows as a difference.
TEST(ChatRun, FriendsFileComesBackAsItWasRead)
{
    COvrixProcess program;
    // One record with a name and one without take both paths of FriendRecord: 5 + 48 + 34 = 87
    // bytes. The count of 2 has to match the records that follow.
    const QByteArray bytes = CFixtureBytes()
                                 .U8(0x0E)
                                 .U32(2)
                                 .Raw(FriendRecord(QByteArray(16, '\x42'), 0x0402000A, 4662, "far away"))
                                 .Raw(FriendRecord(QByteArray(16, '\0'), 0x0502000A, 4663, {}))
                                 .data;
    program.WriteConfigFile(QStringLiteral("ovfriends.met"), bytes);
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady()) << program.ReadLog().toStdString();
    ASSERT_TRUE(program.Stop(SIGTERM));
    // Compared as hex, so that a failure prints readable bytes.
    EXPECT_EQ(program.ReadConfigFile(QStringLiteral("ovfriends.met")).toHex().toStdString(),
              bytes.toHex().toStdString());
}

// What the security and messages pages store holds for an outside peer: with the shared files shown to nobody a
// request for the shared folders gets the denial, and with messages from friends only a stranger's text is dropped.
TEST(ChatRun, SharedFoldersShownToNobodyAndMessagesFromFriendsOnly)
{
    COvrixProcess program;
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("SeeShare"), QStringLiteral("2"));
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("MessagesFromFriendsOnly"), QStringLiteral("1"));
    // This setting and the next are for the filter message, which is looked for in ReadLog(true)
    // further down.
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("Verbose"), QStringLiteral("1"));
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("SaveDebugToDisk"), QStringLiteral("1"));
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady()) << program.ReadLog().toStdString();

    // The first step sends a raw packet with nothing after its last colon, so without a payload.
    // Waiting for any packet before speaking keeps the denial apart from whatever the message
    // causes.
    const SChatRun stranger =
        Chat(program.TcpPort(), QStringList{QStringLiteral("--name"), QStringLiteral("stranger")} +
                                    Steps({QStringLiteral("send:0xE3:0x5D:"), QStringLiteral("expect:any"),
                                           QStringLiteral("say:buy now")}));
    EXPECT_EQ(stranger.exitCode, 0) << stranger.errors.toStdString();
    const std::vector<QJsonObject> answers = stranger.Events(QStringLiteral("packet"));
    // Fatal, because front() on an empty vector is undefined.
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.front()[QStringLiteral("opcode_name")].toString(), QStringLiteral("OP_ASKSHAREDDENIEDANS"));
    // The peer's end does not tell when the program handled its text. Waiting for the filter line
    // also gives the last check its meaning: the words arrived and were dropped, and are not
    // merely late.
    ASSERT_TRUE(WaitUntil([&] { return program.ReadLog(true).contains(QStringLiteral("Filtered Message from 'stranger'")); }))
        << program.ReadLog(true).toStdString();
    ASSERT_TRUE(program.Stop(SIGTERM));
    EXPECT_FALSE(program.ReadLog().contains(QStringLiteral("buy now")));
}
