#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

class CIrcSocket;
class CIrcWindowLink;
class QObject;

// The program's IRC client: one connection to the configured server, the login, every received line turned into
// calls on the window, the answers to PING and the CTCP requests, the perform list, and the friend and link
// exchange with other users of the program. Everything runs on the main thread.
class CIrcMain final
{
public:
    // A server that sends this much without a line feed is not talking IRC.
    static constexpr int MAX_LINE_BYTES = 8 * 1024;
    static constexpr uint32_t CTCP_FLOOD_MS = 1000;

    CIrcMain();
    ~CIrcMain();
    CIrcMain(const CIrcMain&) = delete;
    CIrcMain& operator=(const CIrcMain&) = delete;

    void SetIRCWnd(CIrcWindowLink* window) { ircWindow = window; }
    void Connect();
    void Disconnect(bool isShuttingDown = false);
    bool IsConnecting() const { return ircSocket != nullptr; }
    void SetConnectStatus();
    void SendLogin();
    // One raw line; a line holding CR, LF or NUL is refused, so that typed text never smuggles a second command.
    void SendString(const QString& line);
    QString GetNick() const { return ownNick; }
    uint32_t SetVerify();
    uint32_t GetVerify() const { return verifyValue; }
    void PreParseMessage(const QByteArray& bytes);
    void ParseMessage(const QString& line);
    void ParsePerform();
    void ProcessLink(const QString& linkText);

    // The texts the login and the CTCP answers carry.
    static QString MakeVersionText();
    static QString MakeNick(const QString& setting);
    // The entry as the perform list sends it: no leading '/', "msg" as PRIVMSG, services by their short names.
    static QString RewritePerformEntry(QString entry);
    // The file a sound request names, inside the IRC sound folder; empty when the name is not a .wav or .mp3.
    static QString SoundFilePath(const QString& requested);

private:
    class CLineReader;

    CIrcWindowLink& Window();
    void ParseLine(const QString& line);
    void ParsePrivateMessage(CLineReader& reader, const QString& senderNick);
    void ParseReply(int code, CLineReader& reader, const QString& senderNick, const QString& line);
    bool PassesCtcpFloodLimit();
    void ProcessFriendRequest(CLineReader& reader, const QString& replyTarget);
    void ProcessFriendReply(CLineReader& reader, const QString& replyTarget);
    void ProcessSendLink(CLineReader& reader, const QString& replyTarget);
    void AddProtocolNotice(const QString& text);
    bool IsFriendLink(const QString& hashText, const QString& nick) const;
    void RetireSocket();

    std::unique_ptr<CIrcSocket> ircSocket;
    // A closed socket waits here until its own notification has returned.
    std::unique_ptr<CIrcSocket> retiredSocket;
    CIrcWindowLink* ircWindow = nullptr;
    QByteArray receiveBuffer;
    QString userLine;
    QString ownNick;
    QString versionText;
    uint32_t verifyValue = 0;
    uint32_t lastCtcpTick = 0;
    std::unique_ptr<QObject> context;
};
