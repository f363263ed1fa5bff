/*
 * Runs the IRC client against servers on the loopback interface and checks what reaches the wire
 * and what the window is told. The base fixture points the settings at a scripted server and
 * replaces the window by a recorder; further fixtures add a friend list, then a download queue and
 * a server catalogue, or a proxy in between. The waits also run the client's events, so the tests
 * write lines, wait for a visible effect and then compare. Often a plain message is sent last as a
 * mark: once it shows, the lines before it have been handled. A second server reads on demand, to
 * make the client's sends pile up.
 */
#include "LogCapture.h"
#include "TestFiles.h"
#include "TestWait.h"
#include "app/OvrixApp.h"
#include "core/crypto/HashCoding.h"
#include "core/fs/UserFolders.h"
#include "core/text/ErrorText.h"
#include "peers/friends/FriendRegistry.h"
#include "files/partfile/DownloadServices.h"
#include "files/partfile/PartFile.h"
#include "files/queue/DownloadQueue.h"
#include "servers/catalog/ServerCatalog.h"
#include "TestServices.h"
#include "core/settings/PreferenceStore.h"
#include "platform/Clock.h"
#include "services/irc/IrcMain.h"
#include "services/irc/IrcSocket.h"
#include "services/irc/IrcTestKit.h"
#include "services/irc/IrcWindowLink.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// Keeps what the client reports, as the window would show it.
class CRecordedWindow final : public CIrcWindowLink
{
public:
    void AddStatusLine(const QString& text, bool, int code) override
    {
        // Codes from 400 up are error replies and keep their number in front, as in "433:other
        // :Nickname is already in use"; for lower codes the text stands alone.
        status.append(code >= 400 ? QStringLiteral("%1:%2").arg(code).arg(text) : text);
    }
    void SetConnectedState(bool on) override { states.append(on); }
    void AddChannelMessage(const QString& target, const QString& nick, const QString& text) override
    {
        // Joined with bars, so that one comparison checks all the fields. A private message from
        // nick reads "nick|nick|hello", one in a channel "#x|nick|hi all".
        messages.append(target + QLatin1Char('|') + nick + QLatin1Char('|') + text);
    }
    void AddChannelInfo(const QString& channel, const QString& text) override
    {
        infos.append(channel + QLatin1Char('|') + text);
    }
    void AddNoticeLine(const QString& target, const QString& source, const QString& text) override
    {
        notices.append(target + QLatin1Char('|') + source + QLatin1Char('|') + text);
    }
    // The two strings pair up by position: with "ov" and "@+", o goes with @ and v with +.
    void SetNickPrefixes(const QString& l, const QString& s) override { letters = l, symbols = s; }
    void SetChannelModes(const QString& a, const QString& b, const QString& c, const QString& d) override
    {
        modes = {a, b, c, d};
    }
    // Only the path is kept, so the sound files needn't exist.
    void PlaySoundFile(const QString& path) override { sounds.append(path); }

    QStringList status, messages, infos, notices, sounds, modes;
    // One entry per report: {true} is a login that holds, {true, false} a connection lost later,
    // {false} one that never came about.
    QList<bool> states;
    QString letters, symbols;
};

// Declared ahead because the fixture names it in a method, while the class itself comes further
// down.
class CStallingServer;

class IrcMain : public testing::Test
{
protected:
    IrcMain()
    {
        // The temporary home has to be in place before the settings are loaded, and the values set
        // below must come after the load, or it could replace them.
        UseHomeFolder(home.path());
        theOvrixApp.LoadSettings();
        CPreferenceStore::SetValue(EPref::DefaultIRCServerNew, server.GetAddress());
        CPreferenceStore::SetValue(EPref::IRCNick, QStringLiteral("tester"));
        // With the help channel and the list switched off, the welcome adds no lines of its own;
        // the login test switches both on again.
        CPreferenceStore::SetValue(EPref::IRCHelpChannel, 0);
        CPreferenceStore::SetValue(EPref::IRCListOnConnect, 0);
        irc.SetIRCWnd(&window);
    }
    // Undoes a frozen clock even when a test ends early; otherwise the tests after it would run on
    // standing time.
    ~IrcMain() override { CClock::Release(); }

    // Connects and waits for the login lines.
    void LogIn()
    {
        irc.Connect();
        ASSERT_TRUE(server.WaitForClient());
        // The two lines are USER and NICK, so tests count what follows from index 2.
        ASSERT_TRUE(server.WaitForLines(2));
    }

    // Connects to the stalling server, takes the login lines and leaves our side a small send buffer, so that little
    // of what is sent once the server stops reading stays in the kernel.
    void LogInToAServerAboutToStopReading(CStallingServer& stalling);

    QTemporaryDir home;
    CLogCapture log;
    CScriptedIrcServer server;
    CRecordedWindow window;
    // Declared last and so destroyed first, while the window it points to and the server it is
    // connected to still exist.
    CIrcMain irc;
};

