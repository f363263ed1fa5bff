/*
 * Exercises the byte form of a record, the exclusive file lock, the choice of a private runtime
 * folder and the local socket that carries a record to a listener and its answer back. Encoding
 * and decoding are checked on plain byte arrays; the socket tests run the sender on a second
 * thread or in another process while the test's own thread serves the channel. The channel's
 * handler stores what arrives in the fixture and answers with a flag kept there, so a test sets
 * the flag before it sends. Tests that need a second user id run only as root and are skipped
 * otherwise.
 */
#include "platform/InstanceChannel.h"
#include "platform/InstanceLock.h"
#include "platform/RuntimeFolder.h"

#include "TestWait.h"
#include "TestNames.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
// A user id no account of the machine has.
constexpr uint32_t STRANGER_UID = 61234;

// Lays out the header by hand instead of through Encode, and takes byteCount from the caller
// rather than from text, so a case can announce 6 bytes and carry only 2.
QByteArray Record(uint32_t kind, uint32_t byteCount, const QByteArray& text)
{
    QByteArray bytes(8, '\0');
    qToLittleEndian<uint32_t>(kind, bytes.data());
    qToLittleEndian<uint32_t>(byteCount, bytes.data() + 4);
    return bytes + text;
}

// The text is compared only where the expected result is Complete; the other rows carry an empty
// one as filler.
struct SDecodeCase
{
    const char* what;
    QByteArray bytes;
    CInstanceChannel::EDecode result;
    const char16_t* text;
};

class InstanceRecordDecodeTest : public ::testing::TestWithParam<SDecodeCase>
{
};

TEST_P(InstanceRecordDecodeTest, ChecksTheByteCountAndTheTerminatingZero)
{
    SCopyData record;
    ASSERT_EQ(CInstanceChannel::Decode(GetParam().bytes, record), GetParam().result);
    if (GetParam().result == CInstanceChannel::EDecode::Complete)
    {
        // Each row that completes is built with kind 12001, so one constant serves them all.
        EXPECT_EQ(record.kind, 12001u);
        EXPECT_EQ(record.text, QString::fromUtf16(GetParam().text));
    }
}

// A whole record is the 8 header bytes plus the byte count. With a count of 6, two text bytes make
// 10 of 14 and the result is Incomplete; with a count of 2, three text bytes make 11 where 10 were
// announced, which is Malformed. The row above the bound carries no text and still expects
// Malformed, so the count is judged before more bytes are awaited. Literals with zeros inside need
// their explicit length, or QByteArray would stop at the first zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstanceRecordDecodeTest,
    ::testing::Values(
        SDecodeCase{"short header", QByteArray(7, '\0'), CInstanceChannel::EDecode::Incomplete, u""},
        SDecodeCase{"text still coming", Record(12001, 6, QByteArray("a\0", 2)), CInstanceChannel::EDecode::Incomplete,
                    u""},
        SDecodeCase{"text with its zero", Record(12001, 6, QByteArray("o\0k\0\0\0", 6)),
                    CInstanceChannel::EDecode::Complete, u"ok"},
        SDecodeCase{"empty text", Record(12001, 2, QByteArray(2, '\0')), CInstanceChannel::EDecode::Complete, u""},
        SDecodeCase{"last unit not zero", Record(12001, 6, QByteArray("a\0\0\0b\0", 6)),
                    CInstanceChannel::EDecode::Malformed, u""},
        SDecodeCase{"inner zero before the last", Record(12001, 8, QByteArray("a\0\0\0b\0\0\0", 8)),
                    CInstanceChannel::EDecode::Complete, u"a"},
        SDecodeCase{"zero byte count", Record(12001, 0, {}), CInstanceChannel::EDecode::Malformed, u""},
        SDecodeCase{"odd byte count", Record(12001, 3, QByteArray(3, '\0')), CInstanceChannel::EDecode::Malformed, u""},
        SDecodeCase{"count above the bound", Record(12001, CInstanceChannel::MAX_TEXT_BYTES + 2, {}),
                    CInstanceChannel::EDecode::Malformed, u""},
        SDecodeCase{"bytes beyond the record", Record(12001, 2, QByteArray(3, '\0')),
                    CInstanceChannel::EDecode::Malformed, u""}),
    ByCaseDescription());

