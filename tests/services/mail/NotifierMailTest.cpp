/*
 * Tests how a notification mail is built, encrypted and handed to an SMTP server, and that it is
 * dropped when something goes wrong. The NotifierMail fixture supplies a temporary folder, a log
 * capture and a ready mail, which Send() runs on the calling thread. Most delivery tests use an
 * SMTP sink process and examine the mail it reports. Tests of bad or silent servers use
 * NotifierMailServer instead, where the mail runs on a second thread while the test's event loop
 * plays the server. Those tests set the greeting and reply before StartSending(), and read the log
 * after WaitUntilSent() has emptied the log queues.
 */
#include "LogCapture.h"
#include "LoopbackCapture.h"
#include "SmtpSinkProcess.h"
#include "TestFiles.h"
#include "TestNames.h"
#include "TestTools.h"
#include "TestWait.h"
#include "core/registry/ServiceRegistry.h"
#include "core/log/LogService.h"
#include "core/settings/PreferenceStore.h"
#include "platform/Clock.h"
#include "services/mail/NotifierMailThread.h"

#include <QDir>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Qt::StringLiterals;

namespace
{
const QString BODY = u"Downloaded:\nété 東京.avi"_s;
// BODY as it must stand in the decrypted mail: the LF has become CRLF and the last line has gained
// an end of its own.
const QByteArray BODY_ENTITY_TEXT = "Downloaded:\r\nété 東京.avi\r\n";

// Every line end of the bytes is CRLF.
bool OnlyCrlfLineEnds(const QByteArray& bytes)
{
    // Looks at both halves of a pair: a CR needs an LF after it and an LF needs a CR before it.
    // "a\r\nb" passes, "\r\n\n" fails at its last byte, and empty input passes.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        if ((bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n')) ||
            (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')))
            return false;
    return true;
}

QString Unix(QString text)
{
    // Lets text be compared without regard to which of the two line ends the sink reports.
    return text.replace(u"\r\n"_s, u"\n"_s);
}

// Holds the paths of the two PEM files, not their contents.
struct SCertificate
{
    QString cert;
    QString key;
};

// A self-signed certificate with its key, made by openssl as a user would.
SCertificate MakeCertificate(const QString& folder, const QString& name, const QString& subject,
                             const QStringList& keyOptions = {u"-newkey"_s, u"rsa:2048"_s})
{
    // The key options are put into the middle of the command so that a case can ask for another
    // key type. With -nodes the key file has no passphrase, so openssl does not stop to ask for
    // one.
    const SCertificate made{folder + u'/' + name + u".pem"_s, folder + u'/' + name + u".key"_s};
    RunTool(u"openssl"_s, QStringList{u"req"_s, u"-x509"_s} + keyOptions +
                              QStringList{u"-nodes"_s, u"-keyout"_s, made.key, u"-out"_s, made.cert, u"-subj"_s,
                                          subject, u"-days"_s, u"2"_s});
    return made;
}

class NotifierMail : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        // The certificate folder exists before each test body; the case that needs it missing
        // removes it again.
        ASSERT_TRUE(QDir().mkpath(CertFolder()));
    }

    QString CertFolder() const { return folder.filePath(u"addressbook"_s); }

    CNotifierMailThread::SMail Mail(uint16_t port) const
    {
        // A complete mail that would go out unencrypted: certSubject is left as SMail sets it, and
        // the encryption tests fill it in.
        CNotifierMailThread::SMail mail;
        mail.smtpServer = u"127.0.0.1"_s;
        mail.smtpPort = port;
        mail.sender = u"ovrix@example.org"_s;
        mail.recipient = u"user@example.org"_s;
        mail.subject = CNotifierMailThread::Subject(3);
        mail.body = BODY;
        mail.certFolder = CertFolder();
        return mail;
    }

    // Run() is called directly, without a thread, so the attempt is over when this returns and the
    // log can be examined at once.
    static void Send(CNotifierMailThread::SMail mail) { CNotifierMailThread(std::move(mail)).Run(); }

    QTemporaryDir folder;
    CLogCapture log;
};