TEST_F(IrcMain, LoginIsTheUserLineThenTheNickAndTheWelcomeSendsListAndPerform)
{
    CPreferenceStore::SetValue(EPref::IRCListOnConnect, 1);
    CPreferenceStore::SetValue(EPref::IRCUseFilter, 1);
    CPreferenceStore::SetValue(EPref::IRCFilterName, QStringLiteral("#t*"));
    CPreferenceStore::SetValue(EPref::IRCUsePerform, 1);
    // The text is cut at the bars, blanks around a piece and its leading slash go, and "msg
    // nickserv" is shortened to "ns". The four pieces here give three lines, as the blank one
    // between the double bars sends nothing.
    CPreferenceStore::SetValue(EPref::IRCPerformString,
                               QStringLiteral(" /msg nickserv identify x || MSG x |/join #a "));
    CPreferenceStore::SetValue(EPref::IRCHelpChannel, 1);
    LogIn();
    const QString hash = HashToHexString(CPreferenceStore::GetUserHash().data());
    // The user name is the language number directly followed by the user hash, with nothing
    // between them.
    EXPECT_EQ(QString::fromLatin1(server.lines[0]),
              QStringLiteral("USER %1%2 8 * :").arg(CPreferenceStore::GetInt(EPref::Language)).arg(hash) +
                  CIrcMain::MakeVersionText());
    EXPECT_TRUE(server.lines[0].endsWith("(TQIRCv00.69)"));
    EXPECT_TRUE(server.lines[0].contains(":Ovrix"));
    EXPECT_EQ(server.lines[1], "NICK tester");
    EXPECT_EQ(window.states, QList<bool>{true});

    server.WriteLine(":irc.test 001 tester :Welcome");
    // Two login lines, one LIST, three from the perform text and one join of the help channel make
    // seven; the comparison below fixes their order too.
    ASSERT_TRUE(server.WaitForLines(7));
    EXPECT_EQ(server.lines.mid(2, 5),
              (QList<QByteArray>{"LIST #t*", "ns identify x", "MSG x", "join #a", "join #ovrix-english"}));

    server.WriteLine("PING :12345");
    ASSERT_TRUE(server.WaitForLine("PONG 12345"));
    EXPECT_TRUE(window.status.contains(QStringLiteral("PING?/PONG")));
}

TEST_F(IrcMain, NickSettingsBecomeTheLoginNick)
{
    const QString hash = HashToHexString(CPreferenceStore::GetUserHash().data());
    // The generated nick is cut at 25 characters: "OvrixIRC", a four-digit language and the dash
    // take 13, which leaves 12 of the hash.
    const QString generated =
        QStringLiteral("OvrixIRC%1-%2").arg(CPreferenceStore::GetInt(EPref::Language)).arg(hash).left(25);
    const struct
    {
        const char* setting;
        QString nick;
    } cases[] = {
        {"OVRIX", generated},
        {"ovrix", generated},
        {"abcdefghijklmnopqrstuvwxyz0123", QStringLiteral("abcdefghijklmnopqrstuvwxy")},
        {"tester", QStringLiteral("tester")},
    };
    // The program's own name, in capitals or not, asks for the generated nick; another setting is
    // kept but cut to 25 characters, so the 30 characters of the third case end at y.
    for (const auto& c : cases)
        EXPECT_EQ(CIrcMain::MakeNick(QString::fromLatin1(c.setting)), c.nick) << c.setting;
}

TEST_F(IrcMain, LinesAreCutAtLineFeedsAcrossChunksAndShortLinesIgnored)
{
    LogIn();
    server.Write("PING :a");
    // The first two bytes finish the PING begun in the write before, then comes a PING without an
    // argument, and last the beginning of a message whose line feed is still to come.
    server.Write("bc\r\nPING\r\n:nick!u@h PRIVMSG tester :hel");
    ASSERT_TRUE(server.WaitForLine("PONG abc"));
    // That something does not happen can't be waited for, so the client gets a while in which it
    // could wrongly show the half message.
    RunEventsFor(100);
    EXPECT_TRUE(window.messages.isEmpty());
    // A bare line feed ends a line as well as a carriage return with line feed does.
    server.Write("lo\n");
    ASSERT_TRUE(WaitUntil([&] { return !window.messages.isEmpty(); }));
    // A private message is filed under its sender, not under our own nick.
    EXPECT_EQ(window.messages, QStringList{QStringLiteral("nick|nick|hello")});
    server.WriteLine(":nick!u@h PRIVMSG #x :hi all");
    ASSERT_TRUE(WaitUntil([&] { return window.messages.size() == 2; }));
    EXPECT_EQ(window.messages[1], QStringLiteral("#x|nick|hi all"));
}