// The sizes count UTF-16 units, not characters: the sample has 18 units because the character
// outside the basic plane takes two. That gives a byte count of 18 * 2 + 2 = 38 and 46 bytes with
// the header.
TEST(InstanceRecord, EncodesLengthTimesTwoPlusTwo)
{
    const SCopyData record{12000, QString::fromUtf16(u"ed2k://|file|\u00e9\U0001F600|/")};
    const QByteArray bytes = CInstanceChannel::Encode(record);
    ASSERT_EQ(bytes.size(), 8 + record.text.size() * 2 + 2);
    EXPECT_EQ(qFromLittleEndian<uint32_t>(bytes.constData()), 12000u);
    EXPECT_EQ(qFromLittleEndian<uint32_t>(bytes.constData() + 4), uint32_t(record.text.size() * 2 + 2));
    SCopyData decoded;
    ASSERT_EQ(CInstanceChannel::Decode(bytes, decoded), CInstanceChannel::EDecode::Complete);
    EXPECT_EQ(decoded.text, record.text);
}

TEST(InstanceLock, IsExclusiveUntilReleased)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("instance.lock"));
    CInstanceLock first;
    CInstanceLock second;
    ASSERT_EQ(first.TryAcquire(path), CInstanceLock::EResult::Acquired);
    EXPECT_EQ(second.TryAcquire(path), CInstanceLock::EResult::HeldByOther);
    // A refused attempt must leave the object without the lock, or two copies would both believe
    // they own it.
    EXPECT_FALSE(second.IsHeld());
    // A lock taken by another process counts the same; the tool's exit code tells whether it got it.
    EXPECT_NE(QProcess::execute(QStringLiteral("flock"), {QStringLiteral("-n"), path, QStringLiteral("true")}), 0);
    first.Release();
    // The tool gives the lock up again when its command ends, so the second object can take it on
    // the next line.
    EXPECT_EQ(QProcess::execute(QStringLiteral("flock"), {QStringLiteral("-n"), path, QStringLiteral("true")}), 0);
    EXPECT_EQ(second.TryAcquire(path), CInstanceLock::EResult::Acquired);
    // Qt repeats the owner's bits as the User bits when the caller owns the file, so these four
    // flags amount to mode 0600.
    EXPECT_EQ(QFile::permissions(path),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
}

// The link points at a file that does not exist. Opening it for creation in the ordinary way would
// follow the link and make that file, so the last check shows that nothing appeared at the far
// end.
TEST(InstanceLock, RefusesALinkInPlaceOfTheFile)
{
    QTemporaryDir folder;
    const QString target = folder.filePath(QStringLiteral("elsewhere"));
    const QString path = folder.filePath(QStringLiteral("instance.lock"));
    ASSERT_TRUE(QFile::link(target, path));
    CInstanceLock lock;
    QString error;
    EXPECT_EQ(lock.TryAcquire(path, &error), CInstanceLock::EResult::Failed);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFile::exists(target));
}

// The environment variable belongs to the whole process, so the value found at construction is
// written back at the end; otherwise later tests would be pointed at a temporary folder that is
// gone.
class PrivateRuntimeFolderTest : public ::testing::Test
{
protected:
    PrivateRuntimeFolderTest() : saved(qgetenv("XDG_RUNTIME_DIR")) {}
    ~PrivateRuntimeFolderTest() override { qputenv("XDG_RUNTIME_DIR", saved); }
    QByteArray saved;
    QTemporaryDir folder;
};

TEST_F(PrivateRuntimeFolderTest, TakesTheSessionFolderOnlyWhenOnlyWeCanEnterIt)
{
    const QString session = folder.filePath(QStringLiteral("session"));
    ASSERT_TRUE(QDir().mkpath(session));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(session));
    const QString fallback = QStringLiteral("/tmp/ovrix-%1").arg(geteuid());

    // The mode is set explicitly because the one mkpath leaves depends on the umask.
    ASSERT_EQ(::chmod(QFile::encodeName(session).constData(), 0700), 0);
    EXPECT_EQ(GetPrivateRuntimeFolder(), session);

    // 0711 adds nothing but the right to pass through the folder for group and others, and that
    // alone is enough to turn it down.
    ASSERT_EQ(::chmod(QFile::encodeName(session).constData(), 0711), 0);
    EXPECT_FALSE(IsPrivateFolder(session));
    EXPECT_EQ(GetPrivateRuntimeFolder(), fallback);
    EXPECT_TRUE(IsPrivateFolder(fallback));

    // A relative value would mean a different folder for each working directory, so it counts as
    // no session folder at all.
    qputenv("XDG_RUNTIME_DIR", "relative/path");
    EXPECT_EQ(GetPrivateRuntimeFolder(), fallback);
}

TEST_F(PrivateRuntimeFolderTest, RefusesAFolderOfAnotherUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another user needs root";
    const QString session = folder.filePath(QStringLiteral("session"));
    ASSERT_TRUE(QDir().mkpath(session));
    // With mode 0700 the owner is the one thing left to object to, so the refusal below cannot
    // come from the permission bits.
    ASSERT_EQ(::chmod(QFile::encodeName(session).constData(), 0700), 0);
    ASSERT_EQ(::chown(QFile::encodeName(session).constData(), STRANGER_UID, STRANGER_UID), 0);
    QString error;
    EXPECT_FALSE(IsPrivateFolder(session, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("another user"))) << error.toStdString();
}