// One server ability and body shape, with the transfer encoding the mail must then have.
struct STextCase
{
    const char* name;
    bool serverTakes8Bit;
    bool longLine;
    const char* encoding;
};

class NotifierMailText : public NotifierMail, public testing::WithParamInterface<STextCase>
{
};

// Lines that look like the end of the data or like commands, a lone CR and a lone LF: one mail to one recipient,
// the text intact, every line end CRLF, 8bit only where the server announced 8BITMIME and no line is too long.
TEST_P(NotifierMailText, ArrivesIntactAsOneMailToOneRecipient)
{
    const STextCase& c = GetParam();
    // The sink announces 8BITMIME unless it is told not to, so the empty option list is the 8-bit
    // server.
    CSmtpSinkProcess sink(folder.path(), c.serverTakes8Bit ? QStringList{} : QStringList{u"--no-8bitmime"_s});
    ASSERT_NE(sink.Port(), 0) << sink.Errors();
    // A line that is just "." would end the SMTP data early, and a leading dot is lost unless the
    // sender doubles it. The MAIL and RCPT lines would turn into commands if the data ended too
    // soon.
    QString body = u".\n..x\r\n\r\n.\r\nMAIL FROM:<e@x>\r\nRCPT TO:<f@x>\r\nlone CR\rlone LF\nété 東京.avi"_s;
    // 1200 characters are more than an SMTP line may hold, so this body needs quoted-printable
    // even where the server takes 8-bit text.
    if (c.longLine)
        body += u'\n' + QString(1200, u'z') + u" ."_s;
    CNotifierMailThread::SMail mail = Mail(sink.Port());
    mail.body = body;
    Send(mail);
    EXPECT_TRUE(log.problems.isEmpty()) << log.problems.join(u'\n').toStdString();

    ASSERT_TRUE(sink.WaitForMails(1)) << sink.Errors();
    const QJsonObject got = sink.Mails()[0];
    // One mail over one connection shows that no body line was taken for a command that began
    // another.
    EXPECT_EQ(sink.Mails().size(), 1u);
    EXPECT_EQ(sink.ConnectionCount(), 1u);
    EXPECT_EQ(got["mail_from"_L1].toString(), u"ovrix@example.org"_s);
    EXPECT_EQ(got["rcpt_tos"_L1].toArray(), QJsonArray{u"user@example.org"_s});
    // The 8BITMIME option and the 8bit encoding must go together: the option is expected in the
    // 8bit case and must be absent in the two quoted-printable ones.
    EXPECT_EQ(got["mail_options"_L1].toArray().contains(u"BODY=8BITMIME"_s),
              QString::fromLatin1(c.encoding) == "8bit"_L1);
    EXPECT_EQ(CSmtpSinkProcess::Header(got, u"From"_s), u"ovrix@example.org"_s);
    EXPECT_EQ(CSmtpSinkProcess::Header(got, u"To"_s), u"user@example.org"_s);
    EXPECT_EQ(CSmtpSinkProcess::Header(got, u"Subject"_s), u"Ovrix Notification: Download finished"_s);
    EXPECT_FALSE(CSmtpSinkProcess::Header(got, u"Date"_s).isEmpty());
    EXPECT_EQ(got["transfer_encoding"_L1].toString(), QString::fromLatin1(c.encoding));
    EXPECT_EQ(got["params"_L1].toObject()["charset"_L1].toString(), u"utf-8"_s);
    EXPECT_TRUE(got["defects"_L1].toArray().isEmpty());
    // The lone CR and the lone LF have each become a full line end, and the last line has gained
    // one; otherwise the body is unchanged, dots included.
    QString expected = u".\n..x\n\n.\nMAIL FROM:<e@x>\nRCPT TO:<f@x>\nlone CR\nlone LF\nété 東京.avi\n"_s;
    if (c.longLine)
        expected += QString(1200, u'z') + u" .\n"_s;
    EXPECT_EQ(Unix(got["text"_L1].toString()).toStdString(), expected.toStdString());
    const QByteArray raw = CSmtpSinkProcess::Raw(got);
    EXPECT_TRUE(OnlyCrlfLineEnds(raw)) << raw.toStdString();
    for (const QByteArray& line : raw.split('\n'))
        EXPECT_LE(line.size(), 1000) << "a line longer than SMTP allows";
}