TEST_F(IrcMain, CtcpRequestsWithinASecondOfTheLastGetNoAnswer)
{
    // With the clock standing still, the time between two requests is exactly what Advance adds,
    // however slow the machine is.
    CClock::Freeze(1000000, 1700000000);
    LogIn();
    auto request = [&](const char* word, uint64_t advance)
    {
        CClock::Advance(advance);
        server.WriteLine(QByteArray(":a!u@h PRIVMSG tester :\x01") + word + "\x01");
        server.WriteLine(":a!u@h PRIVMSG tester :mark");
        // Counted before the wait lets the client handle its events, so that the mark just written
        // is what raises the number.
        const qsizetype before = window.messages.size();
        EXPECT_TRUE(WaitUntil([&] { return window.messages.size() > before; }));
    };
    // The second argument is the time since the request before, so the four come at 0, 400, 1300
    // and 2300 ms. The first is answered and the second is not; of the two PINGs one gets its
    // answer.
    request("VERSION", 0);
    request("VERSION", 400);
    request("PING 42\x01\x02", 900);
    request("PING 42 x", 1000);
    // Whatever the client answered is on the wire before this.
    irc.SendString(QStringLiteral("MARK"));
    ASSERT_TRUE(server.WaitForLine("MARK"));
    QList<QByteArray> answers;
    for (const QByteArray& line : server.lines)
        if (line.startsWith("NOTICE"))
            answers.append(line);
    ASSERT_EQ(answers.size(), 2) << server.lines.join("\n").toStdString();
    EXPECT_EQ(answers[0], "NOTICE a :\x01VERSION " + CIrcMain::MakeVersionText().toLatin1() + "\x01");
    EXPECT_EQ(answers[1], "NOTICE a :\x01PING 42\x01");
}

TEST_F(IrcMain, RepliesOf005SetThePrefixesAndChannelModesAnd433EmptiesTheNick)
{
    LogIn();
    server.WriteLine(":irc.test 005 tester PREFIX=(ov)@+ CHANMODES=b,k,l,imnpst :are supported");
    // This prefix list has no closing bracket and must leave the letters and symbols of the reply
    // before it unchanged.
    server.WriteLine(":irc.test 005 tester PREFIX=(qaohv :uneven");
    server.WriteLine(":irc.test 433 tester other :Nickname is already in use");
    ASSERT_TRUE(WaitUntil([&] { return window.status.size() >= 4; }));
    EXPECT_EQ(window.letters, QStringLiteral("ov"));
    EXPECT_EQ(window.symbols, QStringLiteral("@+"));
    EXPECT_EQ(window.modes, (QStringList{"b", "k", "l", "imnpst"}));
    EXPECT_EQ(window.status.last(), QStringLiteral("433:other :Nickname is already in use"));
    // The refused nick is removed from the stored settings too, not merely reported.
    EXPECT_TRUE(CPreferenceStore::GetText(EPref::IRCNick).isEmpty());
}

TEST_F(IrcMain, LinesHoldingLineBreaksAreRefusedAndNothingReachesTheServer)
{
    LogIn();
    // Sent as it stands, this text would reach the server as two lines, the second being a QUIT
    // command.
    irc.SendString(QStringLiteral("PRIVMSG x :a\r\nQUIT"));
    irc.SendString(QStringLiteral("PRIVMSG x :b\nJOIN #y"));
    irc.SendString(QStringLiteral("PRIVMSG x :ok"));
    ASSERT_TRUE(server.WaitForLine("PRIVMSG x :ok"));
    // USER, NICK and the last message. Lines arrive in the order they were sent, so neither
    // refused text can still be on its way.
    EXPECT_EQ(server.lines.size(), 3);
    EXPECT_TRUE(log.Contains(QStringLiteral("not sent")));
}

// A loopback server that reads only when the test says so, with a small receive window: once the kernel buffers
// are full the client's sends are refused and must wait in the client.
class CStallingServer final
{
public:
    CStallingServer()
    {
        // Neither this socket nor the accepted one may block, because the same thread also has to
        // run the client's events.
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        // Set before listen, so that the accepted connection inherits the small buffer and offers
        // a small window from the start.
        const int size = 4096;
        ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // Port 0 lets the kernel choose a free port, and getsockname then tells which one. If a
        // call fails, port stays 0 and WaitForClient returns false at once.
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(listener, 1) == 0 &&
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
    }
    ~CStallingServer()
    {
        if (client >= 0)
            ::close(client);
        ::close(listener);
    }
    // The object owns its descriptors; a copy would close them a second time.
    CStallingServer(const CStallingServer&) = delete;
    CStallingServer& operator=(const CStallingServer&) = delete;

