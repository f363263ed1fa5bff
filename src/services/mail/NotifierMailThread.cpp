/*
 * Sends notification mails without holding up the caller: the settings are checked and copied into
 * a job, and a detached thread encrypts and delivers it. Each job takes a number when it is made,
 * and a process-wide turn lets the jobs work one at a time in that order. A number that is taken
 * must also be passed on, or the later mails wait forever; Run and the destructor share this duty
 * through holdsTurn. Closing of the program is checked between the steps, so that waiting jobs end
 * early.
 */
#include "services/mail/NotifierMailThread.h"

#include "core/registry/ServiceRegistry.h"
#include "core/log/Log.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "files/hashing/HashingControl.h"
#include "platform/Clock.h"
#include "services/mail/MimeMessage.h"
#include "services/mail/SmimeEncryptor.h"
#include "services/mail/SmtpClient.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

namespace
{
constexpr uint32_t STRING_NOTIFICATION = 1415;

// The process-wide mail lock, handed on in the order the mails were made.
class CMailTurns final
{
public:
    static CMailTurns& Instance()
    {
        static CMailTurns turns;
        return turns;
    }
    // Numbers start at 0, as serving does, so the first mail does not wait.
    uint64_t Take()
    {
        std::lock_guard lock(mutex);
        return next++;
    }
    // A turn may be waited for only before it is passed: serving never goes back, so a later wait
    // would not end.
    void WaitFor(uint64_t turn)
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return serving == turn; });
    }
    // The turn is done, or given up before it came.
    void Pass(uint64_t turn)
    {
        {
            std::lock_guard lock(mutex);
            // Turns can be given up out of order. If 3 is served and 4 passes first, 4 is stored
            // and serving stays at 3; when 3 passes, the loop removes both and serving becomes 5.
            passed.insert(turn);
            while (passed.erase(serving) != 0)
                ++serving;
        }
        // Each waiter waits for a different number, so waking a single one could hit the wrong
        // thread and leave the right one asleep.
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t next = 0;
    uint64_t serving = 0;
    std::set<uint64_t> passed;
};

QString Escaped(const QString& text)
{
    QString escaped;
    // A line feed in a setting shows up as \x0a and cannot break the log line.
    for (const QChar c : text)
        escaped += c.unicode() < 0x20 ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0')) : QString(c);
    return escaped;
}
} // namespace

// The numbers are string resources; 0 stands for no second text, so an unlisted kind gets the
// general text alone.
QString CNotifierMailThread::Subject(int kind)
{
    uint32_t second = 0;
    switch (kind)
    {
    case 2:
        second = 576;
        break;
    case 3:
        second = 577;
        break;
    case 4:
        second = 574;
        break;
    case 5:
        second = 828;
        break;
    case 6:
        second = 766;
        break;
    case 7:
        second = 1086;
        break;
    default:
        break;
    }
    const QString first = LoadResourceString(STRING_NOTIFICATION);
    return second != 0 ? first + QStringLiteral(": ") + LoadResourceString(second) : first;
}

// An empty result means that no problem was found. Characters are checked before the '@', so "a b"
// is reported for its blank.
QString CNotifierMailThread::AddressProblem(const QString& address)
{
    // Anything that ends a command line or an address, or a blank, would let the setting speak to the server.
    for (const QChar c : address)
        if (c.unicode() <= 0x20 || c.unicode() == 0x7F || c == u'<' || c == u'>')
            return QStringLiteral("it holds a control character, a blank, '<' or '>'");
    if (!address.contains(u'@'))
        return QStringLiteral("it holds no '@'");
    return {};
}