// The third case differs from the first in the long line alone, so it is the line length that
// changes the encoding there.
INSTANTIATE_TEST_SUITE_P(Cases, NotifierMailText,
                         testing::Values(STextCase{"EightBitServer", true, false, "8bit"},
                                         STextCase{"SevenBitServer", false, false, "quoted-printable"},
                                         STextCase{"EightBitServerLongLine", true, true, "quoted-printable"}),
                         ByCaseName());

TEST(NotifierMailSubject, NamesTheEventKind)
{
    // Kinds 2 to 7 have a text of their own. Kind 1 and the values just outside the range, 0 and
    // 8, get the bare title.
    const std::vector<std::pair<int, QString>> subjects = {
        {1, u"Ovrix Notification"_s},
        {2, u"Ovrix Notification: Chat message received"_s},
        {3, u"Ovrix Notification: Download finished"_s},
        {4, u"Ovrix Notification: Log entry added"_s},
        {5, u"Ovrix Notification: Error"_s},
        {6, u"Ovrix Notification: New Ovrix version detected"_s},
        {7, u"Ovrix Notification: Download added"_s},
        {0, u"Ovrix Notification"_s},
        {8, u"Ovrix Notification"_s},
    };
    for (const auto& [kind, subject] : subjects)
        EXPECT_EQ(CNotifierMailThread::Subject(kind), subject) << kind;
}

TEST(NotifierMailAddress, RefusesWhatCouldForgeCommandsOrHeaders)
{
    // An address literal in brackets is as good as a domain name.
    for (const char* good : {"user@example.org", "a.b+c@[127.0.0.1]"})
        EXPECT_TRUE(CNotifierMailThread::AddressProblem(QString::fromUtf8(good)).isEmpty()) << good;
    // Line breaks could start a new command or header, and angle brackets could close the address
    // early. A space, a missing @ and an empty address are refused as well.
    for (const char* bad : {"e@x>\r\nRCPT TO:<f@x", "e@x\nBcc: f@x", "<e@x", "e@x>", "e x@y", "nobody", ""})
        EXPECT_FALSE(CNotifierMailThread::AddressProblem(QString::fromUtf8(bad)).isEmpty()) << bad;
}

// A translated subject outside ASCII goes as encoded words on folded lines that Python reads back whole.
TEST_F(NotifierMail, ASubjectOutsideAsciiIsEncoded)
{
    CSmtpSinkProcess sink(folder.path());
    ASSERT_NE(sink.Port(), 0) << sink.Errors();
    CNotifierMailThread::SMail mail = Mail(sink.Port());
    // The 40 umlauts alone take 80 bytes in UTF-8, more than one encoded word can carry, so the
    // subject has to be split and folded.
    mail.subject = u"Ovrix-Benachrichtigung: Herunterladen abgeschlossen – été 東京 "_s + QString(40, u'ä');
    Send(mail);
    ASSERT_TRUE(sink.WaitForMails(1)) << sink.Errors();
    const QJsonObject got = sink.Mails()[0];
    EXPECT_EQ(CSmtpSinkProcess::Header(got, u"Subject"_s), mail.subject);
    const QByteArray raw = CSmtpSinkProcess::Raw(got);
    EXPECT_TRUE(raw.contains("\r\nSubject: =?utf-8?B?")) << raw.left(600).toStdString();
    // Only the header block is measured, up to the first empty line. Splitting at LF leaves the CR
    // on each line, so 79 stands for 78 characters and the CR.
    for (const QByteArray& line : raw.left(raw.indexOf("\r\n\r\n")).split('\n'))
        EXPECT_LE(line.size(), 79) << line.toStdString();
}

