/*
 * Runs chat messages and captchas over real loopback connections: a raw peer says hello to the
 * program's listen socket, sends packets by opcode, and the tests compare the replies, the log and
 * the client object with what they expect. A packet is handled some time after it was sent, so a
 * test first waits for a reply or passes a barrier before it looks at the log or the client. The
 * settings are put in place before the peer greets. The port given to a peer also determines its
 * address and part of its hash, so the helpers find its client and its ban by port alone.
 */
#include "../client/ClientFixture.h"
#include "TestServices.h"
#include "../sockets/LoopbackListener.h"
#include "../sockets/RawPeer.h"
#include "BitmapReader.h"
#include "LogCapture.h"
#include "TestBytes.h"
#include "TestWait.h"
#include "core/registry/ServiceRegistry.h"
#include "core/settings/PreferenceStore.h"
#include "peers/chat/ChatCaptcha.h"
#include "peers/chat/ChatSessions.h"
#include "peers/client/UpDownClient.h"
#include "peers/friends/FriendRegistry.h"
#include "peers/list/ClientList.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace
{
constexpr uint8_t ED2K = 0xE3;
constexpr uint8_t EXT = 0xC5;
constexpr uint8_t OP_HELLO = 0x01;
constexpr uint8_t OP_HELLOANSWER = 0x4C;
constexpr uint8_t OP_MESSAGE = 0x4E;
constexpr uint8_t OP_SETREQFILEID = 0x4F;
constexpr uint8_t OP_FILEREQANSNOFIL = 0x48;
constexpr uint8_t OP_CHATCAPTCHAREQ = 0xA5;
constexpr uint8_t OP_CHATCAPTCHARES = 0xA6;

// What the peer announces in its hello. The defaults describe a peer with a name that can handle
// captchas; clearing a flag takes away that one announcement.
struct SPeerKind
{
    bool named = true;
    bool captchas = true;
};

// The text goes after a 16-bit count of its bytes, so 65535 bytes is the longest message this can
// describe; the cast would wrap the count of a longer one.
QByteArray MessagePayload(const QByteArray& utf8)
{
    return CFixtureBytes().U16(uint16_t(utf8.size())).Raw(utf8).data;
}

// Each peer comes from an address of its own, 127.0.x.y after its port: a banned spammer bans no other test's peer.
QByteArray SourceAddress(uint16_t port)
{
    return QByteArray("127.0.") + QByteArray::number(port >> 8) + '.' + QByteArray::number(port & 0xFF);
}

uint32_t SourceIP(uint16_t port)
{
    return 0x7Fu | (uint32_t(port >> 8) << 16) | (uint32_t(port & 0xFF) << 24);
}

// Reads the byte count in front and decodes only that many bytes after it. A payload shorter than
// its count yields just the bytes that are there.
QString MessageText(const CRawPeer::SPacket& packet)
{
    CSafeMemFile in(reinterpret_cast<const uint8_t*>(packet.payload.constData()), size_t(packet.payload.size()));
    const uint16_t length = in.ReadUInt16();
    return QString::fromUtf8(packet.payload.mid(2, length));
}

// Our program's side in this process: the listen socket with the throttler and the client list, the friends of a
// configuration folder of the test's own, and the chat sessions that write to the log.
class ChatMessageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(config.isValid());
        // The preferences are shared by the whole process, so they start from the defaults here
        // and go back to them in TearDown; otherwise one test's filters would act in the next.
        CPreferenceStore::SetDefaults();
        thePrefs.SetValue(EPref::Verbose, 1);
        ASSERT_TRUE(listen.Start());
        services.Make(&CServiceRegistry::friendlist, config.path());
    }
    void TearDown() override
    {
        // The peers go before the listener they are connected to, and the services only after the
        // listener has stopped taking packets for them.
        peers.clear();
        listen.Stop();
        services.TakeDown();
        CPreferenceStore::SetDefaults();
    }

    // A peer that has said hello (UTF-8 names, announcing `port`) and heard the answer.
    CRawPeer& Greeted(uint16_t port, SPeerKind kind = {})
    {
        // Bit 11 of tag 0xFE, the value 2048, is all that separates a peer with captchas from one
        // without; the other tags stay the same.
        std::vector<SHelloTag> tags{IntTag(0x11, 60), IntTag(0xFA, 1u << 28),
                                    IntTag(0xFE, kind.captchas ? 1u << 11 : 0u), IntTag(0xFB, 0xC500)};
        if (kind.named)
            tags.insert(tags.begin(), TextTag(0x01, "chatty peer"));
        // The vector owns the peers through pointers, so a reference returned earlier stays valid
        // when another peer is greeted and the vector grows.
        peers.push_back(std::make_unique<CRawPeer>(listen.Port(), SourceAddress(port).constData()));
        CRawPeer& peer = *peers.back();
        // The byte 16 in front is the length of the user hash that follows. The hash takes the low
        // byte of the port, so ports 256 apart would give two peers the same hash.
        EXPECT_TRUE(peer.Send(ED2K, OP_HELLO,
                              QByteArray(1, char(16)) + HelloBody(PeerHash(14, 111, uint8_t(port)), 0, port, tags)));
        CRawPeer::SPacket answer;
        EXPECT_TRUE(peer.ReceiveOpcode(OP_HELLOANSWER, answer));
        return peer;
    }
    // Null if the list has no such client, for example after a ban has ended the connection. The
    // callers check for that before they use the pointer.
    CUpDownClient* Ours(uint16_t port) const
    {
        return theApp.clientlist->FindClientByIPAndTCPPort(SourceIP(port), port);
    }
    // Everything the peer sent before is processed once the answer to a request after it is back. An unknown file
    // counts against the peer: at most five on one connection.
    void Barrier(CRawPeer& peer)
    {
        CRawPeer::SPacket answer;
        // A failed ASSERT leaves only this helper, not the test that called it, so the checks
        // after a failed barrier still run and may fail as well.
        ASSERT_TRUE(peer.Send(ED2K, OP_SETREQFILEID, QByteArray(16, char(0x5A))));
        ASSERT_TRUE(peer.ReceiveOpcode(OP_FILEREQANSNOFIL, answer));
    }
    // The same for a peer that may be banned on the way: nothing it sends after the ban is read, and its client
    // goes with its connection.
    void BarrierOrBan(CRawPeer& peer, uint16_t port)
    {
        CRawPeer::SPacket answer;
        ASSERT_TRUE(peer.Send(ED2K, OP_SETREQFILEID, QByteArray(16, char(0x5A))));
        // Silence is accepted for one reason only: the address is banned by now. A peer that gets
        // no answer for any other reason fails the test.
        if (!peer.ReceiveOpcode(OP_FILEREQANSNOFIL, answer, 2000))
        {
            ASSERT_TRUE(Banned(port)) << "no answer from a peer that is not banned";
        }
    }
    bool Banned(uint16_t port) const { return theApp.clientlist->IsBannedIP(SourceIP(port)); }
    void Say(CRawPeer& peer, const QByteArray& utf8) { ASSERT_TRUE(peer.Send(ED2K, OP_MESSAGE, MessagePayload(utf8))); }
    // The two texts are looked up separately, so this does not prove that they stand in the same
    // line.
    bool Shown(const QString& text) const
    {
        return log.Contains(QStringLiteral("Chat message from")) && log.Contains(text);
    }
    // Writes all three settings on each call, so none is left over from an earlier one. Messages
    // from friends only is not among them; the test that needs it sets it itself.
    void Settings(bool advanced, bool captchas, const QString& filter = QStringLiteral("fastest download speed"))
    {
        thePrefs.SetValue(EPref::AdvancedSpamFilter, advanced ? 1 : 0);
        thePrefs.SetValue(EPref::MessageUseCaptchas, captchas ? 1 : 0);
        thePrefs.SetValue(EPref::MessageFilter, filter);
    }
    // The challenge that arrived, read as a peer would; the text the test answers with comes from our side.
    QString TakeChallenge(CRawPeer& peer, uint16_t port)
    {
        // The first payload byte is the number of tags, zero here, and the bitmap starts right
        // behind it. The challenge is read only after the request has arrived, because it is drawn
        // while the peer's message is handled. If the client is gone the result is empty, which
        // the callers' check for four characters catches.
        CRawPeer::SPacket request;
        EXPECT_TRUE(peer.ReceiveOpcode(OP_CHATCAPTCHAREQ, request));
        EXPECT_EQ(request.protocol, EXT);
        EXPECT_EQ(request.payload.left(1), QByteArray(1, '\0')) << "no tags";
        const SBitmapView view = ReadBitmapOutside(request.payload.mid(1));
        EXPECT_EQ(view.width, 86);
        EXPECT_EQ(view.height, 32);
        EXPECT_EQ(view.bitsPerPixel, 1);
        return Ours(port) ? Ours(port)->GetCaptchaChallenge() : QString();
    }
    // The verdict is one byte: 0 for a right answer, 1 for a wrong one, 2 for the wrong one that
    // ends the attempts. An empty payload gives 0xFF, which no test expects.
    uint8_t TakeResult(CRawPeer& peer)
    {
        CRawPeer::SPacket result;
        EXPECT_TRUE(peer.ReceiveOpcode(OP_CHATCAPTCHARES, result));
        EXPECT_EQ(result.payload.size(), 1);
        return result.payload.isEmpty() ? 0xFF : uint8_t(result.payload[0]);
    }

    // Members are destroyed in reverse order, so the folder declared first outlives the services
    // that were given its path.
    QTemporaryDir config;
    CLogCapture log;
    CLoopbackListener listen;
    std::vector<std::unique_ptr<CRawPeer>> peers;
    CTestServices services;
};
} // namespace

