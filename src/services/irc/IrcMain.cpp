/*
 * Runs the client side of an IRC session: received bytes are gathered into lines, each line is
 * parsed, and the outcome goes to the window, the preferences, the friend list, the server list or
 * the download queue. PreParseMessage cuts the lines, ParseMessage catches what a single line
 * throws, and ParseLine hands the larger cases to ParsePrivateMessage and ParseReply. Connect
 * prepares the nick and the user line that SendLogin sends later, so it has to run first. Answers
 * leave through SendString, which does nothing without a socket. The socket pointer is shared
 * state: when it changes, a running parse loop stops.
 */
#include "services/irc/IrcMain.h"

#include "core/crypto/HashCoding.h"
#include "core/fs/UserFolders.h"
#include "core/log/Log.h"
#include "core/net/NetworkHelpers.h"
#include "core/registry/ServiceRegistry.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "core/text/UrlCoding.h"
#include "core/text/Utf8Conversion.h"
#include "files/links/ED2KLink.h"
#include "files/queue/DownloadQueue.h"
#include "peers/friends/Friend.h"
#include "peers/friends/FriendRegistry.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "servers/catalog/Server.h"
#include "servers/catalog/ServerCatalog.h"
#include "servers/connection/ServerConnect.h"
#include "services/irc/IrcSocket.h"
#include "services/irc/IrcWindowLink.h"

#include <QDir>
#include <QObject>
#include <QTimer>

#include <exception>
#include <typeinfo>

namespace
{
constexpr uint32_t STRING_CONNECTING = 220;
constexpr uint32_t STRING_JOINED = 595;
constexpr uint32_t STRING_PARTED = 596;
constexpr uint32_t STRING_KICKED = 597;
constexpr uint32_t STRING_NICK_CHANGED = 600;
constexpr uint32_t STRING_HELP_CHANNEL = 1100;
constexpr uint32_t STRING_COULD_NOT_ADD_LINK = 215;
constexpr uint32_t STRING_SERVER_ADDED = 545;
constexpr uint32_t STRING_ADDED_YOU = 614;
constexpr uint32_t STRING_LINK_STARTED = 621;

const QString CTCP = QStringLiteral("\x01");
const QString PROTOCOL_SOURCE = QStringLiteral("*OvrixProto*");

QString WithoutCtcp(QString text)
{
    return text.remove(QChar(1));
}

// A CTCP argument echoed back carries printable characters only.
QString PrintableOnly(const QString& text)
{
    QString out;
    for (QChar c : text)
        if (c.unicode() >= 0x20 && c.unicode() != 0x7F)
            out += c;
    return out;
}

// Both ends of a pair are included, so a single code is written twice: {323, 323} matches 323
// alone.
bool InCodeList(int code, std::initializer_list<std::pair<int, int>> ranges)
{
    for (const auto& [low, high] : ranges)
        if (code >= low && code <= high)
            return true;
    return false;
}

// Exceptions end here. The rest of the step is skipped, nothing it already did is undone, and the
// caller is not told; a log line appears only in verbose mode.
template <typename Step> void Guarded(const char* operation, Step&& step)
{
    try
    {
        step();
    }
    catch (const std::exception& error)
    {
        if (CPreferenceStore::GetVerbose())
            WriteDebugLogErrorFlags(LogFlagStatusBar,
                                    QStringLiteral("Unknown %1 exception in CIrcMain::%2 - %3")
                                        .arg(QString::fromLatin1(typeid(error).name()), QLatin1String(operation),
                                             QString::fromLocal8Bit(error.what())));
    }
    catch (const QString& error)
    {
        if (CPreferenceStore::GetVerbose())
            WriteDebugLogErrorFlags(
                LogFlagStatusBar,
                QStringLiteral("Unknown CString exception in CIrcMain::%1 - %2").arg(QLatin1String(operation), error));
    }
    catch (...)
    {
        if (CPreferenceStore::GetVerbose())
            WriteDebugLogErrorFlags(LogFlagStatusBar,
                                    QStringLiteral("Unknown exception in CIrcMain::%1").arg(QLatin1String(operation)));
    }
}
} // namespace

// Reads a line token by token: a token skips leading delimiters and ends at the next one, which it consumes; once
// the tokens have run out, every further token and the rest are empty.
class CIrcMain::CLineReader final
{
public:
    explicit CLineReader(const QString& text) : line(text) {}