    QString GetAddress() const { return QStringLiteral("127.0.0.1:%1").arg(port); }
    bool WaitForClient()
    {
        return port != 0 && WaitUntil(
                                [this]
                                {
                                    // The condition is tried again and again, so a connection
                                    // already accepted must be kept and not accepted anew.
                                    if (client < 0)
                                        client = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
                                    return client >= 0;
                                });
    }
    // The client's end of the connection is a socket of this very process: its send buffer is held small, so that
    // the kernel takes little of what the client sends while nothing is read.
    bool HoldClientSendBuffer(int bytes) const
    {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        // The peer address of the accepted socket is the local address of the client's socket,
        // which is what the search below compares with.
        if (::getpeername(client, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
            return false;
        // Goes through the open descriptors of this process. Files and pipes drop out because
        // getsockname fails on them, sockets of other families by the length and family checks. If
        // nothing matches, the result is false.
        for (const QString& entry :
             QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System))
        {
            const int fd = entry.toInt();
            sockaddr_in local{};
            // getsockname overwrites the length, so it is set again for each descriptor.
            length = sizeof local;
            if (fd != client && ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
                length == sizeof local && local.sin_family == AF_INET && local.sin_port == peer.sin_port &&
                local.sin_addr.s_addr == peer.sin_addr.s_addr)
                return ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0;
        }
        return false;
    }
    // Reads on, running the client's events meanwhile, until the client has closed the connection.
    bool ReadUntilClosed()
    {
        // 0 is an orderly close. Otherwise recv returned -1 and errno tells whether there is just
        // nothing to read now or the connection has failed, which counts as closed too. errno
        // means nothing after a 0, hence the order.
        return ReadUntil([](ssize_t got) { return got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK); });
    }
    // Reads on, running the client's events meanwhile, until that many lines came.
    bool ReadLines(qsizetype count)
    {
        // Counts over everything received since the connection began, so the two login lines have
        // to be part of the number.
        return ReadUntil([&](ssize_t) { return received.count("\r\n") >= count; });
    }
    // Reads what there is, running the client's events meanwhile, until `enough` holds, given the last read's result.
    template <class Enough>
    bool ReadUntil(const Enough& enough)
    {
        return WaitUntil(
            [&]
            {
                char buffer[65536];
                ssize_t got;
                // Empties the socket in one go and leaves with 0 or -1, which is what the
                // condition is given. The bytes are added to those of earlier calls, so a line may
                // arrive in pieces.
                while ((got = ::recv(client, buffer, sizeof buffer, 0)) > 0)
                    received.append(buffer, got);
                return enough(got);
            },
            120000);
    }
    void WriteLine(const QByteArray& line) { ::send(client, (line + "\r\n").constData(), line.size() + 2, 0); }
    QList<QByteArray> Lines() const
    {
        QList<QByteArray> lines = received.split('\n');
        // What follows the last line feed is an unfinished line or nothing, and is dropped; the
        // chop then removes the carriage return. "a\r\nb\r\nc" gives a and b.
        lines.removeLast();
        for (QByteArray& line : lines)
            line.chop(1);
        return lines;
    }

private:
    int listener = -1;
    int client = -1;
    uint16_t port = 0;
    QByteArray received;
};

void IrcMain::LogInToAServerAboutToStopReading(CStallingServer& stalling)
{
    // Replaces the address of the scripted server that the fixture has set, so it must come before
    // Connect.
    CPreferenceStore::SetValue(EPref::DefaultIRCServerNew, stalling.GetAddress());
    irc.Connect();
    ASSERT_TRUE(stalling.WaitForClient());
    // The login lines are read before the send buffer shrinks; after this nothing is read until
    // the test asks for it.
    ASSERT_TRUE(stalling.ReadLines(2));
    ASSERT_TRUE(stalling.HoldClientSendBuffer(4096));
}

QByteArray NumberedLine(qsizetype i)
{
    return "PRIVMSG #t :" + QByteArray::number(i) + " " + QByteArray(100, 'x');
}

// Lines that reached the server are the ones sent, in their order, from the first on.
void ExpectLinesInOrder(const QList<QByteArray>& lines, qsizetype first, qsizetype count)
{
    // Counts all the wrong lines but prints the first three, so one lost line doesn't flood the
    // output with everything after it. The caller must make sure that first + count lines exist.
    qsizetype wrong = 0;
    for (qsizetype i = 0; i < count; ++i)
        if (lines[first + i] != NumberedLine(i) && wrong++ < 3)
            ADD_FAILURE() << "line " << i << ": " << lines[first + i].left(40).toStdString();
    EXPECT_EQ(wrong, 0);
}

TEST_F(IrcMain, LinesTheSocketRefusesWaitInOrderUntilTheServerReadsAgain)
{
    CStallingServer stalling;
    LogInToAServerAboutToStopReading(stalling);
    // A failed assertion in the helper leaves the helper alone, so the test has to stop by itself.
    if (HasFatalFailure())
        return;

    // The server stops reading; far more than the kernel holds is sent at once, less than the client keeps.
    const qsizetype count = (CIrcSocket::MAX_PENDING_BYTES / 2) / (NumberedLine(0).size() + 2);
    for (qsizetype i = 0; i < count; ++i)
        irc.SendString(QString::fromLatin1(NumberedLine(i)));
    // While the server still reads nothing, the client answers a PING of it: the answer queues behind the rest.
    stalling.WriteLine("PING :tail");
    // Once this status line shows, the answer has been given to the socket behind the waiting
    // lines, although none of them has been read yet.
    ASSERT_TRUE(WaitUntil([&] { return window.status.contains(QStringLiteral("PING?/PONG")); }));
    EXPECT_EQ(window.states, QList<bool>{true});

    ASSERT_TRUE(stalling.ReadLines(2 + count + 1));
    const QList<QByteArray> lines = stalling.Lines();
    // The two login lines, the numbered ones and the PONG; a surplus line fails here as well as a
    // missing one.
    ASSERT_EQ(lines.size(), 2 + count + 1);
    ExpectLinesInOrder(lines, 2, count);
    EXPECT_EQ(lines.last(), "PONG tail");
}