TEST_F(ChatMessageTest, FiltersDecideWhatIsShownAndWhoIsBanned)
{
    struct SCase
    {
        const char* name;
        bool advanced;
        bool friendsOnly;
        SPeerKind kind;
        QByteArray message;
        bool shown;
        bool spammer;
    };
    // The filter words match in any case. Without the advanced filter they only hide the message,
    // with it they also get the peer banned. An address or link counts against a first message
    // only with the advanced filter. Empty braces mean a peer with the defaults, and {false, true}
    // is one that sends no name.
    const SCase cases[] = {
        {"PlainWithoutAdvancedFilter", false, false, {}, "hello there", true, false},
        {"LinkWithoutAdvancedFilter", false, false, {}, "see www.example.org", true, false},
        {"FilterWordWithoutAdvancedFilter", false, false, {}, "the FASTEST download speed", false, false},
        {"FilterWordWithAdvancedFilter", true, false, {}, "the fastest Download speed!", false, true},
        {"FirstMessageWithAddress", true, false, {}, "visit www.example.org", false, true},
        {"FirstMessageWithLink", true, false, {}, "ed2k://|file|x|1|0|/", false, true},
        // The markers are case-sensitive: upper case is no address.
        {"MarkerInUpperCase", true, false, {}, "WWW.EXAMPLE", true, false},
        {"PlainWithAdvancedFilter", true, false, {}, "just saying hi", true, false},
        {"FriendsOnlyStranger", false, true, {}, "hello friend", false, false},
        {"UnnamedPeer", false, false, {false, true}, "nameless hello", false, false},
    };
    uint16_t port = 5100;
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Captchas stay off, so that a missing chat line comes from the filters and not from a
        // message held back for a challenge.
        Settings(c.advanced, false);
        thePrefs.SetValue(EPref::MessagesFromFriendsOnly, c.friendsOnly ? 1 : 0);
        log.Clear();
        // The port is raised before use, so the first case runs on 5101. Each case thus has its
        // own address, and a ban from an earlier one does not reach it.
        CRawPeer& peer = Greeted(++port, c.kind);
        Say(peer, c.message);
        BarrierOrBan(peer, port);
        EXPECT_EQ(log.Contains(QStringLiteral("Chat message from")), c.shown) << log.lines.join('\n').toStdString();
        EXPECT_EQ(Banned(port), c.spammer);
        EXPECT_EQ(log.Contains(QStringLiteral("Banned: Identified as Spammer")), c.spammer);
        // A banned peer's client goes with its connection, so there may be no object left to ask.
        if (c.spammer)
            continue;
        CUpDownClient* client = Ours(port);
        ASSERT_NE(client, nullptr);
        EXPECT_FALSE(client->IsSpammer());
        // A chat session exists exactly when the message was shown; a filtered message must not
        // open one.
        EXPECT_EQ(ChatSessions().FindChatItem(*client), c.shown);
    }
}