    // With the line "a  b" and a space as delimiter, the first call returns "a" and leaves
    // position 2, so Rest is " b". The second skips that space, returns "b" and leaves position 4,
    // the line's size. The third finds nothing and sets position to -1.
    QString Token(const QString& delimiters)
    {
        if (position < 0)
            return {};
        qsizetype start = position;
        while (start < line.size() && delimiters.contains(line[start]))
            ++start;
        if (start >= line.size())
        {
            // -1 marks the reader as run out. The other methods test for it before they use
            // position as an index.
            position = -1;
            return {};
        }
        qsizetype end = start;
        while (end < line.size() && !delimiters.contains(line[end]))
            ++end;
        position = end < line.size() ? end + 1 : line.size();
        return line.mid(start, end - start);
    }
    QString Token(char delimiter) { return Token(QString(QLatin1Char(delimiter))); }
    QString Rest() const { return position < 0 ? QString() : line.mid(position); }
    void SkipColon()
    {
        if (position >= 0 && position < line.size() && line[position] == QLatin1Char(':'))
            ++position;
    }
    // A count that reaches past the end stops at the end, where Rest is empty and the next token
    // finds nothing.
    void Skip(int count)
    {
        if (position >= 0)
            position = std::min<qsizetype>(position + count, line.size());
    }
    bool RestStartsWith(const QString& text) const { return position >= 0 && line.mid(position).startsWith(text); }

private:
    // The reader holds its own string, so it does not depend on how long the caller's text lives.
    QString line;
    qsizetype position = 0;
};

CIrcMain::CIrcMain() : context(std::make_unique<QObject>())
{
    // Draws the first number now, so that ProcessFriendReply has a value to compare with from the
    // start.
    SetVerify();
}

CIrcMain::~CIrcMain()
{
    // From here on Window() yields the headless link, so a call made while the sockets are being
    // destroyed does not reach the real window.
    ircWindow = nullptr;
    ircSocket.reset();
    retiredSocket.reset();
}

// Callers never have to test for a missing window: without one they get a shared headless link.
CIrcWindowLink& CIrcMain::Window()
{
    static CIrcWindowLink headless;
    return ircWindow ? *ircWindow : headless;
}

// One number serves the whole object. A friend reply must repeat it to be accepted, and a new one
// is drawn after each match.
uint32_t CIrcMain::SetVerify()
{
    verifyValue = GetRandomUInt32();
    return verifyValue;
}

QString CIrcMain::MakeVersionText()
{
    return QStringLiteral("Ovrix") + CServiceRegistry::GetVersionText() + QStringLiteral("(TQIRCv00.69)");
}

// Only a setting equal to the default name, in any letter case, is replaced by a generated nick;
// other settings are just cut to 25 characters. With language 1033 the generated start
// "OvrixIRC1033-" takes 13 characters, which leaves room for 12 digits of the user hash.
QString CIrcMain::MakeNick(const QString& setting)
{
    QString nick = setting;
    if (nick.compare(QStringLiteral("ovrix"), Qt::CaseInsensitive) == 0)
        nick = QStringLiteral("OvrixIRC%1-%2")
                   .arg(CPreferenceStore::GetInt(EPref::Language))
                   .arg(HashToHexString(CPreferenceStore::GetUserHash().data()));
    return nick.left(25);
}

void CIrcMain::Connect()
{
    Guarded("Connect",
            [this]
            {
                const QString hash = HashToHexString(CPreferenceStore::GetUserHash().data());
                const QString userName = QString::number(CPreferenceStore::GetInt(EPref::Language)) + hash;
                // The old socket has to leave through Disconnect: a plain assignment below would
                // destroy it at once, even while one of its notifications is running.
                if (ircSocket)
                    Disconnect(false);
                ircSocket = std::make_unique<CIrcSocket>(*this);
                // These members must be filled before the connection is made, since SendLogin
                // takes no arguments and sends what it finds in them.
                ownNick = MakeNick(CPreferenceStore::GetText(EPref::IRCNick));
                versionText = MakeVersionText();
                userLine = QStringLiteral("USER ") + userName + QStringLiteral(" 8 * :") + versionText;
                if (!ircSocket->Create())
                {
                    WriteLogErrorFlags(
                        LogFlagStatusBar,
                        QStringLiteral("IRC socket: Failed to connect - %1").arg(QString::number(WSAGetLastError())));
                    Disconnect(false);
                    return;
                }
                Window().AddStatusLine(LoadResourceString(STRING_CONNECTING), true, 0);
                // WSAEWOULDBLOCK only says that the connection is still being set up, so it does
                // not count as a failure.
                if (!ircSocket->Connect() && WSAGetLastError() != WSAEWOULDBLOCK)
                {
                    WriteLogErrorFlags(
                        LogFlagStatusBar,
                        QStringLiteral("IRC socket: Failed to connect - %1").arg(QString::number(WSAGetLastError())));
                    Disconnect(false);
                }
            });
}

// Moving the pointer away leaves ircSocket null at once. SendString then drops further lines, and
// the loop in PreParseMessage ends, although the socket object still exists.
void CIrcMain::RetireSocket()
{
    if (!ircSocket)
        return;
    ircSocket->Close();
    // The socket may be the one whose notification runs right now: it is freed once that has returned.
    retiredSocket = std::move(ircSocket);
    // A timer of 0 ms runs on a later pass of the event loop, after the present call chain has
    // unwound. With context as the receiver, the callback is dropped if this object is destroyed
    // first.
    QTimer::singleShot(0, context.get(), [this] { retiredSocket.reset(); });
}

void CIrcMain::Disconnect(bool isShuttingDown)
{
    Guarded("Disconnect",
            [this, isShuttingDown]
            {
                RetireSocket();
                // Half a line from the old connection would otherwise be joined to the first line
                // of the next one.
                receiveBuffer.clear();
                // On shutdown the window is left alone.
                if (!isShuttingDown)
                    Window().SetConnectedState(false);
            });
}

