/*
 * Filters incoming chat messages, runs the captcha exchange for strangers, and sends our own
 * messages. ProcessChatMessage passes a message through the preference checks, the word filter,
 * the captcha and the spam test in that order, and only what survives reaches ChatSessions. The
 * counters messagesSent and messagesReceived tell a first contact from a running chat.
 * chatCaptchaState serves both roles: we challenge a stranger in ProcessChatMessage, while
 * ProcessCaptchaRequest and ProcessCaptchaReqRes handle the challenge and verdict a peer sends us.
 */
#include "peers/client/UpDownClient.h"

#include "core/io/Packet.h"
#include "core/io/SafeMemFile.h"
#include "core/io/Tag.h"
#include "core/log/Log.h"
#include "core/net/AddressText.h"
#include "core/settings/PreferenceStore.h"
#include "core/stats/Statistics.h"
#include "core/text/Localisation.h"
#include "peers/chat/ChatCaptcha.h"
#include "peers/chat/ChatSessions.h"

#include <QBuffer>
#include <QImageReader>

#include <array>

namespace
{
constexpr uint32_t STRING_CAPTCHA_WRONG = 1543;
constexpr uint32_t STRING_CAPTCHA_PASSED = 1544;

// The verdict byte sent after a captcha answer. When we receive one, ProcessCaptchaReqRes shows
// any value other than solved as wrong.
constexpr uint8_t CAPTCHA_RESULT_SOLVED = 0;
constexpr uint8_t CAPTCHA_RESULT_WRONG = 1;
constexpr uint8_t CAPTCHA_RESULT_NO_MORE = 2;
constexpr uint8_t MAX_CAPTCHAS = 3;
constexpr uint8_t SPAM_MESSAGE_COUNT = 3;

// These limits are inclusive: a picture of 129 to 4095 bytes passes, 11 to 49 pixels high and 11
// to 149 wide.
constexpr qint64 MIN_CAPTCHA_BYTES = 129;
constexpr qint64 MAX_CAPTCHA_BYTES = 4095;
constexpr int MIN_CAPTCHA_SIDE = 11;
constexpr int MAX_CAPTCHA_HEIGHT = 49;
constexpr int MAX_CAPTCHA_WIDTH = 149;

// Addresses and links in a stranger's first words are what spam looks like.
constexpr std::array<const char*, 25> SPAM_MARKERS{"http:", "www.", ".de ", ".net ", ".com ", ".org ",  ".to ",
                                                   ".tk ",  ".cc ", ".fr ", "ftp:",  "ed2k:", "https:", "ftp.",
                                                   ".info", ".biz", ".uk",  ".eu",   ".es",   ".tv",    ".cn",
                                                   ".tw",   ".ws",  ".nu",  ".jp"};

const char* const CAPTCHA_NOTICE =
    "In order to avoid spam messages, this user requires you to solve a captcha before you can send a message to "
    "him. However your client does not support captchas, so you will not be able to chat with this user.";

// Looks for a marker anywhere in the text, with case respected. The markers that end in a space
// need it to match: ".de " is found in "see x.de now" but not in "file.desc".
bool HasSpamMarker(const QString& message)
{
    for (const char* marker : SPAM_MARKERS)
        if (message.contains(QLatin1String(marker)))
            return true;
    return false;
}
} // namespace

// Stops at 255 instead of wrapping. A count that fell back to 0 would make a known peer look like
// a first contact to ProcessChatMessage.
void CUpDownClient::AddMessageReceived()
{
    if (messagesReceived < UINT8_MAX)
        ++messagesReceived;
}

// Held at 255 for the same reason: 0 means that we have never written to this peer, which opens it
// to the captcha and spam tests.
void CUpDownClient::AddMessageSent()
{
    if (messagesSent < UINT8_MAX)
        ++messagesSent;
}

