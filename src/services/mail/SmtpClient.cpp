#include "services/mail/SmtpClient.h"

#include "core/log/Log.h"
#include "platform/Clock.h"
#include "services/mail/MimeMessage.h"

#include <QHostAddress>
#include <QSslError>

namespace
{
constexpr int WAIT_SLICE_MS = 50;

// The address literal EHLO names us by, as a client without a name of its own says it.
QByteArray AddressLiteral(const QHostAddress& address)
{
    if (address.protocol() == QAbstractSocket::IPv6Protocol && !address.toIPv4Address())
        return "[IPv6:" + address.toString().toLatin1() + "]";
    return "[" + QHostAddress(address.toIPv4Address()).toString().toLatin1() + "]";
}
} // namespace

CSmtpClient::CSmtpClient(std::function<bool()> stopCheck) : stop(std::move(stopCheck)) {}

bool CSmtpClient::Fail(const QString& error)
{
    lastError = error;
    socket.abort();
    return false;
}

bool CSmtpClient::WaitFor(const std::function<bool(int sliceMs)>& step, const char* what)
{
    const uint64_t deadline = CClock::GetTickCount64() + STEP_TIMEOUT_MS;
    for (;;)
    {
        if (stop && stop())
            return Fail(QStringLiteral("the program is closing"));
        if (step(WAIT_SLICE_MS))
            return true;
        if (socket.state() == QAbstractSocket::UnconnectedState)
            return Fail(socket.error() == QAbstractSocket::UnknownSocketError
                            ? QStringLiteral("the server closed the connection")
                            : socket.errorString());
        if (CClock::GetTickCount64() >= deadline)
            return Fail(QStringLiteral("no %1 within %2 s").arg(QLatin1String(what)).arg(STEP_TIMEOUT_MS / 1000));
    }
}

bool CSmtpClient::Connect(const QString& host, uint16_t port)
{
    lastError.clear();
    extensions.clear();
    socket.connectToHost(host, port);
    if (!WaitFor([this](int ms) { return socket.waitForConnected(ms); }, "connection"))
        return false;
    SReply greeting;
    if (!ReadReply(greeting))
        return false;
    if (greeting.code / 100 != 2)
        return Fail(QStringLiteral("the server refused us: %1").arg(QString::fromUtf8(greeting.lines.join(' '))));
    if (!Greet())
        return false;
    return !extensions.contains("STARTTLS") || StartTls(host);
}

bool CSmtpClient::Greet()
{
    const QByteArray domain = AddressLiteral(socket.localAddress());
    SReply reply;
    if (!Command("EHLO " + domain, 2, &reply))
    {
        if (socket.state() != QAbstractSocket::ConnectedState || reply.code / 100 != 5)
            return false;
        lastError.clear();
        return Command("HELO " + domain, 2);
    }
    // The first line names the server; each further one starts with an extension's keyword.
    extensions.clear();
    for (qsizetype i = 1; i < reply.lines.size(); ++i)
        extensions.append(reply.lines[i].trimmed().split(' ').first().toUpper());
    return true;
}

bool CSmtpClient::StartTls(const QString& host)
{
    if (!Command("STARTTLS", 2))
        return false;
    // A certificate that does not verify still encrypts the mail, which would otherwise go in the clear: it is
    // logged below, never a reason to fall back to plain text.
    socket.setPeerVerifyName(host);
    socket.ignoreSslErrors();
    socket.startClientEncryption();
    if (!WaitFor([this](int ms) { return socket.waitForEncrypted(ms) || socket.isEncrypted(); }, "TLS handshake"))
        return Fail(QStringLiteral("TLS handshake failed: %1").arg(lastError));
    QStringList errors;
    for (const QSslError& error : socket.sslHandshakeErrors())
        errors.append(error.errorString());
    if (!errors.isEmpty())
        WriteDebugLogWarning("E-Mail Notification: The certificate of SMTP server '%s' does not verify - %s", host,
                             errors.join(QStringLiteral("; ")));
    return Greet();
}

bool CSmtpClient::Write(const QByteArray& bytes)
{
    if (socket.write(bytes) != bytes.size())
        return Fail(socket.errorString());
    return WaitFor(
        [this](int ms)
        {
            if (socket.bytesToWrite() == 0 && socket.encryptedBytesToWrite() == 0)
                return true;
            socket.waitForBytesWritten(ms);
            return socket.bytesToWrite() == 0 && socket.encryptedBytesToWrite() == 0;
        },
        "room to send");
}

bool CSmtpClient::ReadLine(QByteArray& line, qsizetype& budget)
{
    bool tooLong = false;
    const bool ready = WaitFor(
        [&](int ms)
        {
            if (!socket.canReadLine())
                socket.waitForReadyRead(ms);
            tooLong = !socket.canReadLine() && socket.bytesAvailable() > budget;
            return socket.canReadLine() || tooLong;
        },
        "reply");
    if (!ready)
        return false;
    if (tooLong)
        return Fail(QStringLiteral("the server's reply is too long"));
    line = socket.readLine(budget + 1);
    budget -= line.size();
    if (budget < 0 || !line.endsWith('\n'))
        return Fail(QStringLiteral("the server's reply is too long"));
    line = line.trimmed();
    return true;
}

bool CSmtpClient::ReadReply(SReply& reply)
{
    reply = {};
    qsizetype budget = MAX_REPLY_BYTES;
    for (;;)
    {
        QByteArray line;
        if (!ReadLine(line, budget))
            return false;
        bool numeric = false;
        const int code = line.left(3).toInt(&numeric);
        if (!numeric || line.size() < 3 || (line.size() > 3 && line[3] != ' ' && line[3] != '-') ||
            (reply.code != 0 && code != reply.code))
            return Fail(QStringLiteral("the server's reply does not read as SMTP: %1").arg(QString::fromUtf8(line)));
        reply.code = code;
        reply.lines.append(line.mid(4));
        if (line.size() == 3 || line[3] == ' ')
            return true;
    }
}

bool CSmtpClient::Command(const QByteArray& line, int expectedClass, SReply* reply)
{
    SReply own;
    SReply& answer = reply ? *reply : own;
    if (!Write(line + "\r\n") || !ReadReply(answer))
        return false;
    if (answer.code / 100 == expectedClass)
        return true;
    lastError = QStringLiteral("%1 answered %2 %3")
                    .arg(QString::fromLatin1(line.split(' ').first()))
                    .arg(answer.code)
                    .arg(QString::fromUtf8(answer.lines.join(' ')));
    return false;
}

bool CSmtpClient::SendMail(const QByteArray& sender, const QByteArray& recipient, const QByteArray& message,
                           bool eightBit)
{
    lastError.clear();
    if (!Command("MAIL FROM:<" + sender + ">" + (eightBit ? " BODY=8BITMIME" : ""), 2) ||
        !Command("RCPT TO:<" + recipient + ">", 2) || !Command("DATA", 3))
        return false;
    // A line that starts with a dot gets a second one, so that only our own "." ends the data.
    QByteArray data;
    for (const QByteArray& line : CMimeMessage::SplitLines(message))
        data += (line.startsWith('.') ? "." + line : line) + "\r\n";
    data += ".";
    return Command(data, 2);
}

void CSmtpClient::Quit()
{
    if (socket.state() == QAbstractSocket::ConnectedState && Command("QUIT", 2))
    {
        // The connection ends in order, both sides' FIN (and TLS's close) included.
        socket.disconnectFromHost();
        WaitFor([this](int ms)
                { return socket.state() == QAbstractSocket::UnconnectedState || socket.waitForDisconnected(ms); },
                "end of the connection");
    }
    socket.abort();
}