TEST_F(ChatMessageTest, AfterWritingToAPeerItsAddressIsNoSpamButTheFifthMessageIs)
{
    Settings(true, false);
    CRawPeer& peer = Greeted(5201);
    CUpDownClient* client = Ours(5201);
    ASSERT_NE(client, nullptr);
    // Writing first is what makes the difference here: the same kind of address in a stranger's
    // first message gets it banned.
    IChatSessions::SendMessageTo(*client, QStringLiteral("hi, are you there?"));
    CRawPeer::SPacket ours;
    ASSERT_TRUE(peer.ReceiveOpcode(OP_MESSAGE, ours));
    EXPECT_EQ(MessageText(ours), QStringLiteral("hi, are you there?"));
    Say(peer, "yes, see www.example.org");
    Barrier(peer);
    EXPECT_TRUE(Shown(QStringLiteral("yes, see www.example.org")));
    EXPECT_FALSE(client->IsSpammer());

    // A stranger we never wrote to: four messages are shown, the fifth marks it.
    CRawPeer& talker = Greeted(5202);
    for (int i = 1; i <= 5; ++i)
        Say(talker, QByteArray("line ") + QByteArray::number(i));
    // The five lines are sent without a pause but arrive in order, so one wait covers them all.
    // The fifth brings the ban, hence the barrier that tolerates one.
    BarrierOrBan(talker, 5202);
    EXPECT_TRUE(Shown(QStringLiteral("line 4")));
    EXPECT_FALSE(log.Contains(QStringLiteral("line 5")));
    EXPECT_TRUE(Banned(5202)) << "marked as spammer";
}