class InstanceChannelTest : public ::testing::Test
{
protected:
    // What the handler returns decides what the sender is told: true becomes Delivered, false
    // becomes Declined. The channel listens before the body of a test starts.
    InstanceChannelTest()
        : channel(
              [this](const SCopyData& record)
              {
                  received.push_back(record);
                  return answer;
              })
    {
        EXPECT_TRUE(channel.Listen(path));
    }

    // Runs the blocking send on a thread while this one serves the channel.
    CInstanceChannel::ESendResult SendFromThread(const SCopyData& record, int waitMs = CInstanceChannel::WAIT_MS)
    {
        // The flag is atomic because both threads touch it while the sender runs; result can be a
        // plain variable since it is read only after the join.
        std::atomic<bool> done = false;
        CInstanceChannel::ESendResult result{};
        std::thread sender(
            [&]
            {
                result = CInstanceChannel::Send(path, record, waitMs, waitMs);
                done = true;
            });
        // The wait has to come before the join: joining first would block the thread that serves
        // the channel, and the sender would run into its time limit without an answer.
        EXPECT_TRUE(WaitUntil([&] { return done.load(); }));
        sender.join();
        return result;
    }

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("channel.socket"));
    std::vector<SCopyData> received;
    bool answer = true;
    // Declared last, so it is built after the path it listens on and destroyed before the vector
    // and the flag its handler uses.
    CInstanceChannel channel;
};

TEST_F(InstanceChannelTest, DeliversTheRecordAndTheAnswer)
{
    const SCopyData link{12000, QString::fromUtf16(u"ed2k://|file|\u00e9|1|00000000000000000000000000000000|/")};
    EXPECT_EQ(SendFromThread(link), CInstanceChannel::ESendResult::Delivered);
    answer = false;
    EXPECT_EQ(SendFromThread({12001, QStringLiteral("exit")}), CInstanceChannel::ESendResult::Declined);
    // A declined record has reached the handler as well, so both are counted.
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].kind, 12000u);
    EXPECT_EQ(received[0].text, link.text);
    EXPECT_EQ(received[1].text, QStringLiteral("exit"));
}

TEST_F(InstanceChannelTest, ReplacesTheSocketOfARunThatEnded)
{
    // A crashed run leaves its socket file behind; the next holder of the lock listens there again.
    channel.Close();
    QLocalServer stale;
    ASSERT_TRUE(stale.listen(path));
    stale.close();
    // QLocalServer removes its socket file when it closes, so an empty file is put at the path to
    // stand for the leftover. Listen then has to succeed although the name is taken.
    QFile(path).open(QIODevice::WriteOnly);
    ASSERT_TRUE(channel.Listen(path));
    EXPECT_EQ(SendFromThread({12001, QStringLiteral("status")}), CInstanceChannel::ESendResult::Delivered);
}

TEST_F(InstanceChannelTest, ReportsAListenerThatIsMissingOrSilent)
{
    QString error;
    EXPECT_EQ(CInstanceChannel::Send(folder.filePath(QStringLiteral("nobody")), {12001, QStringLiteral("status")}, 200,
                                     200, &error),
              CInstanceChannel::ESendResult::NotReached);
    EXPECT_FALSE(error.isEmpty());

    // A listener that takes the connection and never answers, as a hung copy does.
    channel.Close();
    QLocalServer silent;
    ASSERT_TRUE(silent.listen(path));
    // Send can block this thread here because no answer is expected. The system completes a
    // connection to a listening socket before anyone accepts it, so the result is NoAnswer and not
    // NotReached.
    EXPECT_EQ(CInstanceChannel::Send(path, {12001, QStringLiteral("status")}, 200, 300),
              CInstanceChannel::ESendResult::NoAnswer);
}

TEST_F(InstanceChannelTest, IgnoresARecordWhoseSenderGaveUp)
{
    QLocalSocket sender;
    sender.connectToServer(path);
    ASSERT_TRUE(sender.waitForConnected(5000));
    sender.write(CInstanceChannel::Encode({12001, QStringLiteral("exit")}));
    ASSERT_TRUE(sender.waitForBytesWritten(5000));
    // No events have been served up to here, so the channel first meets this complete record when
    // its sender has already left.
    sender.disconnectFromServer();
    // A later record on a connection of its own is handled: the first one was read and dropped, not left waiting.
    EXPECT_EQ(SendFromThread({12001, QStringLiteral("status")}), CInstanceChannel::ESendResult::Delivered);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].text, QStringLiteral("status"));
}