void CIrcMain::SetConnectStatus()
{
    Guarded("SetConnectStatus", [this] { Window().SetConnectedState(true); });
}

void CIrcMain::SendLogin()
{
    Guarded("SendLogin",
            [this]
            {
                SendString(userLine);
                SendString(QStringLiteral("NICK ") + ownNick);
            });
}

void CIrcMain::SendString(const QString& line)
{
    if (!ircSocket)
        return;
    // IRC ends a command at a line break, so a text with one inside would reach the server as two
    // commands. Some lines sent here carry text from other users or from the preferences. Such a
    // line is dropped whole, not shortened.
    if (line.contains(QLatin1Char('\r')) || line.contains(QLatin1Char('\n')) || line.contains(QChar(0)))
    {
        WriteLogWarning(QStringLiteral("IRC: a line holding a line break or a zero character was not sent"));
        return;
    }
    ircSocket->SendString(line);
}

// Data arrives in pieces that need not match the lines. From "PING :a\r\nNOT" one line, "PING :a",
// is parsed, and "NOT" waits in receiveBuffer for the next call.
void CIrcMain::PreParseMessage(const QByteArray& bytes)
{
    Guarded("PreParseMessage",
            [this, &bytes]
            {
                receiveBuffer += bytes;
                // A line may end the connection: the lines after it belong to nobody.
                const CIrcSocket* const socket = ircSocket.get();
                qsizetype lineFeed;
                while (ircSocket.get() == socket && (lineFeed = receiveBuffer.indexOf('\n')) >= 0)
                {
                    QByteArray line = receiveBuffer.left(lineFeed);
                    // Taken out of the buffer before parsing, because parsing the line may lead to
                    // Disconnect, which clears the buffer.
                    receiveBuffer.remove(0, lineFeed + 1);
                    // The carriage return is optional: a line ended by a line feed alone is
                    // accepted too.
                    if (line.endsWith('\r'))
                        line.chop(1);
                    ParseMessage(CCodePage::ToWide(line));
                }
                // Only the unfinished remainder is measured, as the complete lines are gone by
                // now. The limit keeps a server that never sends a line feed from growing the
                // buffer without end.
                if (ircSocket.get() == socket && receiveBuffer.size() > MAX_LINE_BYTES)
                {
                    WriteLogWarningFlags(
                        LogFlagStatusBar,
                        QStringLiteral("IRC: the server sent a line longer than %1 bytes; disconnected")
                            .arg(MAX_LINE_BYTES));
                    Disconnect(false);
                }
            });
}

// Catching per line lets the loop in PreParseMessage go on with the next line after a bad one. A
// thrown QString is a message meant for the user and is shown in the status tab; other exceptions
// are only logged, and only in verbose mode.
void CIrcMain::ParseMessage(const QString& line)
{
    try
    {
        ParseLine(line);
    }
    catch (const QString& message)
    {
        Window().AddStatusLine(message, true, 0);
    }
    catch (const std::exception& error)
    {
        if (CPreferenceStore::GetVerbose())
            WriteDebugLogErrorFlags(
                LogFlagStatusBar,
                QStringLiteral("Unknown %1 exception in CIrcMain::ParseMessage - %2")
                    .arg(QString::fromLatin1(typeid(error).name()), QString::fromLocal8Bit(error.what())));
    }
    catch (...)
    {
        if (CPreferenceStore::GetVerbose())
            WriteDebugLogErrorFlags(LogFlagStatusBar, QStringLiteral("Unknown exception in CIrcMain::ParseMessage"));
    }
}