// Decides whether a message is shown. A send may delete this object when its connection fails, so
// the branches that send either return right after or check the result first.
void CUpDownClient::ProcessChatMessage(CSafeMemFile& data, uint16_t length)
{
    const bool unnamed = !userName || userName->isEmpty();
    if ((thePrefs.GetBool(EPref::MessagesFromFriendsOnly) && !IsFriend()) ||
        (thePrefs.GetBool(EPref::MessageFromValidSourcesOnly) && unnamed))
    {
        // The flag is set on the first filtered message, so the log gets one line per peer and not
        // one per message.
        if (!GetFlag(FLAG_MESSAGE_FILTERED) && CPreferenceStore::GetVerbose())
            WriteDebugLog("Filtered Message from '%s' (IP:%s)", userName ? *userName : QString(),
                          IPToString(connectIP));
        SetFlag(FLAG_MESSAGE_FILTERED, true);
        return;
    }

    QString message = data.ReadString(unicodeSupport, length);

    const QString lowered = message.toLower();
    // Filter words are separated by '|', trimmed and compared in lower case: "Foo | bar" blocks
    // any message with "foo" or "bar" in it. An empty setting splits into one empty entry and so
    // blocks nothing.
    for (const QString& entry : thePrefs.GetText(EPref::MessageFilter).split(QLatin1Char('|')))
    {
        const QString word = entry.trimmed().toLower();
        if (word.isEmpty())
            break;
        if (lowered.contains(word))
        {
            // A filtered word always drops the message, but it marks the sender as a spammer only
            // if the sender is no friend and we have never written to it.
            if (thePrefs.GetBool(EPref::AdvancedSpamFilter) && !IsFriend() && messagesSent == 0)
            {
                SetSpammer(true);
                ChatSessions().CloseSessionOf(*this);
            }
            return;
        }
    }

    if (thePrefs.GetBool(EPref::AdvancedSpamFilter))
    {
        const bool isFriend = IsFriend();
        // The captcha is for a stranger's first contact only: no friend, nothing sent or received
        // so far, and not solved before. Once any of these changes, messages go straight to the
        // spam test below.
        if (thePrefs.GetBool(EPref::MessageUseCaptchas) && !isFriend && messagesSent == 0 && messagesReceived == 0 &&
            chatCaptchaState != CAPTCHA_SOLVED)
        {
            if (chatCaptchaState == CAPTCHA_CHALLENGE_SENT)
            {
                // The answer: the characters of the picture, perhaps followed by more words.
                const qsizetype compared = std::min(message.size(), captchaChallenge.size());
                const QString answer = message.trimmed();
                if (answer.left(compared).compare(captchaChallenge, Qt::CaseInsensitive) != 0)
                {
                    WriteDebugLogWarning("Captcha answer failed (%s)", DbgGetClientInfo());
                    // Back to no challenge, so the peer's next message gets a fresh picture.
                    // captchasSent is kept: a first or second failure is answered with wrong, but
                    // after the third picture 3 < 3 is false and the verdict says no more.
                    chatCaptchaState = CAPTCHA_NONE;
                    captchaChallenge.clear();
                    withheldMessage.clear();
                    auto verdict = std::make_unique<Packet>(OP_CHATCAPTCHARES, 1, PROT_EXTENDED);
                    verdict->GetPayload()[0] =
                        captchasSent < MAX_CAPTCHAS ? CAPTCHA_RESULT_WRONG : CAPTCHA_RESULT_NO_MORE;
                    theStats.AddUpOverheadOther(verdict->GetSize());
                    SafeConnectAndSendPacket(std::move(verdict));
                    return;
                }
                WriteDebugLog("Captcha solved, showing withheld message (%s)", DbgGetClientInfo());
                chatCaptchaState = CAPTCHA_SOLVED;
                // The answer itself is never shown. The message that triggered the challenge takes
                // its place and still has to pass the spam test below.
                message = withheldMessage;
                withheldMessage.clear();
                captchaChallenge.clear();
                captchasSent = 0;
                auto verdict = std::make_unique<Packet>(OP_CHATCAPTCHARES, 1, PROT_EXTENDED);
                verdict->GetPayload()[0] = CAPTCHA_RESULT_SOLVED;
                theStats.AddUpOverheadOther(verdict->GetSize());
                // False: this object is gone with its connection.
                if (!SafeConnectAndSendPacket(std::move(verdict)))
                    return;
            }
            else if (GetFlag(FLAG_CAPTCHAS))
            {
                // After three pictures without a solution, further messages are dropped without a
                // reply.
                if (captchasSent >= MAX_CAPTCHAS)
                    return;
                // Kept until the captcha is solved, so the peer need not write its message again.
                withheldMessage = message;
                CSafeMemFile challenge(1024);
                // The number of tags before the picture, here none. ProcessCaptchaRequest reads
                // the same layout: count, tags, then picture bytes to the end.
                challenge.WriteUInt8(0);
                const CChatCaptcha captcha;
                if (!captcha.WritePicture(challenge))
                {
                    WriteDebugLogError("Failed to create Captcha for client %s", DbgGetClientInfo());
                    return;
                }
                captchaChallenge = captcha.GetCaptchaText();
                ++captchasSent;
                chatCaptchaState = CAPTCHA_CHALLENGE_SENT;
                auto packet = Packet::PacketFromMemFile(challenge, PROT_EXTENDED, OP_CHATCAPTCHAREQ);
                theStats.AddUpOverheadOther(packet->GetSize());
                SafeConnectAndSendPacket(std::move(packet));
                return;
            }
            else
            {
                // captchasSent doubles as a mark that the notice went out, so a peer without
                // captcha support is told once and ignored in silence afterwards.
                if (captchasSent == 0)
                {
                    captchasSent = 1;
                    WriteDebugLog(
                        "Received message from client not supporting captchs, filtered and sent notifier (%s)",
                        DbgGetClientInfo());
                    // Last: a failed send ends this object with its connection.
                    SendChatMessage(QString::fromLatin1(CAPTCHA_NOTICE));
                }
                else
                    WriteDebugLog(
                        "Received message from client not supporting captchs, filtered, didn't sent notifier (%s)",
                        DbgGetClientInfo());
                return;
            }
        }

        if (!isFriend)
        {
            // Read before SetSpammer sets the flag below, so that the log names only peers marked
            // earlier. A stranger we never wrote to is marked for a link in its text or once
            // messagesReceived is above 3; after we have written, neither counts.
            const bool wasSpammer = IsSpammer();
            // Once we have written to the peer, only an earlier verdict counts.
            if (wasSpammer || (messagesSent == 0 && (HasSpamMarker(message) || messagesReceived > SPAM_MESSAGE_COUNT)))
            {
                if (CPreferenceStore::GetVerbose() && wasSpammer)
                    WriteDebugLog("'%s' has been marked as spammer", userName ? *userName : QString());
                SetSpammer(true);
                ChatSessions().CloseSessionOf(*this);
                return;
            }
        }
    }

    ChatSessions().HandleIncomingMessage(*this, message);
}