// Follows an encrypted mail from the certificate lookup to the decrypted text: the outer headers,
// the content, the cipher and recipient in the envelope, and the log lines about the certificate.
TEST_F(NotifierMail, EnvelopedForTheNamedCertificateWithTripleDes)
{
    CPreferenceStore::SetValue(EPref::Verbose, 1);
    const SCertificate recipient = MakeCertificate(CertFolder(), u"recipient"_s, u"/CN=Test Recipient"_s);
    // A .pem file that is no certificate must not keep the lookup from finding the real one beside
    // it.
    WriteFile(CertFolder() + u"/0-notes.pem"_s, "not a certificate\n");
    CSmtpSinkProcess sink(folder.path());
    ASSERT_NE(sink.Port(), 0) << sink.Errors();
    CNotifierMailThread::SMail mail = Mail(sink.Port());
    // The certificate says "Test Recipient", so this also shows that part of the subject is enough
    // and that case does not matter.
    mail.certSubject = u"recipient"_s;
    Send(mail);
    ASSERT_TRUE(sink.WaitForMails(1)) << sink.Errors();
    const QJsonObject got = sink.Mails()[0];
    EXPECT_EQ(got["content_type"_L1].toString(), u"application/x-pkcs7-mime"_s);
    EXPECT_EQ(got["params"_L1].toObject()["smime-type"_L1].toString(), u"enveloped-data"_s);
    EXPECT_EQ(got["params"_L1].toObject()["name"_L1].toString(), u"smime.p7m"_s);
    EXPECT_EQ(got["filename"_L1].toString(), u"smime.p7m"_s);
    EXPECT_EQ(got["transfer_encoding"_L1].toString(), u"base64"_s);
    EXPECT_EQ(CSmtpSinkProcess::Header(got, u"MIME-Version"_s), u"1.0"_s);
    EXPECT_FALSE(CSmtpSinkProcess::Raw(got).contains("Downloaded"));

    const QString envelope = folder.filePath(u"smime.p7m"_s);
    // The sink hands over the payload still in base64, while openssl is told to expect plain DER.
    WriteFile(envelope, QByteArray::fromBase64(got["payload"_L1].toString().toLatin1()));
    const QByteArray entity =
        RunTool(u"openssl"_s, {u"cms"_s, u"-decrypt"_s, u"-inform"_s, u"DER"_s, u"-in"_s, envelope, u"-inkey"_s,
                               recipient.key, u"-recip"_s, recipient.cert});
    // What was encrypted is a whole MIME entity with its own headers. It can be 8bit inside
    // because the envelope around it travels as base64.
    EXPECT_EQ(entity.toStdString(), ("Content-Type: text/plain;\r\n\tformat=flowed;\r\n\tcharset=\"utf-8\"\r\n"
                                     "Content-Transfer-Encoding: 8bit\r\n\r\n" +
                                     BODY_ENTITY_TEXT)
                                        .toStdString());
    const QString printed = QString::fromUtf8(RunTool(
        u"openssl"_s, {u"cms"_s, u"-cmsout"_s, u"-print"_s, u"-noout"_s, u"-inform"_s, u"DER"_s, u"-in"_s, envelope}));
    // openssl prints "serial=" before the number; mid(7) drops those seven characters.
    const QString serial = QString::fromLatin1(
        RunTool(u"openssl"_s, {u"x509"_s, u"-serial"_s, u"-noout"_s, u"-in"_s, recipient.cert}).trimmed().mid(7));
    EXPECT_TRUE(printed.contains(u"des-ede3-cbc"_s)) << printed.toStdString();
    EXPECT_TRUE(printed.contains(u"CN=Test Recipient"_s)) << printed.toStdString();
    // The envelope names its recipient by issuer and serial number, so this ties it to the very
    // certificate made above.
    EXPECT_TRUE(printed.contains(u"serialNumber: 0x"_s + serial, Qt::CaseInsensitive)) << serial.toStdString();

    EXPECT_TRUE(log.Contains(u"E-Mail Encryption: Found certificate"_s));
    EXPECT_TRUE(log.Contains(u"E-Mail Encryption: Subject: CN=Test Recipient"_s));
    EXPECT_TRUE(log.Contains(u"E-Mail Encryption: Issuer: CN=Test Recipient"_s));
    const QStringList serialLines = log.lines.filter(u"E-Mail Encryption: Serial nr.: "_s);
    ASSERT_EQ(serialLines.size(), 1);
    // The search starts at 20 to pass the colon after "E-Mail Encryption", which is at position
    // 17, and finds the one after "Serial nr.". Spaces and letter case are evened out before the
    // comparison with openssl's number.
    EXPECT_EQ(serialLines[0].mid(serialLines[0].indexOf(u": "_s, 20) + 2).remove(u' ').toUpper(), serial);
}