// Splits off the optional prefix, then picks a branch by the command word. Each branch reads its
// own parameters from the reader, so the order of the Token and Skip calls follows the order of
// the fields in the line. A command without a branch is ignored.
void CIrcMain::ParseLine(const QString& line)
{
    if (line.size() < 6)
        return;
    if (line.startsWith(QLatin1String("PING :")))
    {
        QString answer = line;
        // "PING :abc" is answered with "PONG abc".
        answer.replace(QStringLiteral("PING :"), QStringLiteral("PONG "));
        SendString(answer);
        Window().AddStatusLine(QStringLiteral("PING?/PONG"), false, 0);
        return;
    }
    if (line.startsWith(QLatin1String("ERROR")))
    {
        Window().AddStatusLine(line, true, 0);
        return;
    }
    CLineReader reader(line);
    QString prefix;
    QString senderNick;
    if (line.startsWith(QLatin1Char(':')))
    {
        // At most one of the two names stays filled. ":bob!u@h" gives the nick "bob" and an empty
        // prefix; ":hub", a server, leaves the nick empty and the prefix "hub".
        prefix = reader.Token(' ');
        prefix.remove(QLatin1Char(':'));
        if (const qsizetype bang = prefix.indexOf(QLatin1Char('!')); bang >= 0)
        {
            senderNick = prefix.left(bang);
            prefix.clear();
        }
    }
    const QString command = reader.Token(' ');
    if (command.isEmpty())
        throw QStringLiteral("TQIRC Error: Received a message had no command.");

    if (command == QLatin1String("PRIVMSG"))
        return ParsePrivateMessage(reader, senderNick);
    if (command == QLatin1String("JOIN"))
    {
        // Leading delimiters are skipped, so "JOIN :#a" and "JOIN #a" both give "#a".
        const QString channel = reader.Token(':');
        // Our own nick is not added here: the names of a joined channel come with reply 353.
        if (senderNick == ownNick)
        {
            Window().AddChannelInfo(channel, ResText(STRING_JOINED, senderNick, channel));
            return;
        }
        // The preference hides the message only. The nick list must still follow, here as in PART
        // and KICK.
        if (!CPreferenceStore::GetBool(EPref::IRCIgnoreJoinMessages))
            Window().AddChannelInfo(channel, ResText(STRING_JOINED, senderNick, channel));
        Window().AddNick(channel, senderNick);
        return;
    }
    if (command == QLatin1String("PART"))
    {
        const QString channel = reader.Token(' ');
        reader.SkipColon();
        if (senderNick == ownNick)
        {
            Window().CloseChannelTab(channel);
            return;
        }
        if (!CPreferenceStore::GetBool(EPref::IRCIgnorePartMessages))
            Window().AddChannelInfo(channel, ResText(STRING_PARTED, senderNick, channel, reader.Rest()));
        Window().DropNick(channel, senderNick);
        return;
    }
    if (command == QLatin1String("TOPIC"))
    {
        const QString channel = reader.Token(' ');
        reader.SkipColon();
        const QString topic = reader.Rest();
        Window().AddChannelInfo(channel, QStringLiteral("* %1 changes topic to '%2'").arg(senderNick, topic));
        Window().SetChannelTopic(channel, topic);
        return;
    }
    if (command == QLatin1String("QUIT"))
    {
        // QUIT names no channel, so the nick has to be taken out wherever it is listed.
        reader.SkipColon();
        Window().RemoveNickEverywhere(senderNick, reader.Rest());
        return;
    }
    if (command == QLatin1String("NICK"))
    {
        reader.SkipColon();
        const QString newNick = reader.Token(' ');
        // Compared before ownNick changes; afterwards the old nick would no longer match, and our
        // own change would pass for somebody else's.
        const bool own = senderNick == ownNick;
        if (own)
        {
            ownNick = newNick;
            // Stored so that the next Connect starts with the new nick.
            CPreferenceStore::SetValue(EPref::IRCNick, newNick);
        }
        if (!Window().RenameNick(senderNick, newNick) && own)
            Window().AddStatusFormatted(ResText(STRING_NICK_CHANGED, senderNick, newNick));
        return;
    }
    if (command == QLatin1String("KICK"))
    {
        const QString channel = reader.Token(' ');
        const QString kicked = reader.Token(' ');
        reader.SkipColon();
        const QString reason = reader.Rest();
        if (kicked == ownNick)
        {
            // The channel's tab is closed, so the reason for the kick goes to the status tab.
            Window().CloseChannelTab(channel);
            Window().AddStatusFormatted(ResText(STRING_KICKED, kicked, senderNick, reason));
            return;
        }
        if (!CPreferenceStore::GetBool(EPref::IRCIgnoreMiscMessages))
            Window().AddChannelInfo(channel, ResText(STRING_KICKED, kicked, senderNick, reason));
        Window().DropNick(channel, kicked);
        return;
    }
    if (command == QLatin1String("MODE"))
    {
        const QString target = reader.Token(' ');
        // Modes set on a user and not on a channel are ignored.
        if (!target.startsWith(QLatin1Char('#')))
            return;
        // Some servers mark the last parameter as the trailing one (":nick"), the mode letters too when alone.
        reader.SkipColon();
        const QString modes = reader.Token(' ');
        // ApplyModeChange gets the parameters without the colon of the trailing one. After "+o"
        // the text ":bob" becomes "bob"; after "+ov" the text "amy :bob" becomes "amy bob".
        QString parameters = reader.Rest();
        if (parameters.startsWith(QLatin1Char(':')))
            parameters.remove(0, 1);
        else if (const qsizetype trailing = parameters.indexOf(QLatin1String(" :")); trailing >= 0)
            parameters.remove(trailing + 1, 1);
        Window().ApplyModeChange(target, senderNick, modes, parameters);
        return;
    }
    if (command == QLatin1String("NOTICE"))
    {
        const QString target = reader.Token(' ');
        reader.SkipColon();
        // A notice from a user is shown under the nick, one from a server under its prefix. With
        // neither there is nobody to name, and it is dropped.
        const QString source = senderNick.isEmpty() ? prefix : senderNick;
        if (source.isEmpty())
            return;
        Window().AddNoticeLine(target, source, reader.Rest());
        return;
    }
    if (command.size() == 3)
    {
        bool isNumber = false;
        const int code = command.toInt(&isNumber);
        // toInt also accepts a sign, so a command like "+12" would pass for a number; the test of
        // the first character keeps it out.
        if (isNumber && command[0].isDigit())
            ParseReply(code, reader, senderNick, line);
    }
}