void CUpDownClient::SendChatMessage(const QString& message)
{
    // One UTF-16 unit takes at most three bytes in UTF-8, so ten characters ask for 32 bytes.
    CSafeMemFile data(message.size() * 3 + 2);
    data.WriteString(message, unicodeSupport ? StrEncodingRawUtf8 : StrEncodingLocal);
    auto packet = Packet::PacketFromMemFile(data, PROT_EDONKEY, OP_MESSAGE);
    theStats.AddUpOverheadOther(packet->GetSize());
    SafeConnectAndSendPacket(std::move(packet));
}

// Takes a captcha picture from a peer we wrote to. It is accepted only while we are waiting for
// one and a chat with the peer is open, so an unasked picture is never decoded.
void CUpDownClient::ProcessCaptchaRequest(CSafeMemFile& data)
{
    if (chatCaptchaState != CAPTCHA_ACCEPTING || chatState == 0 || !ChatSessions().FindChatItem(*this))
    {
        WriteDebugLogWarning("Received captcha request from client, but don't accepting it at this time (%s)",
                             DbgGetClientInfo());
        return;
    }
    // The tags are read and dropped only to move the position to the picture, whose size is
    // whatever remains.
    const uint8_t tagCount = data.ReadUInt8();
    for (uint8_t i = 0; i < tagCount; ++i)
        CTag::CTagFromFile(data);

    const auto size = qint64(data.GetLength() - data.GetPosition());
    if (size < MIN_CAPTCHA_BYTES || size > MAX_CAPTCHA_BYTES)
    {
        WriteDebugLogWarning("Received captcha request from client, size sanitize check failed (%u) (%s)",
                             unsigned(size), DbgGetClientInfo());
        return;
    }
    QByteArray bytes(int(size), Qt::Uninitialized);
    data.Read(bytes.data(), size_t(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "bmp");
    // The header's size is checked before any pixel is decoded: a few bytes may claim a huge picture.
    const QSize claimed = reader.size();
    // Stays null when the claimed size is out of range, so the test below covers both a refused
    // header and a failed decode.
    QImage picture;
    if (claimed.height() >= MIN_CAPTCHA_SIDE && claimed.height() <= MAX_CAPTCHA_HEIGHT &&
        claimed.width() >= MIN_CAPTCHA_SIDE && claimed.width() <= MAX_CAPTCHA_WIDTH)
        picture = reader.read();
    if (picture.isNull() || picture.size() != claimed)
    {
        WriteDebugLogWarning("Received captcha request from client, processing image failed or invalid pixel size (%s)",
                             DbgGetClientInfo());
        return;
    }
    const QImage bitmap = picture.convertToFormat(QImage::Format_RGB32);
    if (bitmap.isNull())
    {
        WriteDebugLogWarning("Received captcha request from client, Creating bitmap failed (%s)", DbgGetClientInfo());
        return;
    }
    chatCaptchaState = CAPTCHA_RECEIVED;
    ChatSessions().DisplayCaptchaChallenge(*this, bitmap);
}

// Shows the peer's verdict on the solution we sent.
void CUpDownClient::ProcessCaptchaReqRes(uint8_t result)
{
    // Worked out before the state is reset on the next line. Any verdict, expected or not, ends
    // our captcha exchange.
    const bool expected =
        chatCaptchaState == CAPTCHA_SOLUTION_SENT && chatState != 0 && ChatSessions().FindChatItem(*this);
    chatCaptchaState = CAPTCHA_NONE;
    if (!expected)
    {
        WriteDebugLogWarning("Received captcha result from client, but don't accepting it at this time (%s)",
                             DbgGetClientInfo());
        return;
    }
    ChatSessions().ShowStatusText(
        *this, LoadResourceString(result == CAPTCHA_RESULT_SOLVED ? STRING_CAPTCHA_PASSED : STRING_CAPTCHA_WRONG));
}