void CNotifierMailThread::SendNotificationMail(int kind, const QString& text)
{
    if (!CPreferenceStore::GetBool(EPref::NotifierSendMail))
        return;
    SMail mail;
    mail.smtpServer = CPreferenceStore::GetText(EPref::NotifierMailServer).trimmed();
    mail.recipient = CPreferenceStore::GetText(EPref::NotifierMailRecipient).trimmed();
    mail.sender = CPreferenceStore::GetText(EPref::NotifierMailSender).trimmed();
    if (mail.smtpServer.isEmpty() || mail.recipient.isEmpty() || mail.sender.isEmpty())
        return;
    if (theApp.ovrixdlg == nullptr || !theApp.IsRunning())
        return;
    for (const auto& [role, address] : {std::pair{"sender", mail.sender}, std::pair{"recipient", mail.recipient}})
        if (const QString problem = AddressProblem(address); !problem.isEmpty())
        {
            WriteDebugLogWarning("E-Mail Notification: The %s address '%s' cannot be used - %s", role, Escaped(address),
                                 problem);
            return;
        }
    mail.certSubject = CPreferenceStore::GetText(EPref::NotifierMailEncryptCertName).trimmed();
    mail.certFolder = CSmimeEncryptor::DefaultFolder();
    mail.subject = Subject(kind);
    mail.body = text;
    try
    {
        // The job is moved into the thread and owns copies of all settings, so nothing refers back
        // to this call. If the thread cannot start, the constructor throws and the destroyed job
        // passes its turn, which keeps later mails from waiting for it.
        std::thread(
            [job = CNotifierMailThread(std::move(mail))]() mutable
            {
                CHashingControl::LowerThreadPriority();
                job.Run();
            })
            .detach();
    }
    catch (const std::system_error& error)
    {
        WriteDebugLogWarning("E-Mail Notification: Failed to start the mail thread - %s", error.what());
    }
}

// The turn is taken here, on the thread that makes the mail, because the new threads may start
// running in any order.
CNotifierMailThread::CNotifierMailThread(SMail mailToSend)
    : mail(std::move(mailToSend)), turn(CMailTurns::Instance().Take())
{
}

// The source gives up its duty along with its data; otherwise its destructor would pass the turn
// while the mail is still being sent, and the next one would start too early.
CNotifierMailThread::CNotifierMailThread(CNotifierMailThread&& other) noexcept
    : mail(std::move(other.mail)), turn(other.turn), holdsTurn(std::exchange(other.holdsTurn, false))
{
}

CNotifierMailThread::~CNotifierMailThread()
{
    if (holdsTurn)
        CMailTurns::Instance().Pass(turn);
}

bool CNotifierMailThread::IsClosing()
{
    return !theApp.IsRunning();
}

// This is the part that gets encrypted, with content headers of its own. It can be 8bit whatever
// the server takes, because the encrypted result travels as base64.
QByteArray CNotifierMailThread::PlainEntity() const
{
    return "Content-Type: text/plain;\r\n\tformat=flowed;\r\n\tcharset=\"utf-8\"\r\nContent-Transfer-Encoding: "
           "8bit\r\n\r\n" +
           CMimeMessage::JoinCrlf(CMimeMessage::SplitLines(mail.body.toUtf8()));
}

void CNotifierMailThread::Run()
{
    CMailTurns::Instance().WaitFor(turn);
    Send();
    // Cleared so that the destructor does not pass the same turn again; a number already behind
    // serving would stay in the set for good.
    holdsTurn = false;
    CMailTurns::Instance().Pass(turn);
}

void CNotifierMailThread::Send() const
{
    // Earlier mails may have taken long, so the program can be closing by the time the turn comes.
    if (IsClosing())
        return;
    QByteArray encrypted;
    // With a certificate name set, a failed encryption ends the job instead of falling back to
    // plain text. An empty body stops a plain mail only.
    if (!mail.certSubject.isEmpty())
    {
        if (!CSmimeEncryptor::EncryptMessage(PlainEntity(), encrypted, mail.certSubject, mail.certFolder))
            return;
    }
    else if (mail.body.isEmpty())
        return;

    CSmtpClient client(&CNotifierMailThread::IsClosing);
    if (!client.Connect(mail.smtpServer, mail.smtpPort))
    {
        WriteDebugLogWarning("E-Mail Notification: Failed to connect to SMTP server '%s' - %s", mail.smtpServer,
                             client.LastError());
        return;
    }
    if (IsClosing())
        return;
    // The date is that of sending, after the wait for the turn and the connection, not that of the
    // event.
    const CMimeMessage message(mail.sender, mail.recipient, mail.subject, CClock::GetTime());
    bool eightBit = false;
    const QByteArray data =
        encrypted.isEmpty()
            ? message.ComposeText(mail.body, client.Takes8BitMime(), eightBit)
            : message.ComposeRawAttachment(
                  encrypted, "application/x-pkcs7-mime;\r\n\tformat=flowed;\r\n\tsmime-type=enveloped-data",
                  "smime.p7m");
    // eightBit was set while data was composed and stays false for an encrypted mail.
    if (!client.SendMail(mail.sender.toUtf8(), mail.recipient.toUtf8(), data, eightBit))
        WriteDebugLogWarning("E-Mail Notification: Failed to send e-mail to '%s' - %s", mail.recipient,
                             client.LastError());
    // Reached after a failed SendMail too, so the session is ended either way.
    client.Quit();
}