// Handles the numeric replies. The switch takes those that change state or need their own fields;
// the two code lists after it only pick how the remaining text is shown.
void CIrcMain::ParseReply(int code, CLineReader& reader, const QString& senderNick, const QString& /*line*/)
{
    reader.Token(' '); // our own nick
    auto statusLine = [this, &reader]
    {
        reader.SkipColon();
        Window().AddStatusLine(reader.Rest(), true, 0);
    };
    // Differs from statusLine only in handing the reply code to the window instead of 0.
    auto errorLine = [this, &reader, code]
    {
        reader.SkipColon();
        Window().AddStatusLine(reader.Rest(), true, code);
    };
    switch (code)
    {
    // The first reply after a successful login, and so the earliest point for the channel list
    // request and the perform commands.
    case 1:
    {
        Window().SetLoggedIn(true);
        if (CPreferenceStore::GetBool(EPref::IRCListOnConnect))
        {
            QString list = QStringLiteral("LIST");
            const QString filter = CPreferenceStore::GetText(EPref::IRCFilterName);
            // Without an active, non-empty filter the bare LIST asks for all channels.
            if (CPreferenceStore::GetBool(EPref::IRCUseFilter) && !filter.isEmpty())
                list += QLatin1Char(' ') + filter;
            SendString(list);
        }
        ParsePerform();
        return statusLine();
    }
    case 5:
    {
        const QString rest = reader.Rest();
        Window().AddStatusLine(rest, true, 0);
        // A second reader walks over the items, since the whole rest has been shown as one line
        // already.
        CLineReader items(rest);
        for (QString item = items.Token(' '); !item.isEmpty(); item = items.Token(' '))
        {
            // An item without "=" gives index -1, and so position 0: the value is then the whole
            // item.
            const QString value = item.mid(item.indexOf(QLatin1Char('=')) + 1);
            if (item.startsWith(QLatin1String("PREFIX")))
            {
                const qsizetype close = value.indexOf(QLatin1Char(')'));
                // A PREFIX without its parenthesis names no modes: nothing is taken from it.
                if (close < 1)
                    continue;
                // "PREFIX=(ov)@+" has the value "(ov)@+" with the closing parenthesis at 3. The
                // letters are "ov" and the signs "@+", paired by position.
                Window().SetNickPrefixes(value.mid(1, close - 1), value.mid(close + 1));
            }
            else if (item.startsWith(QLatin1String("CHANMODES")))
            {
                // value() returns an empty string for a group the server left out, so a short list
                // does no harm.
                const QStringList groups = value.split(QLatin1Char(','));
                Window().SetChannelModes(groups.value(0), groups.value(1), groups.value(2), groups.value(3));
            }
        }
        return;
    }
    case 321:
        Window().AddStatusLine(QStringLiteral("Start of /LIST"), true, 0);
        // Emptied before the 322 replies fill it, so entries of an earlier list do not stay.
        Window().ResetChannelList();
        return;
    case 322:
    {
        const QString channel = reader.Token(' ');
        if (!channel.isEmpty() && !channel.startsWith(QLatin1Char('#')))
            return;
        const QString users = reader.Token(' ');
        // Drops one character without looking at it: the colon in front of the topic.
        reader.Skip(1);
        if (Window().AddChannel(channel, users, reader.Rest()))
            Window().MarkChannelListPending();
        return;
    }
    // The answer to the MODE request sent on reply 366. The modes already in force take the same
    // path as a later change.
    case 324:
    {
        const QString channel = reader.Token(' ');
        const QString modes = reader.Token(' ');
        Window().ApplyModeChange(channel, senderNick, modes, reader.Rest());
        return;
    }
    case 332:
    {
        const QString channel = reader.Token(' ');
        if (!channel.isEmpty() && !channel.startsWith(QLatin1Char('#')))
            return;
        reader.SkipColon();
        const QString topic = reader.Rest();
        Window().SetChannelTopic(channel, topic);
        Window().AddChannelInfo(channel, QStringLiteral("* Channel Title: %1").arg(topic));
        return;
    }
    case 353:
    {
        // The list stays hidden while names are added and is shown again on 366. A long list may
        // come in several 353 replies before that.
        Window().SetNickListVisible(false);
        reader.Token(' '); // the channel kind
        const QString channel = reader.Token(' ');
        if (!channel.isEmpty() && !channel.startsWith(QLatin1Char('#')))
            return;
        reader.Skip(1);
        for (QString nick = reader.Token(' '); !nick.isEmpty(); nick = reader.Token(' '))
            Window().AddNick(channel, nick);
        return;
    }
    // The names are complete. Only now are the channel's modes requested, and their answer arrives
    // as 324.
    case 366:
    {
        const QString channel = reader.Token(' ');
        SendString(QStringLiteral("MODE ") + channel);
        Window().SetNickListVisible(true);
        reader.Skip(1);
        Window().AddStatusLine(reader.Rest(), true, 0);
        return;
    }
    case 433:
        errorLine();
        // The server refused the nick as taken, so it is not kept for the next Connect. ownNick is
        // left as it is.
        CPreferenceStore::SetValue(EPref::IRCNick, QString());
        return;
    default:
        break;
    }
    if (InCodeList(code, {{2, 4},
                          {301, 303},
                          {305, 306},
                          {311, 315},
                          {317, 319},
                          {323, 323},
                          {325, 325},
                          {331, 331},
                          {341, 342},
                          {346, 349},
                          {351, 352},
                          {369, 369}}))
        return statusLine();
    // A code in neither list shows nothing: 330, for one, is dropped.
    if (InCodeList(code, {{200, 212}, {219, 219}, {221, 221}, {234, 235}, {242, 243}, {251, 259}, {261, 263},
                          {364, 365}, {367, 368}, {371, 371}, {372, 372}, {374, 376}, {381, 383}, {391, 393},
                          {395, 395}, {401, 409}, {411, 415}, {421, 424}, {431, 432}, {436, 437}, {441, 446},
                          {451, 451}, {461, 467}, {471, 478}, {481, 485}, {491, 491}, {501, 502}}))
        return errorLine();
}