struct SCertificateCase
{
    const char* name;
    const char* certSubject;
    // What the folder holds: "rsa" a matching RSA certificate, "ec" a matching one with an EC key, "junk" a file
    // that is no certificate, "big" a matching RSA certificate in a file above the size limit, "nothing": there
    // is no folder.
    const char* folderHolds;
    // Must turn up in exactly one logged problem.
    const char* warning;
};

class NotifierMailCertificate : public NotifierMail, public testing::WithParamInterface<SCertificateCase>
{
};

// A named certificate that cannot be used sends nothing at all: not even a connection is made.
TEST_P(NotifierMailCertificate, UnusableSendsNoMail)
{
    const SCertificateCase& c = GetParam();
    const QString holds = QString::fromLatin1(c.folderHolds);
    if (holds == "rsa"_L1)
        MakeCertificate(CertFolder(), u"recipient"_s, u"/CN=Test Recipient"_s);
    else if (holds == "ec"_L1)
        MakeCertificate(CertFolder(), u"recipient"_s, u"/CN=Test Recipient"_s,
                        {u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s, u"ec_paramgen_curve:prime256v1"_s});
    else if (holds == "junk"_L1)
        WriteFile(CertFolder() + u"/recipient.pem"_s,
                  "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydA==\n-----END CERTIFICATE-----\n");
    else if (holds == "nothing"_L1)
        ASSERT_TRUE(QDir(CertFolder()).removeRecursively());
    else if (holds == "big"_L1)
    {
        // Made outside the certificate folder, so that the oversized copy is the only certificate
        // the lookup can meet.
        const SCertificate made = MakeCertificate(folder.path(), u"recipient"_s, u"/CN=Test Recipient"_s);
        // A valid certificate followed by 71680 bytes of padding: its size, not its content, is
        // what rules it out.
        WriteFile(CertFolder() + u"/recipient.pem"_s, ReadFile(made.cert) + QByteArray(70 * 1024, '#') + "\n");
    }
    CSmtpSinkProcess sink(folder.path());
    ASSERT_NE(sink.Port(), 0) << sink.Errors();
    CNotifierMailThread::SMail mail = Mail(sink.Port());
    mail.certSubject = QString::fromLatin1(c.certSubject);
    Send(mail);
    EXPECT_TRUE(log.problems.filter(QString::fromLatin1(c.warning)).size() == 1)
        << log.problems.join(u'\n').toStdString();
    // Gives a connection time to show up, since a count read at once could be zero merely because
    // it was early.
    RunEventsFor(300);
    EXPECT_EQ(sink.ConnectionCount(), 0u);
}

// A file that does not parse or is too big is passed over, so it ends in the same warning as no
// match. The EC certificate is found and fails later, at the encryption, hence its different text.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotifierMailCertificate,
    testing::Values(SCertificateCase{"NoSubjectMatches", "nomatch", "rsa",
                                     "E-Mail Encryption: Failed to find certificate with subject 'nomatch'"},
                    SCertificateCase{"FileDoesNotParse", "recipient", "junk",
                                     "E-Mail Encryption: Failed to find certificate with subject 'recipient'"},
                    SCertificateCase{"FileAboveTheLimit", "recipient", "big",
                                     "E-Mail Encryption: Failed to find certificate with subject 'recipient'"},
                    SCertificateCase{"NoRsaKey", "recipient", "ec", "E-Mail Encryption: Failed to encrypt message"},
                    SCertificateCase{"NoFolder", "recipient", "nothing",
                                     "E-Mail Encryption: Failed to open certificate store"}),
    ByCaseName());