TEST_F(ChatMessageTest, CaptchaAnsweredWithMoreWordsShowsTheWithheldMessage)
{
    Settings(true, true);
    CRawPeer& peer = Greeted(5301);
    Say(peer, "first words");
    const QString challenge = TakeChallenge(peer, 5301);
    ASSERT_EQ(challenge.size(), 4);
    EXPECT_FALSE(log.Contains(QStringLiteral("first words")));
    Say(peer, ("  " + challenge.toLower() + " is what I read").toUtf8());
    EXPECT_EQ(TakeResult(peer), 0);
    // The verdict may reach the peer before the withheld message is in the log, so the check waits
    // for the barrier too.
    Barrier(peer);
    EXPECT_TRUE(Shown(QStringLiteral("first words")));
    EXPECT_FALSE(log.Contains(QStringLiteral("is what I read")));
    // Solved stays solved: the next message goes straight through.
    Say(peer, "second words");
    Barrier(peer);
    EXPECT_TRUE(Shown(QStringLiteral("second words")));
    EXPECT_EQ(Ours(5301)->GetChatCaptchaState(), CAPTCHA_SOLVED);
}

TEST_F(ChatMessageTest, ThreeWrongAnswersEndTheCaptchas)
{
    Settings(true, true);
    CRawPeer& peer = Greeted(5401);
    // Each round asks anew: the message brings a fresh challenge, the short answer a verdict. The
    // first two failures are answered with 1, the third with 2.
    const uint8_t expected[] = {1, 1, 2};
    for (const uint8_t result : expected)
    {
        Say(peer, "let me in");
        const QString challenge = TakeChallenge(peer, 5401);
        ASSERT_EQ(challenge.size(), 4);
        // Shorter than the challenge: wrong even though it begins right.
        Say(peer, challenge.left(3).toUtf8());
        EXPECT_EQ(TakeResult(peer), result);
    }
    // The fourth try gets no challenge and is dropped without a reply, so only the barrier shows
    // that it was handled.
    Say(peer, "let me in");
    Barrier(peer);
    CUpDownClient* client = Ours(5401);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->GetCaptchasSent(), 3);
    EXPECT_EQ(client->GetChatCaptchaState(), CAPTCHA_NONE);
    EXPECT_FALSE(log.Contains(QStringLiteral("let me in")));
    // Packets of one connection keep their order, so a fourth request would have arrived before
    // the barrier's answer.
    for (const CRawPeer::SPacket& packet : peer.Pending())
        EXPECT_NE(packet.opcode, OP_CHATCAPTCHAREQ);
}

TEST_F(ChatMessageTest, PeerWithoutCaptchasGetsTheNoticeOnce)
{
    Settings(true, true);
    CRawPeer& peer = Greeted(5501, {true, false});
    Say(peer, "hello?");
    CRawPeer::SPacket notice;
    ASSERT_TRUE(peer.ReceiveOpcode(OP_MESSAGE, notice));
    EXPECT_TRUE(MessageText(notice).startsWith(QStringLiteral("In order to avoid spam messages")));
    // The second message is withheld like the first, but the notice is not repeated; only the log
    // tells of it.
    Say(peer, "hello again?");
    Barrier(peer);
    EXPECT_TRUE(log.Contains(QStringLiteral("filtered, didn't sent notifier")));
    for (const CRawPeer::SPacket& packet : peer.Pending())
        EXPECT_NE(packet.opcode, OP_MESSAGE);
    EXPECT_FALSE(log.Contains(QStringLiteral("hello again?")));
}