// A server that never reads again: past what the client keeps for it the connection fails as a lost one does,
// with its log line; the lines that reached the server are whole and in order up to there, none left out.
TEST_F(IrcMain, AServerThatStopsReadingIsDisconnectedOnceTheUnsentLinesPassTheirBound)
{
    CStallingServer stalling;
    LogInToAServerAboutToStopReading(stalling);
    if (HasFatalFailure())
        return;

    // Twice the bound, so that the loop ends even if the client never disconnects.
    const qsizetype limit = 2 * CIrcSocket::MAX_PENDING_BYTES / (NumberedLine(0).size() + 2);
    qsizetype sent = 0;
    qsizetype sentBytes = 0;
    // The loop itself runs no events, so the report of the lost connection has to come out of
    // SendString.
    while (window.states.size() == 1 && sent < limit)
    {
        // Added before the send, because the next line raises the number that NumberedLine is
        // given.
        sentBytes += NumberedLine(sent).size() + 2;
        irc.SendString(QString::fromLatin1(NumberedLine(sent++)));
    }
    ASSERT_EQ(window.states, (QList<bool>{true, false})) << sent << " lines sent";
    EXPECT_TRUE(log.Contains(QStringLiteral("IRC socket: Failed to send - the server has not read")))
        << log.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_GT(sentBytes, CIrcSocket::MAX_PENDING_BYTES);
    EXPECT_FALSE(irc.IsConnecting());

    // What the kernel had taken before the close can still be read, so everything is collected
    // before the lines are judged.
    ASSERT_TRUE(stalling.ReadUntilClosed());
    const QList<QByteArray> lines = stalling.Lines();
    // Without the two login lines. Should fewer have come, the number is negative and the check
    // below stops before the list is indexed.
    const qsizetype delivered = lines.size() - 2;
    ASSERT_GE(delivered, 0);
    // Some lines were still waiting in the client when it gave up, and those are not delivered.
    EXPECT_LT(delivered, sent);
    ExpectLinesInOrder(lines, 2, delivered);
}

TEST_F(IrcMain, AServerThatNeverEndsItsLineIsDisconnected)
{
    LogIn();
    // More than a line may hold and no line feed, so the client can neither handle the text nor go
    // on collecting it.
    server.Write(QByteArray(CIrcMain::MAX_LINE_BYTES + 100, 'x'));
    ASSERT_TRUE(WaitUntil([&] { return window.states.size() == 2; }));
    EXPECT_EQ(window.states.last(), false);
    EXPECT_TRUE(WaitUntil([&] { return !server.IsClientConnected(); }));
    EXPECT_TRUE(log.Contains(QStringLiteral("longer than")));
}

TEST_F(IrcMain, ClosedByTheServerEndsDisconnectedAndTheSocketGoesAfterItsNotification)
{
    LogIn();
    server.WriteLine(":irc.test 001 tester :Welcome");
    server.WriteLine("ERROR :Closing link");
    ASSERT_TRUE(WaitUntil([&] { return window.status.contains(QStringLiteral("ERROR :Closing link")); }));
    server.Close();
    ASSERT_TRUE(WaitUntil([&] { return window.states.size() == 2; }));
    EXPECT_FALSE(irc.IsConnecting());
    // Gives work that was put off to the event loop, such as deleting the socket, time to run
    // while the fixture still lives.
    RunEventsFor(50);
}