// The server offers STARTTLS with a self-signed certificate: the mail goes encrypted, the certificate's failure
// to verify is logged, and the wire shows the STARTTLS command but never the text.
TEST_F(NotifierMail, GoesOverTlsWhenTheServerOffersStartTls)
{
    // Lies beside the certificate folder, not in it, since it belongs to the server and not to a
    // mail recipient.
    const SCertificate server = MakeCertificate(folder.path(), u"server"_s, u"/CN=localhost"_s);
    CSmtpSinkProcess sink(folder.path(), {u"--tls-cert"_s, server.cert, u"--tls-key"_s, server.key});
    ASSERT_NE(sink.Port(), 0) << sink.Errors();
    // The capture has to run before the mail is sent, or the opening commands would be missing
    // from it.
    CLoopbackCapture capture(sink.Port(), folder.filePath(u"smtp.pcapng"_s));
    ASSERT_TRUE(capture.IsStarted());
    CNotifierMailThread::SMail mail = Mail(sink.Port());
    // A single ASCII word would appear on the wire letter for letter if the text went unencrypted.
    mail.body = u"the marker word Zebraquartz"_s;
    Send(mail);
    ASSERT_TRUE(sink.WaitForMails(1)) << sink.Errors() << log.problems.join(u'\n').toStdString();
    const QJsonObject got = sink.Mails()[0];
    EXPECT_TRUE(got["tls"_L1].toBool());
    EXPECT_EQ(Unix(got["text"_L1].toString()), u"the marker word Zebraquartz\n"_s);
    EXPECT_TRUE(log.Contains(u"E-Mail Notification: The certificate of SMTP server '127.0.0.1' does not verify"_s));

    // The mail is in and the client has ended: what the wire carried is in the capture. (The server waits for the
    // TLS close before its FIN, which the capture need not see.)
    capture.StopAfterFrames(1);
    // The payloads are turned back from hex and joined in the order of the capture, so a word
    // split over two segments is still found.
    QByteArray wire;
    for (const QString& payload : capture.ReadField(u"tcp.payload"_s))
        wire += QByteArray::fromHex(payload.toLatin1().replace(':', ""));
    // Seeing the command proves that the capture took in the conversation; without that, the
    // absence of the marker would mean nothing.
    EXPECT_TRUE(wire.contains("STARTTLS\r\n")) << wire.left(400).toStdString();
    EXPECT_FALSE(wire.contains("Zebraquartz"));
    EXPECT_FALSE(wire.contains("MAIL FROM"));
}

// A server that offers STARTTLS and then cannot make the handshake: the mail is dropped, never sent in the clear.
// Other cases of a server that goes silent: the step's time-out counts on the program's clock, and closing the
// program ends the wait at once.
class NotifierMailServer : public NotifierMail
{
protected:
    void SetUp() override
    {
        // The base fixture goes first, as it makes the folders that Mail() refers to.
        NotifierMail::SetUp();
        ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&listener, &QTcpServer::newConnection,
                         [this]
                         {
                             QTcpSocket* connection = listener.nextPendingConnection();
                             QObject::connect(connection, &QTcpSocket::readyRead,
                                              [this, connection]
                                              {
                                                  // The bytes are added to heard before reply runs, so
                                                  // reply can decide by the whole conversation so far.
                                                  // With no reply set the server listens and stays
                                                  // silent.
                                                  heard += connection->readAll();
                                                  if (reply)
                                                      reply(*connection);
                                              });
                             // Read when the client connects, so a test can still set the greeting
                             // in its body as long as it does so before StartSending().
                             if (greeting.size() > 0)
                                 connection->write(greeting);
                             ++connections;
                         });
    }
    void TearDown() override
    {
        // The application state and the clock are shared by the whole program, so a test that
        // changed them must not pass them on to the next.
        theApp.SetAppState(APP_STATE_RUNNING);
        CClock::Release();
    }

    // Runs the mail on a thread of its own while the test's event loop serves the connection.
    void StartSending()
    {
        // Run() blocks until the mail is sent or dropped. On the test's own thread it would keep
        // the listener from answering.
        sender = std::thread(
            [this]
            {
                Send(Mail(listener.serverPort()));
                done = true;
            });
    }
    bool WaitUntilSent(int boundMilliseconds)
    {
        // The thread is joined only when it has finished, so after a false result a test can call
        // this again with a longer bound. After a true result it must not be called again, because
        // the thread is then already joined.
        const bool finished = WaitUntil([this] { return done.load(); }, boundMilliseconds);
        if (finished)
            sender.join();
        // What the sending thread logged waits in queues; handling them here brings it to the log
        // capture before the test looks.
        CLogService::Instance().Queue().HandleDebugLogQueue();
        CLogService::Instance().Queue().HandleLogQueues();
        return finished;
    }
    ~NotifierMailServer() override
    {
        // A failed assertion can leave the thread running, and destroying a joinable std::thread
        // ends the whole program. The shutdown state makes the mail give up its wait, so the join
        // returns.
        if (sender.joinable())
        {
            theApp.SetAppState(APP_STATE_SHUTTINGDOWN);
            sender.join();
            theApp.SetAppState(APP_STATE_RUNNING);
        }
    }

    QTcpServer listener;
    QByteArray greeting;
    std::function<void(QTcpSocket&)> reply;
    QByteArray heard;
    int connections = 0;
    std::thread sender;
    // Set on the sending thread and read on the test's thread, hence atomic.
    std::atomic<bool> done = false;
};