// The tick is renewed even for a refused request, so a sender who keeps asking faster than the
// interval stays refused until he pauses. All senders share this one limit. The unsigned
// subtraction survives the wrap of the counter: from 0xFFFFFFF0 to 0x10 it gives 32 ms.
bool CIrcMain::PassesCtcpFloodLimit()
{
    const uint32_t now = GetTickCount();
    const bool passes = lastCtcpTick == 0 || now - lastCtcpTick >= CTCP_FLOOD_MS;
    lastCtcpTick = now;
    return passes;
}

void CIrcMain::ParsePrivateMessage(CLineReader& reader, const QString& senderNick)
{
    // A message to us names our own nick as its target. It is replaced by the sender, so that the
    // text and the answers built from target go to the person who wrote. For a channel the target
    // stays the channel.
    QString target = reader.Token(' ');
    if (!target.isEmpty() && !target.startsWith(QLatin1Char('#')))
        target = senderNick;
    if (!reader.RestStartsWith(QStringLiteral(":\x01")))
    {
        reader.SkipColon();
        Window().AddChannelMessage(target, senderNick, reader.Rest());
        return;
    }
    static const QStringList words = {
        QStringLiteral("ACTION"),    QStringLiteral("SOUND"),     QStringLiteral("VERSION"), QStringLiteral("PING"),
        QStringLiteral("RQSFRIEND"), QStringLiteral("REPFRIEND"), QStringLiteral("SENDLINK")};
    QString word;
    // The first word that the text starts with wins. A CTCP request with another word is dropped
    // without a trace.
    for (const QString& candidate : words)
        if (reader.RestStartsWith(QStringLiteral(":\x01") + candidate))
        {
            word = candidate;
            break;
        }
    if (word.isEmpty())
        return;
    // The 2 stands for the colon and the \x01 in front of the word, so VERSION skips 9 characters.
    // The reader then stands right behind the word.
    reader.Skip(int(2 + word.size()));

    if (word == QLatin1String("ACTION"))
    {
        Window().AddChannelInfo(target, QStringLiteral("* %1 %2").arg(senderNick, WithoutCtcp(reader.Rest())));
        return;
    }
    if (word == QLatin1String("SOUND"))
    {
        if (!CPreferenceStore::GetBool(EPref::IRCSoundEvents))
            return;
        // The closing \x01 sticks to whichever part comes last: to the name when no text follows,
        // otherwise to the text. Both are therefore stripped.
        const QString name = WithoutCtcp(reader.Token(' '));
        QString text = WithoutCtcp(reader.Rest());
        if (text.isEmpty())
            text = QStringLiteral("[SOUND]");
        const QString path = SoundFilePath(name);
        // With a refused name the accompanying text is not shown either.
        if (path.isEmpty())
            return;
        Window().PlaySoundFile(path);
        Window().AddChannelInfo(target, QStringLiteral("* %1 %2").arg(senderNick, text));
        return;
    }
    // Only the words that make us send something are limited, so that a flood of requests does not
    // become a flood of answers.
    if (word == QLatin1String("VERSION") || word == QLatin1String("PING") || word == QLatin1String("RQSFRIEND"))
    {
        if (!PassesCtcpFloodLimit())
            return;
    }
    if (word == QLatin1String("VERSION"))
    {
        versionText = MakeVersionText();
        // VERSION and PING are answered to the sender, even when the request came through a
        // channel.
        SendString(QStringLiteral("NOTICE %1 :\x01VERSION %2\x01").arg(senderNick, versionText));
    }
    else if (word == QLatin1String("PING"))
    {
        const QString argument = PrintableOnly(WithoutCtcp(reader.Token(' ')));
        SendString(QStringLiteral("NOTICE %1 :\x01PING %2\x01").arg(senderNick, argument));
    }
    else if (word == QLatin1String("RQSFRIEND"))
        ProcessFriendRequest(reader, target);
    else if (word == QLatin1String("REPFRIEND"))
        ProcessFriendReply(reader, target);
    else
        ProcessSendLink(reader, target);
}