TEST_F(ChatMessageTest, FriendSkipsCaptchaAndSpamCheckButNotTheWordFilter)
{
    Settings(true, true);
    // Must be built exactly as Greeted builds it, or the peer that says hello is not recognised as
    // this friend. The friend is added first, so the entry is there when the hello comes.
    const auto hash = PeerHash(14, 111, uint8_t(5601));
    ASSERT_TRUE(theApp.friendlist->AddFriend(hash.data(), SourceIP(5601), 5601, QStringLiteral("pal"), true));
    CRawPeer& peer = Greeted(5601);
    CUpDownClient* client = Ours(5601);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(client->IsFriend());
    Say(peer, "look at www.example.org");
    Barrier(peer);
    EXPECT_TRUE(Shown(QStringLiteral("look at www.example.org")));
    Say(peer, "fastest download speed here");
    Barrier(peer);
    EXPECT_FALSE(log.Contains(QStringLiteral("speed here")));
    // The filter word does not make a friend a spammer.
    EXPECT_FALSE(client->IsSpammer());
    EXPECT_EQ(client->GetCaptchasSent(), 0);
}

TEST_F(ChatMessageTest, OddMessagesAreLoggedAsPlainText)
{
    Settings(false, false);
    // The literal below is split because a hex escape takes in every hex digit that follows:
    // "\x01b" would be the single character 0x1B, and the "cba" after \xAE would be swallowed too.
    CRawPeer& peer = Greeted(5701);
    // Controls, a line break that could fake a log line, right-to-left overrides and markup.
    Say(peer, QString::fromUtf8("a\x01"
                                "b\nFake line\r<b>bold</b> \xE2\x80\xAE"
                                "cba\xE2\x80\x8F")
                  .toUtf8());
    Barrier(peer);
    EXPECT_TRUE(log.Contains(QStringLiteral("a\\u0001b\\u000aFake line\\u000d<b>bold</b> \\u202ecba\\u200f")))
        << log.lines.join('\n').toStdString();
    for (const QString& line : log.lines)
        EXPECT_FALSE(line.contains(QChar(0x202E)) || line.contains(QLatin1Char('\n')));

    // 64 KiB from a peer: cut to the first 450 bytes and shown, the connection stays.
    Say(peer, QByteArray(65535, 'm'));
    Barrier(peer);
    EXPECT_TRUE(log.Contains(QStringLiteral("exceeds limit")));
    // Each m is one byte, so bytes and characters agree here. Finding 450 in a row but not 451
    // fixes the cut at exactly 450.
    EXPECT_TRUE(log.Contains(QString(450, QLatin1Char('m'))));
    EXPECT_FALSE(log.Contains(QString(451, QLatin1Char('m'))));
}

// Our side of a captcha: the peer asks us to solve one before it shows our message.
TEST_F(ChatMessageTest, CaptchaOfThePeerIsShownAndItsVerdictReported)
{
    Settings(true, true);
    CRawPeer& peer = Greeted(5801);
    CUpDownClient* client = Ours(5801);
    ASSERT_NE(client, nullptr);
    // The cast relies on the headless sessions being the ones in use in this process; OpenSession
    // is called through that type.
    auto& sessions = static_cast<CHeadlessChatSessions&>(ChatSessions());

    // A request is built as a peer would send it: a tag count of zero, then the picture.
    CSafeMemFile picture;
    picture.WriteUInt8(0);
    ASSERT_TRUE(CChatCaptcha().WritePicture(picture));
    const QByteArray request(reinterpret_cast<const char*>(picture.GetBuffer()), qsizetype(picture.GetLength()));

    // Before we wrote anything the request is not wanted.
    ASSERT_TRUE(peer.Send(EXT, OP_CHATCAPTCHAREQ, request));
    Barrier(peer);
    EXPECT_TRUE(log.Contains(QStringLiteral("don't accepting it at this time")));
    EXPECT_EQ(client->GetChatCaptchaState(), CAPTCHA_NONE);

    sessions.OpenSession(*client);
    // Writing to the peer is what makes its captcha welcome; the identical request was turned down
    // a moment ago.
    IChatSessions::SendMessageTo(*client, QStringLiteral("may I?"));
    EXPECT_EQ(client->GetChatCaptchaState(), CAPTCHA_ACCEPTING);
    ASSERT_TRUE(peer.Send(EXT, OP_CHATCAPTCHAREQ, request));
    Barrier(peer);
    EXPECT_EQ(client->GetChatCaptchaState(), CAPTCHA_RECEIVED);
    EXPECT_TRUE(log.Contains(QStringLiteral("sent a captcha of 86 x 32 pixels")));

    // With a captcha waiting, the next text we write is taken as its solution, and the state moves
    // on to wait for the verdict.
    IChatSessions::SendMessageTo(*client, QStringLiteral("ABCD"));
    EXPECT_EQ(client->GetChatCaptchaState(), CAPTCHA_SOLUTION_SENT);
    ASSERT_TRUE(peer.Send(EXT, OP_CHATCAPTCHARES, QByteArray(1, '\0')));
    Barrier(peer);
    EXPECT_TRUE(log.Contains(QStringLiteral("You have passed the captcha check")));
    EXPECT_EQ(client->GetChatCaptchaState(), CAPTCHA_NONE);

    // A verdict nobody waits for only resets the state.
    ASSERT_TRUE(peer.Send(EXT, OP_CHATCAPTCHARES, QByteArray(1, '\1')));
    Barrier(peer);
    EXPECT_TRUE(log.Contains(QStringLiteral("Received captcha result from client, but don't accepting it")));
    EXPECT_FALSE(log.Contains(QStringLiteral("Your response to the captcha was wrong")));
}