TEST_F(IrcMain, SoundRequestsPlayOnlyWavAndMp3FilesOfTheSoundFolder)
{
    CPreferenceStore::SetValue(EPref::IRCSoundEvents, 1);
    LogIn();
    // The backslashes are dropped and the name is put in lower case, which leaves "....evil.wav",
    // a plain file name inside the sound folder.
    server.WriteLine(":a!u@h PRIVMSG #t :\x01SOUND ..\\..\\Evil.WAV boom\x01");
    server.WriteLine(":a!u@h PRIVMSG #t :\x01SOUND /etc/passwd\x01");
    server.WriteLine(":a!u@h PRIVMSG #t :\x01SOUND ding.mp3\x01");
    server.WriteLine(":a!u@h PRIVMSG #t :end");
    ASSERT_TRUE(WaitUntil([&] { return !window.messages.isEmpty(); }));
    const QString folder = CPreferenceStore::GetFolderPath(OV_EXECUTABLEDIR, false);
    // Two sounds from three requests: /etc/passwd has neither of the two endings. The check stops
    // the test because the lines below index the list.
    ASSERT_EQ(window.sounds.size(), 2);
    EXPECT_TRUE(window.sounds[0].endsWith(QStringLiteral("Sounds/IRC/....evil.wav")));
    EXPECT_TRUE(window.sounds[1].endsWith(QStringLiteral("Sounds/IRC/ding.mp3")));
    for (const QString& path : window.sounds)
        EXPECT_TRUE(path.startsWith(QDir(folder).filePath(QStringLiteral("Sounds/IRC/")))) << path.toStdString();
    // The text after the file name is shown as an action, and [SOUND] takes its place when there
    // is none. The refused request shows nothing.
    EXPECT_EQ(window.infos, (QStringList{"#t|* a boom", "#t|* a [SOUND]"}));
}

TEST(IrcSocket, ServerSettingsSplitIntoHostAndPort)
{
    const struct
    {
        const char* setting;
        const char* host;
        uint16_t port;
    } cases[] = {
        {"irc.example.org", "irc.example.org", 6667},
        {"irc.example.org:0", "irc.example.org", 6667},
        {"irc.example.org:abc", "irc.example.org", 6667},
        {"irc.example.org:7000", "irc.example.org", 7000},
        {"h:99999", "h", 6667},
    };
    // A port that is missing, 0, no number or above 65535, like 99999, gives 6667, and the host is
    // kept in all these cases.
    for (const auto& c : cases)
    {
        const auto [host, port] = CIrcSocket::SplitServer(QString::fromLatin1(c.setting));
        EXPECT_EQ(host, QString::fromLatin1(c.host)) << c.setting;
        EXPECT_EQ(port, c.port) << c.setting;
    }
}

TEST(IrcSocket, ProxyReportsReadAsTheUserSeesThem)
{
    // The first argument picks the wording and the source of the detail: the error number, the
    // given text, or neither, as in the last case, where both are passed and left out.
    EXPECT_EQ(CIrcSocket::ProxyReportText(2, 10061, nullptr),
              QStringLiteral("Proxy request failed - ") + GetSystemErrorMessage(10061, true));
    EXPECT_EQ(CIrcSocket::ProxyReportText(1, 0, "refused"), QStringLiteral("Proxy connection failed - refused"));
    EXPECT_EQ(CIrcSocket::ProxyReportText(5, 10061, "x"), QStringLiteral("Proxy authentication failed"));
}
} // namespace

namespace
{
class IrcFriendExchange : public IrcMain
{
protected:
    IrcFriendExchange() { friends = &services.Make(&CServiceRegistry::friendlist, home.path()); }