// Returns the full path, or an empty string for a refused name. "..\..\Ding.WAV" loses its
// separators and becomes "....ding.wav", a plain name inside the folder. As the name is put into
// lower case, a case-sensitive file system finds only files named in lower case.
QString CIrcMain::SoundFilePath(const QString& requested)
{
    // Only a bare file name of the IRC sound folder: no folder parts, so the request reaches no other file.
    QString name = requested;
    name.remove(QLatin1Char('\\'));
    name.remove(QLatin1Char('/'));
    name = name.toLower();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        !(name.endsWith(QLatin1String(".wav")) || name.endsWith(QLatin1String(".mp3"))))
        return {};
    return QDir(CPreferenceStore::GetFolderPath(OV_EXECUTABLEDIR, false))
        .filePath(QStringLiteral("Sounds/IRC/") + name);
}

// Turns what a user types into what the server expects. "/msg NickServ help" first becomes
// "PRIVMSG NickServ help" and then "ns help". The 16 is the length of "PRIVMSG nickserv", which
// "PRIVMSG chanserv" shares.
QString CIrcMain::RewritePerformEntry(QString entry)
{
    entry = entry.trimmed();
    if (entry.startsWith(QLatin1Char('/')))
        entry.remove(0, 1);
    if (entry.startsWith(QLatin1String("msg")))
        entry.replace(0, 3, QStringLiteral("PRIVMSG"));
    if (entry.left(16).compare(QLatin1String("PRIVMSG nickserv"), Qt::CaseInsensitive) == 0)
        entry.replace(0, 16, QStringLiteral("ns"));
    else if (entry.left(16).compare(QLatin1String("PRIVMSG chanserv"), Qt::CaseInsensitive) == 0)
        entry.replace(0, 16, QStringLiteral("cs"));
    return entry;
}

void CIrcMain::ParsePerform()
{
    Guarded("ParsePerform",
            [this]
            {
                if (CPreferenceStore::GetBool(EPref::IRCUsePerform))
                {
                    const QStringList entries = CPreferenceStore::GetText(EPref::IRCPerformString)
                                                    .trimmed()
                                                    .split(QLatin1Char('|'), Qt::SkipEmptyParts);
                    // "/msg a hi | /join #b" sends "PRIVMSG a hi" and "join #b". An entry with
                    // nothing left after rewriting, such as a lone "/", is skipped.
                    for (const QString& entry : entries)
                        if (const QString line = RewritePerformEntry(entry); !line.isEmpty())
                            SendString(line);
                }
                // Independent of the perform switch: the help channel command is sent even when
                // the user's own entries are off.
                if (CPreferenceStore::GetBool(EPref::IRCHelpChannel))
                    SendString(RewritePerformEntry(LoadResourceString(STRING_HELP_CHANNEL)));
            });
}

void CIrcMain::AddProtocolNotice(const QString& text)
{
    Window().AddNoticeLine(QString(), PROTOCOL_SOURCE, text);
}

void CIrcMain::ProcessFriendRequest(CLineReader& reader, const QString& replyTarget)
{
    if (!CPreferenceStore::GetBool(EPref::IRCAllowOvrixAddFriend))
        return;
    // The sender's number is returned unread. If no "|" follows it, the token holds the closing
    // \x01 too, which PrintableOnly removes.
    const QString verify = PrintableOnly(reader.Token('|'));
    // A firewalled client reports 0 in place of its ID.
    const uint32_t clientId = theApp.IsFirewalled() ? 0 : theApp.GetID();
    QString serverIp = QStringLiteral("0.0.0.0");
    QString serverPort = QStringLiteral("0");
    if (theApp.serverconnect && theApp.serverconnect->IsConnected())
        if (const CServer* server = theApp.serverconnect->GetCurrentServer())
        {
            // The address is written as a signed number: 0xC0000000 goes out as -1073741824.
            serverIp = QString::number(int32_t(server->GetIP()));
            serverPort = QString::number(int(server->GetPort()));
        }
    // ProcessFriendReply reads these fields in the same order, so both must change together. The
    // last "|" keeps the closing \x01 out of the hash. The texts are inserted by one arg call, in
    // a single pass, so a "%4" inside the sender's number stays plain text.
    SendString(QStringLiteral("PRIVMSG %1 :\x01REPFRIEND %2|%3|%4:%5|%6:%7|%8|\x01")
                   .arg(replyTarget, MakeVersionText(), verify, QString::number(clientId),
                        QString::number(CPreferenceStore::GetInt(EPref::Port)), serverIp, serverPort,
                        HashToHexString(CPreferenceStore::GetUserHash().data())));
    if (!CPreferenceStore::GetBool(EPref::IRCIgnoreOvrixAddFriendMsgs))
        AddProtocolNotice(QStringLiteral("%1 %2").arg(replyTarget, LoadResourceString(STRING_ADDED_YOU)));
}