TEST_F(NotifierMailServer, AFailedTlsHandshakeDropsTheMail)
{
    greeting = "220 ready\r\n";
    bool handshaking = false;
    // The order of the branches matters because heard keeps growing: it still starts with EHLO
    // when STARTTLS arrives, and also during the handshake.
    reply = [this, &handshaking](QTcpSocket& connection)
    {
        if (handshaking)
        {
            // The client's hello gets an answer that is no TLS at all.
            connection.write("this is no TLS at all\r\n");
            connection.disconnectFromHost();
        }
        else if (heard.endsWith("STARTTLS\r\n"))
        {
            connection.write("220 go ahead\r\n");
            // From here on the next bytes from the client are its TLS hello, not an SMTP command.
            handshaking = true;
        }
        else if (heard.startsWith("EHLO") && heard.endsWith("\r\n"))
            connection.write("250-test\r\n250 STARTTLS\r\n");
    };
    StartSending();
    ASSERT_TRUE(WaitUntilSent(20000));
    EXPECT_TRUE(log.problems.filter(u"E-Mail Notification: Failed to connect to SMTP server '127.0.0.1'"_s).size() == 1)
        << log.problems.join(u'\n').toStdString();
    // Everything the client sent is in heard, so this shows that it did not fall back to sending
    // the mail in the clear.
    EXPECT_FALSE(heard.contains("MAIL FROM")) << heard.toStdString();
}

TEST_F(NotifierMailServer, ASilentServerTimesOutAfterThirtySecondsOnTheClock)
{
    // The server greets and then never answers the EHLO; the client waits for the answer from the moment it sent it.
    greeting = "220 ready\r\n";
    // With the clock frozen, real time spent in the test does not count towards the time-out; only
    // Advance() does.
    CClock::Freeze(1000000, 1700000000);
    StartSending();
    ASSERT_TRUE(WaitUntil([this] { return heard.startsWith("EHLO"); }));
    // Hearing the EHLO does not prove that the client has begun to wait. The pause lets it note
    // its starting time before the clock moves.
    RunEventsFor(200);
    CClock::Advance(29999);
    // At 29999 ms the mail must still be waiting; the one millisecond added next makes the full 30
    // s.
    EXPECT_FALSE(WaitUntilSent(300)) << "gave up before its time";
    CClock::Advance(1);
    ASSERT_TRUE(WaitUntilSent(5000));
    EXPECT_TRUE(
        log.problems
            .filter(u"E-Mail Notification: Failed to connect to SMTP server '127.0.0.1' - no reply within 30 s"_s)
            .size() == 1)
        << log.problems.join(u'\n').toStdString();
}