    CTestServices services;
    // Points to the object that services has made; nothing is deleted through it.
    CFriendRegistry* friends = nullptr;
};

TEST_F(IrcFriendExchange, RequestIsAnsweredWithOurHashAndNoServerFields)
{
    LogIn();
    server.WriteLine(":bob!u@h PRIVMSG tester :\x01RQSFRIEND|7|\x01");
    ASSERT_TRUE(WaitUntil([&] { return server.lines.size() == 3; }));
    const QByteArray hash = HashToHexString(CPreferenceStore::GetUserHash().data()).toLatin1();
    const QByteArray port = QByteArray::number(CPreferenceStore::GetInt(EPref::Port));
    // The 7 of the request comes back as the second field, so that the asker can match the answer.
    // The ID is sent as 0 when we are firewalled, and the server field is filled with zeros.
    EXPECT_EQ(server.lines[2], "PRIVMSG bob :\x01REPFRIEND " + CIrcMain::MakeVersionText().toLatin1() + "|7|" +
                                   QByteArray::number(theApp.IsFirewalled() ? 0 : theApp.GetID()) + ":" + port +
                                   "|0.0.0.0:0|" + hash + "|\x01");
    EXPECT_EQ(window.notices, QStringList{QStringLiteral("|*OvrixProto*|bob added you as friend!")});
}

TEST_F(IrcFriendExchange, OnlyAnAnswerWithTheCurrentVerifyValueAddsTheFriendOnce)
{
    LogIn();
    const QByteArray hash = "0123456789ABCDEF0123456789ABCDEF";
    auto reply = [&](uint32_t verify, const QByteArray& hashText)
    {
        // The verify value and the hash are the two fields that vary; the rest is the same in all
        // the replies.
        server.WriteLine(":bob!u@h PRIVMSG tester :\x01REPFRIEND Ovrix(TQIRCv00.69)|" + QByteArray::number(verify) +
                         "|16909060:4662|0.0.0.0:0|" + hashText + "|\x01");
        server.WriteLine(":bob!u@h PRIVMSG tester :mark");
        const qsizetype before = window.messages.size();
        ASSERT_TRUE(WaitUntil([&] { return window.messages.size() > before; }));
    };
    const uint32_t first = irc.GetVerify();
    reply(first + 1, hash);
    EXPECT_TRUE(friends->GetFriends().empty());

    // The verify value is right but the hash is one digit short. The reply is reported as invalid
    // and still uses up the value, as the changed GetVerify shows.
    reply(first, hash.left(31));
    EXPECT_TRUE(window.status.contains(QStringLiteral("TQIRC Error: Received Invalid friend reply")));
    EXPECT_TRUE(friends->GetFriends().empty());
    EXPECT_NE(irc.GetVerify(), first);
    // A complete reply with the used value comes too late, so a value can't serve for a second
    // try.
    reply(first, hash);
    EXPECT_TRUE(friends->GetFriends().empty());

    reply(irc.GetVerify(), hash);
    ASSERT_EQ(friends->GetFriends().size(), 1u);
    EXPECT_TRUE(friends->HasFriendHashText(QString::fromLatin1(hash)));
    EXPECT_TRUE(server.IsClientConnected());
}

TEST_F(IrcFriendExchange, LinksFromStrangersOrFromAFriendsHashUnderAnotherNickAreRefused)
{
    uint8_t hash[16];
    ASSERT_TRUE(DecodeHashFromHex(QStringLiteral("0123456789ABCDEF0123456789ABCDEF"), hash));
    friends->AddFriend(hash, 0, 4662, QStringLiteral("bob"), true);
    LogIn();
    const QByteArray link = "ed2k://|file|a.txt|10|0123456789ABCDEF0123456789ABCDEF|/";
    // The hash belongs to the friend bob, but the sender's nick is eve, so knowing a friend's hash
    // is not enough. The next line tries a hash that no friend has.
    server.WriteLine(":eve!u@h PRIVMSG tester :\x01SENDLINK|0123456789ABCDEF0123456789ABCDEF|" + link + "\x01");
    server.WriteLine(":eve!u@h PRIVMSG tester :\x01SENDLINK|FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF|" + link + "\x01");
    server.WriteLine(":bob!u@h PRIVMSG tester :\x01SENDLINK|0123456789ABCDEF0123456789ABCDEF|\x01");
    server.WriteLine(":bob!u@h PRIVMSG tester :mark");
    ASSERT_TRUE(WaitUntil([&] { return !window.messages.isEmpty(); }));
    // Two notices for three requests: the one from bob passes as a friend's but carries no link,
    // and is not answered with the refusal.
    ASSERT_EQ(window.notices.size(), 2);
    for (const QString& notice : window.notices)
        EXPECT_TRUE(notice.endsWith(QStringLiteral("add him as a friend or change your IRC Preferences.")));
}
} // namespace

namespace
{
struct SProxyCase
{
    // Becomes the end of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    CTestProxy::EKind kind;
    // The value stored as ProxyType; the cases use 1 for SOCKS4, 3 for SOCKS5 and 4 for HTTP
    // CONNECT.
    int type;
    bool withLogin;
};

class IrcThroughProxy : public IrcMain, public testing::WithParamInterface<SProxyCase>
{
};

// The same login through each kind of proxy: the server sees exactly the user line and the nick.
TEST_P(IrcThroughProxy, LoginPassesThroughTheProxy)
{
    const SProxyCase& c = GetParam();
    const QByteArray password = "irc-proxy-pw";
    // Declared before the proxy, so that the account is removed after the proxy that checks logins
    // against it has gone.
    std::unique_ptr<CTestSystemUser> account;
    QByteArray user;
    if (c.withLogin && c.kind == CTestProxy::EKind::DanteLogin)
    {
        account = std::make_unique<CTestSystemUser>(password);
        if (!account->IsReady())
            GTEST_SKIP() << "needs root to create a throwaway account";
        user = account->GetName();
    }
    else if (c.withLogin)
        user = "ircuser";
    // Dante checks a login against the accounts of the system, so it is given none here; Tinyproxy
    // gets the name and password directly.
    CTestProxy proxy(c.kind, c.kind == CTestProxy::EKind::DanteLogin ? QByteArray() : user,
                     c.kind == CTestProxy::EKind::DanteLogin ? QByteArray() : password);
    ASSERT_TRUE(proxy.IsReady());
    CPreferenceStore::SetValue(EPref::ProxyEnableProxy, 1);
    CPreferenceStore::SetValue(EPref::ProxyType, c.type);
    CPreferenceStore::SetValue(EPref::ProxyName, QStringLiteral("127.0.0.1"));
    CPreferenceStore::SetValue(EPref::ProxyPort, proxy.GetPort());
    CPreferenceStore::SetValue(EPref::ProxyEnablePassword, c.withLogin ? 1 : 0);
    CPreferenceStore::SetValue(EPref::ProxyUser, QString::fromLatin1(user));
    CPreferenceStore::SetValue(EPref::ProxyPassword, QString::fromLatin1(password));
    LogIn();
    // The first line begins with USER, so nothing of the talk with the proxy has leaked through to
    // the server.
    EXPECT_TRUE(server.lines[0].startsWith("USER "));
    EXPECT_EQ(server.lines[1], "NICK tester");
    EXPECT_EQ(window.states, QList<bool>{true});
}

const SProxyCase proxyCases[] = {
    {"Socks4", CTestProxy::EKind::DanteOpen, 1, false},
    {"Socks5", CTestProxy::EKind::DanteOpen, 3, false},
    {"Socks5Login", CTestProxy::EKind::DanteLogin, 3, true},
    {"HttpConnect", CTestProxy::EKind::Tinyproxy, 4, false},
    {"HttpConnectLogin", CTestProxy::EKind::Tinyproxy, 4, true},
};
INSTANTIATE_TEST_SUITE_P(Proxies, IrcThroughProxy, testing::ValuesIn(proxyCases),
                         [](const testing::TestParamInfo<SProxyCase>& proxyCase)
                         { return std::string(proxyCase.param.name); });

TEST_F(IrcMain, ARefusedProxyIsLoggedAndEndsDisconnected)
{
    CPreferenceStore::SetValue(EPref::ProxyEnableProxy, 1);
    CPreferenceStore::SetValue(EPref::ProxyType, 3);
    CPreferenceStore::SetValue(EPref::ProxyName, QStringLiteral("127.0.0.1"));
    // A port meant to have no listener, so the connection to the proxy itself is refused.
    CPreferenceStore::SetValue(EPref::ProxyPort, CTestProxy::FreePort());
    irc.Connect();
    ASSERT_TRUE(WaitUntil([&] { return !window.states.isEmpty(); }));
    // A single false: the client never reported itself connected in between.
    EXPECT_EQ(window.states, QList<bool>{false});
    EXPECT_TRUE(log.Contains(QStringLiteral("IRC socket: Proxy")));
    EXPECT_FALSE(irc.IsConnecting());
}
} // namespace

