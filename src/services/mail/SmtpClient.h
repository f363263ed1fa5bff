#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QSslSocket>
#include <QString>

#include <cstdint>
#include <functional>

// A blocking SMTP client for one worker thread: greets the server, switches to TLS whenever the server offers
// STARTTLS, and sends mails to one recipient each. Every step waits at most STEP_TIMEOUT_MS on the program's
// clock and gives up at once when the stop check says so. Failures leave a text in LastError.
class CSmtpClient final
{
public:
    static constexpr uint64_t STEP_TIMEOUT_MS = 30000;
    // A server's reply, all its lines together, is refused beyond this.
    static constexpr qsizetype MAX_REPLY_BYTES = 64 * 1024;

    explicit CSmtpClient(std::function<bool()> stopCheck);
    CSmtpClient(const CSmtpClient&) = delete;
    CSmtpClient& operator=(const CSmtpClient&) = delete;

    // Connects, reads the greeting and says EHLO (HELO when that is refused), then STARTTLS when offered. A
    // certificate that does not verify is logged and kept; a handshake that fails ends the connection.
    bool Connect(const QString& host, uint16_t port);
    bool Takes8BitMime() const { return extensions.contains("8BITMIME"); }
    // The message with any line ends; it goes with CRLF line ends and its dots stuffed.
    bool SendMail(const QByteArray& sender, const QByteArray& recipient, const QByteArray& message, bool eightBit);
    void Quit();

    const QString& LastError() const { return lastError; }

private:
    struct SReply
    {
        int code = 0;
        QByteArrayList lines; // the text of each line, without its code
    };

    bool Greet();
    bool StartTls(const QString& host);
    bool Command(const QByteArray& line, int expectedCode, SReply* reply = nullptr);
    bool ReadReply(SReply& reply);
    bool ReadLine(QByteArray& line, qsizetype& budget);
    bool Write(const QByteArray& bytes);
    // Waits for the condition in short slices until the step's time is up or the stop check holds.
    bool WaitFor(const std::function<bool(int sliceMs)>& step, const char* what);
    bool Fail(const QString& error);

    std::function<bool()> stop;
    QSslSocket socket;
    QByteArrayList extensions;
    QString lastError;
};