TEST_F(NotifierMailServer, ClosingTheProgramEndsTheWaitAndDropsTheMail)
{
    greeting = "220 ready\r\n";
    StartSending();
    ASSERT_TRUE(WaitUntil([this] { return heard.startsWith("EHLO"); }));
    theApp.SetAppState(APP_STATE_SHUTTINGDOWN);
    // The clock runs normally here, and two seconds are far below the 30 s time-out, so only the
    // shutdown can have ended the wait.
    EXPECT_TRUE(WaitUntilSent(2000));
    EXPECT_FALSE(heard.contains("MAIL FROM"));
}

struct SGreetingCase
{
    const char* name;
    QByteArray greeting;
    // The end of the expected log line, after the server's address and " - ".
    const char* reason;
};

class NotifierMailGreeting : public NotifierMailServer, public testing::WithParamInterface<SGreetingCase>
{
};

// A server that refuses us, or does not speak SMTP, or sends a line without end: the mail is dropped at once.
TEST_P(NotifierMailGreeting, ThatIsNoWelcomeDropsTheMail)
{
    greeting = GetParam().greeting;
    StartSending();
    ASSERT_TRUE(WaitUntilSent(20000));
    const QString expected = u"E-Mail Notification: Failed to connect to SMTP server '127.0.0.1' - "_s +
                             QString::fromLatin1(GetParam().reason);
    // Exactly one problem with this reason: the failure is reported, and not repeated.
    EXPECT_EQ(log.problems.filter(expected).size(), 1) << log.problems.join(u'\n').toStdString();
    EXPECT_FALSE(heard.contains("MAIL FROM"));
}

// The refusal's own text is passed on in the reason. The last two cases exceed the limit in
// different ways: 71680 bytes without a line end, and 7000 lines of 11 bytes, 77000 in all, whose
// hyphen after the code says that more follows.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotifierMailGreeting,
    testing::Values(SGreetingCase{"Refusal", "554 not for you\r\n", "the server refused us: not for you"},
                    SGreetingCase{"NoSmtp", "HTTP/1.1 400 Bad Request\r\n", "the server's reply does not read as SMTP"},
                    SGreetingCase{"LineWithoutEnd", QByteArray(70 * 1024, 'a'), "the server's reply is too long"},
                    SGreetingCase{"ManyLines", QByteArray("220-hello\r\n").repeated(7000),
                                  "the server's reply is too long"}),
    ByCaseName());

// Mails go in the order they were made, even when the later one's thread comes first, and past one that is never
// run.
TEST_F(NotifierMail, TwoMailsArriveInTheOrderTheyWereMade)
{
    CSmtpSinkProcess sink(folder.path());
    ASSERT_NE(sink.Port(), 0) << sink.Errors();
    CNotifierMailThread::SMail first = Mail(sink.Port());
    first.body = u"first"_s;
    CNotifierMailThread::SMail second = Mail(sink.Port());
    second.body = u"second"_s;
    // A mail takes its place in the order when it is constructed, not when it runs, so the order
    // of these three declarations is what the test is about.
    CNotifierMailThread firstJob(std::move(first));
    {
        // A mail that is never run gives up its turn.
        const CNotifierMailThread dropped(Mail(sink.Port()));
    }
    CNotifierMailThread secondJob(std::move(second));
    // The second mail waits for the first, so running it on this thread would block before the
    // first could start.
    std::thread later([&] { secondJob.Run(); });
    // The head start makes sure that the later mail really comes first; without it the right order
    // could be luck.
    RunEventsFor(100);
    std::thread earlier([&] { firstJob.Run(); });
    later.join();
    earlier.join();
    ASSERT_TRUE(sink.WaitForMails(2)) << sink.Errors();
    EXPECT_EQ(Unix(sink.Mails()[0]["text"_L1].toString()), u"first\n"_s);
    EXPECT_EQ(Unix(sink.Mails()[1]["text"_L1].toString()), u"second\n"_s);
    // Two connections for three mails made: the one that was dropped did not reach the server.
    EXPECT_EQ(sink.ConnectionCount(), 2u);
}
} // namespace
