#pragma once

#include <QString>

#include <cstdint>

// Mails a notification: composes it, envelopes it for the recipient's certificate when one is named, and sends
// it over SMTP, on a short-lived thread of its own. One mail is sent at a time in the whole process; the program's
// shut-down never waits for one.
class CNotifierMailThread final
{
public:
    struct SMail
    {
        QString smtpServer;
        uint16_t smtpPort = 25; // SMTP's own port; there is no setting for another
        QString sender;
        QString recipient;
        QString subject;
        QString body;
        // The subject text of the recipient's certificate; empty sends the text in the clear.
        QString certSubject;
        QString certFolder;
    };

    // Takes the mail's turn: mails are sent in the order their threads were made, one at a time. A mail that goes
    // without being run gives its turn up, so that the later ones never wait for it.
    explicit CNotifierMailThread(SMail mail);
    CNotifierMailThread(CNotifierMailThread&& other) noexcept;
    CNotifierMailThread(const CNotifierMailThread&) = delete;
    CNotifierMailThread& operator=(const CNotifierMailThread&) = delete;
    ~CNotifierMailThread();

    // On the main thread: starts a mail of the event kind's subject with the text, when mail is configured. The
    // notifications of the pop-up kinds that are mailed end here.
    static void SendNotificationMail(int kind, const QString& text);
    // "Ovrix Notification", followed by ": " and the event kind's text for the kinds that have one.
    static QString Subject(int kind);
    // The reason an address may not go into a command or a header, empty when it may.
    static QString AddressProblem(const QString& address);

    // Sends the mail on the calling thread once the mails made before it are done; failures are debug warnings.
    void Run();

private:
    // The text entity that is enveloped.
    QByteArray PlainEntity() const;
    void Send() const;
    static bool IsClosing();

    SMail mail;
    uint64_t turn = 0;
    bool holdsTurn = true;
};