TEST_F(ChatMessageTest, CaptchaPicturesOfTheWrongSizeAreRefused)
{
    auto bitmap = [](int width, int height)
    {
        QImage image(width, height, QImage::Format_Mono);
        image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
        image.fill(0);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "BMP");
        return bytes;
    };
    // A header that claims a picture far too large for the few bytes that follow.
    QByteArray huge = bitmap(20, 20);
    // In a bitmap the width and height are two 32-bit fields from byte 18 on, behind the 14-byte
    // file header and the 4-byte size of the info header. Replacing these 8 bytes claims 30000 x
    // 30000 pixels and leaves the rest as it was.
    huge.replace(18, 8, CFixtureBytes().U32(30000).U32(30000).data);
    struct SCase
    {
        const char* name;
        QByteArray picture;
        const char* logged;
    };
    // Rows with nullptr must be accepted. The zero bytes appended to small pictures lift the file
    // over the lower size limit, so that the pixel size decides: 11 x 11 takes 62 bytes of headers
    // and palette plus 11 rows of 4, which is 106, and 186 with the padding. The heights accepted
    // run from 11 to 49, and a width of 149 still passes where 150 does not.
    const SCase cases[] = {
        {"Largest", bitmap(149, 49), nullptr},
        {"Smallest", bitmap(11, 11) + QByteArray(80, '\0'), nullptr},
        {"FileOf4096Bytes", bitmap(86, 32) + QByteArray(4096 - bitmap(86, 32).size(), '\0'), "size sanitize check"},
        {"FileOf128Bytes", bitmap(11, 11).left(128), "size sanitize check"},
        {"FiftyHigh", bitmap(86, 50), "invalid pixel size"},
        {"TenHigh", bitmap(86, 10) + QByteArray(100, '\0'), "invalid pixel size"},
        {"WiderThan149", bitmap(150, 20), "invalid pixel size"},
        {"HugeClaim", huge, "invalid pixel size"},
        {"NotABitmap", QByteArray(500, 'x'), "invalid pixel size"},
    };
    Settings(true, true);
    uint16_t port = 5900;
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        log.Clear();
        CRawPeer& peer = Greeted(++port);
        CUpDownClient* client = Ours(port);
        ASSERT_NE(client, nullptr);
        static_cast<CHeadlessChatSessions&>(ChatSessions()).OpenSession(*client);
        // Sets the state that writing to the peer would bring about, so that the picture itself is
        // examined and not refused as unwanted.
        client->SetChatCaptchaState(CAPTCHA_ACCEPTING);
        ASSERT_TRUE(peer.Send(EXT, OP_CHATCAPTCHAREQ, QByteArray(1, '\0') + c.picture));
        Barrier(peer);
        if (c.logged)
        {
            EXPECT_TRUE(log.Contains(QString::fromLatin1(c.logged))) << log.lines.join('\n').toStdString();
            // A refused picture leaves the state alone, so the client still waits for a captcha;
            // only an accepted one moves it on.
            EXPECT_EQ(client->GetChatCaptchaState(), CAPTCHA_ACCEPTING);
        }
        else
            EXPECT_EQ(client->GetChatCaptchaState(), CAPTCHA_RECEIVED) << log.lines.join('\n').toStdString();
        ChatSessions().CloseSessionOf(*client);
    }
}