namespace
{
class IrcLinkExchange : public IrcFriendExchange
{
protected:
    IrcLinkExchange()
    {
        CPreferenceStore::AddCategory(Category_Struct{});
        queue = &services.Make(&CServiceRegistry::downloadqueue);
        // The link handling finds the queue through this shared pointer, not through the fixture.
        DownloadServices().downloadQueue = queue;
        catalog = &services.Make(&CServiceRegistry::serverlist, home.path());
        uint8_t hash[16];
        DecodeHashFromHex(QString::fromLatin1(FRIEND_HASH), hash);
        // The nick and the hash are the ones SendLink uses; both must match, or the links are
        // refused as a stranger's.
        friends->AddFriend(hash, 0, 4662, QStringLiteral("bob"), true);
    }
    // The queue goes away with services right after this, and the shared pointer must not outlive
    // it into the next test.
    ~IrcLinkExchange() override { DownloadServices().downloadQueue = nullptr; }

    // Sends the link as bob and returns once the mark behind it has shown, so the link's effects
    // can be checked at once.
    void SendLink(const QByteArray& link)
    {
        server.WriteLine(QByteArray(":bob!u@h PRIVMSG tester :\x01SENDLINK|") + FRIEND_HASH + "|" + link + "\x01");
        server.WriteLine(":bob!u@h PRIVMSG tester :mark");
        const qsizetype before = window.messages.size();
        ASSERT_TRUE(WaitUntil([&] { return window.messages.size() > before; }));
    }

    static constexpr const char* FRIEND_HASH = "0123456789ABCDEF0123456789ABCDEF";
    CDownloadQueue* queue = nullptr;
    CServerCatalog* catalog = nullptr;
};

TEST_F(IrcLinkExchange, AFriendsLinksBecomeADownloadAndAServerListedOnce)
{
    LogIn();
    SendLink("ed2k://|file|a.txt|10|00112233445566778899AABBCCDDEEFF|/");
    ASSERT_EQ(queue->GetFileCount(), 1u);
    EXPECT_EQ(queue->GetFileByIndex(0)->GetFileName(), QStringLiteral("a.txt"));
    EXPECT_TRUE(window.notices.last().endsWith(QStringLiteral("to be auto started.")));

    SendLink("ed2k://|server|198.18.0.7|4661|/");
    SendLink("ed2k://|server|198.18.0.7|4661|/");
    EXPECT_EQ(catalog->GetServerCount(), 1u);
    // The second, equal link neither adds an entry nor logs one.
    EXPECT_EQ(log.lines.filter(QStringLiteral("Server added")).size(), 1);

    // A list of servers is shown as a link for the user; nothing fetches it.
    SendLink("ed2k://|serverlist|http://127.0.0.1:9/server.met|/");
    EXPECT_EQ(window.notices.last(), QStringLiteral("|*OvrixProto*|http://127.0.0.1:9/server.met"));
    EXPECT_EQ(catalog->GetServerCount(), 1u);
}
} // namespace