void CIrcMain::ProcessFriendReply(CLineReader& reader, const QString& replyTarget)
{
    reader.Token('|'); // the version text
    const QString verify = reader.Token('|');
    const QString clientId = reader.Token(':');
    const QString port = reader.Token('|');
    reader.Token(':'); // the server's address and port
    reader.Token('|');
    const QString hashText = reader.Token('|');
    bool isNumber = false;
    // Text that is no number converts to 0, which could equal verifyValue; isNumber rules that
    // out. The conversion stands first because it sets the flag.
    if (verify.toUInt(&isNumber) != verifyValue || !isNumber)
        return;
    // Replaced at once, so the same reply is not accepted a second time.
    SetVerify();
    if (!theApp.friendlist || theApp.friendlist->HasFriendHashText(hashText))
        return;
    uint8_t hash[16];
    // The buffer holds 16 bytes, which takes exactly 32 hex digits, so the length is tested before
    // decoding. The thrown text ends up in the status tab through ParseMessage.
    if (hashText.size() != 32 || !DecodeHashFromHex(hashText, hash))
        throw QStringLiteral("TQIRC Error: Received Invalid friend reply");
    theApp.friendlist->AddFriend(hash, clientId.toUInt(), uint16_t(port.toUInt()), replyTarget, true);
}

bool CIrcMain::IsFriendLink(const QString& hashText, const QString& nick) const
{
    if (!theApp.friendlist || !theApp.friendlist->HasFriendHashText(hashText))
        return false;
    // Anybody can claim a friend's hash: the nick must also be the one the friend was added under.
    for (const auto& entry : theApp.friendlist->GetFriends())
        if (HashToHexString(entry->GetUserHash().data()) == hashText && entry->GetName() == nick)
            return true;
    return false;
}

// The text is a hash, a "|" and the link. The general switch is tested first, then the limit to
// friends. The quiet preference only holds back the notices; an accepted link is processed either
// way.
void CIrcMain::ProcessSendLink(CLineReader& reader, const QString& replyTarget)
{
    const bool quiet = CPreferenceStore::GetBool(EPref::IRCIgnoreOvrixSendLinkMsgs);
    if (!CPreferenceStore::GetBool(EPref::IRCAcceptLink))
    {
        if (!quiet)
            AddProtocolNotice(replyTarget + QStringLiteral(" attempted to send you a file. If you wanted to accept the "
                                                           "files from this person, enable Receive files in the IRC "
                                                           "Preferences."));
        return;
    }
    // Read even when links are not limited to friends, since the link starts only behind it.
    const QString hashText = reader.Token('|');
    if (CPreferenceStore::GetBool(EPref::IRCAcceptLinkFriends) && !IsFriendLink(hashText, replyTarget))
    {
        if (!quiet)
            AddProtocolNotice(replyTarget + QStringLiteral(" attempted to send you a file. If you wanted to accept the "
                                                           "files from this person, add him as a friend or change "
                                                           "your IRC Preferences."));
        return;
    }
    // Taken as the rest and not as a token, because an ed2k link contains "|" itself.
    const QString link = WithoutCtcp(reader.Rest());
    if (link.isEmpty())
        return;
    if (!quiet)
        AddProtocolNotice(ResText(STRING_LINK_STARTED, replyTarget, link));
    ProcessLink(link);
}

void CIrcMain::ProcessLink(const QString& linkText)
{
    try
    {
        // The URL escapes are undone first, so that the UTF-8 step sees the characters they stood
        // for.
        const QString decoded = DecodeUtf8InWideString(DecodeUrlEscapes(linkText));
        const std::unique_ptr<CED2KLink> link = CED2KLink::ParseLink(decoded);
        if (CED2KServerListLink* listLink = link->GetServerListLink())
        {
            // A list from somebody on IRC is offered as a link; fetching it stays the user's decision.
            if (!listLink->GetAddress().isEmpty())
                AddProtocolNotice(listLink->GetAddress());
        }
        else if (const CED2KServerLink* serverLink = link->GetServerLink())
        {
            // The texts thrown in here do not reach the user: the handler below shows the same
            // message for each failure.
            if (!theApp.serverlist)
                throw QStringLiteral("no server list");
            auto server = std::make_unique<CServer>(serverLink->GetPort(), serverLink->GetAddress());
            server->SetListName(serverLink->GetDefaultName());
            if (CPreferenceStore::GetBool(EPref::ManualHighPrio))
                server->SetPreference(SRV_PR_HIGH);
            // Read before AddServer, which gets the pointer by reference and may leave it empty.
            const QString name = server->GetListName();
            if (theApp.serverlist->AddServer(server, true))
                WriteLogLine(true, ResText(STRING_SERVER_ADDED, name));
        }
        else if (CED2KFileLink* fileLink = link->GetFileLink())
        {
            if (!theApp.downloadqueue)
                throw QStringLiteral("no download queue");
            theApp.downloadqueue->AddFromFileLink(*fileLink, 0);
        }
    }
    catch (...)
    {
        WriteLogWarningFlags(LogFlagStatusBar, LoadResourceString(STRING_COULD_NOT_ADD_LINK));
    }
}