TEST_F(InstanceChannelTest, ClosesAMalformedRecordUnanswered)
{
    QLocalSocket sender;
    sender.connectToServer(path);
    ASSERT_TRUE(sender.waitForConnected(5000));
    sender.write(Record(12001, 3, QByteArray("abc")));
    // The count of 3 is odd, so the channel hangs up. Unlike a declined record, this one gets no
    // answer bytes and never reaches the handler.
    EXPECT_TRUE(WaitUntil([&] { return sender.state() == QLocalSocket::UnconnectedState; }));
    EXPECT_EQ(sender.readAll(), QByteArray());
    EXPECT_TRUE(received.empty());
}

TEST_F(InstanceChannelTest, RefusesAProcessOfAnotherUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "running a process as another user needs root";
    // Only the check of the peer's user stands in the way: folder and socket are opened to everyone.
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0711), 0);
    // Connecting to a Unix socket needs write permission on its file, and reaching it needs the
    // search bit on the folder.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0666), 0);
    std::vector<uint32_t> refused;
    QObject::connect(&channel, &CInstanceChannel::Refused, [&](uint32_t uid) { refused.push_back(uid); });

    // The record as the sender's side defines it: kind, byte count, UTF-16 text with its zero.
    const QString script = QStringLiteral("import socket, struct, sys\n"
                                          "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
                                          "s.connect(sys.argv[1])\n"
                                          "text = 'exit\\0'.encode('utf-16-le')\n"
                                          "try:\n"
                                          "    s.sendall(struct.pack('<II', 12001, len(text)) + text)\n"
                                          "    answer = s.recv(4)\n"
                                          "except OSError:\n"
                                          "    answer = b''\n"
                                          "print('answered' if answer else 'closed')\n");
    QProcess stranger;
    stranger.start(QStringLiteral("setpriv"),
                   {QStringLiteral("--reuid=%1").arg(STRANGER_UID), QStringLiteral("--regid=%1").arg(STRANGER_UID),
                    QStringLiteral("--clear-groups"), QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"), script,
                    path});
    ASSERT_TRUE(stranger.waitForStarted());
    // Waiting through WaitUntil keeps the channel served while the script runs; a blocking wait on
    // the process would leave the connection unhandled.
    EXPECT_TRUE(WaitUntil([&] { return stranger.state() == QProcess::NotRunning; }));
    // The script connects outside its try block, so a failed connect would end it with an error
    // code. Zero therefore shows that the socket was reached and that the hang-up came afterwards.
    EXPECT_EQ(stranger.exitCode(), 0) << stranger.readAllStandardError().toStdString();
    EXPECT_EQ(stranger.readAllStandardOutput().trimmed(), QByteArray("closed"));
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(refused, std::vector<uint32_t>{STRANGER_UID});
}
TEST(InstanceChannelSend, SendsNothingToAListenerOfAnotherUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "running a process as another user needs root";
    QTemporaryDir folder;
    // The other user must be able to create the socket file in this folder, which takes write
    // permission on it.
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0777), 0);
    const QString path = folder.filePath(QStringLiteral("planted.socket"));
    // Another user's listener where ours is expected, open to everyone.
    const QString script = QStringLiteral("import os, socket, sys\n"
                                          "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
                                          "s.bind(sys.argv[1])\n"
                                          "os.chmod(sys.argv[1], 0o666)\n"
                                          "s.listen(1)\n"
                                          "print('ready', flush=True)\n"
                                          "c, _ = s.accept()\n"
                                          "c.settimeout(20)\n"
                                          "print('got' if c.recv(64) else 'nothing', flush=True)\n");
    QProcess stranger;
    stranger.start(QStringLiteral("setpriv"),
                   {QStringLiteral("--reuid=%1").arg(STRANGER_UID), QStringLiteral("--regid=%1").arg(STRANGER_UID),
                    QStringLiteral("--clear-groups"), QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"), script,
                    path});
    // The script prints its first line only after listen, so the send below cannot come too early.
    ASSERT_TRUE(stranger.waitForReadyRead(20000)) << stranger.readAllStandardError().toStdString();
    ASSERT_EQ(stranger.readLine().trimmed(), QByteArray("ready"));

    QString error;
    EXPECT_EQ(CInstanceChannel::Send(path, {12000, QStringLiteral("ed2k://|file|secret|1|0|/")}, 5000, 5000, &error),
              CInstanceChannel::ESendResult::WrongUser);
    EXPECT_TRUE(error.contains(QString::number(STRANGER_UID))) << error.toStdString();
    ASSERT_TRUE(stranger.waitForFinished(20000));
    // The first line was consumed above, so this is the script's verdict alone: recv returned an
    // empty result because the connection closed without a byte being sent.
    EXPECT_EQ(stranger.readAll().trimmed(), QByteArray("nothing"));
}
} // namespace
