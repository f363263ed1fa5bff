#include "ServerRunHelpers.h"
#include "SmtpSinkProcess.h"
#include "TestFiles.h"
#include "TestNames.h"
#include "TestTools.h"
#include "TestWait.h"
#include "UploaderProcess.h"
#include "integration/OvrixProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

using namespace Qt::StringLiterals;

namespace
{
constexpr int PROGRAM_HOST = 2;
constexpr int UPLOADER_HOST = 3;
// The mail server listens where the notifier looks for it, on port 25 of the program's own loopback: in the
// test's namespace, so that no other run's server can be there.
const QString SMTP_LISTEN = u"127.0.0.1:25"_s;

// A program in a namespace of the test's own, logged in to a scripted server, with mail notifications set up for
// both mailed kinds. Losing the server raises the important-error notification.
class MailRun : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        if (!network.IsReady())
            GTEST_SKIP() << "no network namespace can be made here";
        server = std::make_unique<CScriptedServer>(QStringList{}, 300, network.Launcher(), CTestNetwork::Address(1));
        JoinTestNetwork(program, network, server->Port(), PROGRAM_HOST);
        for (const auto& [key, value] : {std::pair{"NotifierSendMail", u"1"_s},
                                         {"NotifierMailServer", u" 127.0.0.1 "_s},
                                         {"NotifierMailSender", u"ovrix@example.org"_s},
                                         {"NotifierMailRecipient", u"user@example.org"_s},
                                         {"NotifyOnDownload", u"1"_s},
                                         {"NotifyOnImportantError", u"1"_s},
                                         {"Reconnect", u"0"_s}})
            program.SetPreference(u"Ovrix"_s, QString::fromLatin1(key), value);
    }

    std::unique_ptr<CSmtpSinkProcess> StartSink(const QStringList& extra = {})
    {
        auto sink = std::make_unique<CSmtpSinkProcess>(folder.path(), extra, SMTP_LISTEN, network.Launcher());
        EXPECT_NE(sink->Port(), 0) << sink->Errors();
        return sink;
    }

    ::testing::AssertionResult StartLoggedIn(const QStringList& arguments = {})
    {
        if (!program.Start(arguments))
            return ::testing::AssertionFailure() << "the program did not start";
        if (auto ready = program.WaitUntilReady(); !ready)
            return ready;
        if (!program.WaitForLogLine(u"New client ID is"_s))
            return ::testing::AssertionFailure() << "no login: " << program.ReadLog(true).right(3000).toStdString();
        return ::testing::AssertionSuccess();
    }

    // The scripted server dies; the program logs the loss.
    ::testing::AssertionResult LoseServer()
    {
        server.reset();
        if (!program.WaitForLogLine(u"Lost connection to"_s))
            return ::testing::AssertionFailure() << program.ReadLog(true).right(3000).toStdString();
        return ::testing::AssertionSuccess();
    }

    QTemporaryDir folder;
    CTestNetwork network{3};
    std::unique_ptr<CScriptedServer> server;
    COvrixProcess program;
};

// A finished download and then the lost server: two mails in that order, envelope and headers as configured, the
// notifier's texts as their bodies, the file's name intact.
TEST_F(MailRun, AFinishedDownloadAndALostServerAreMailed)
{
    const auto sink = StartSink();
    const QString name = u"été 東京.avi"_s;
    const QString file = folder.filePath(name);
    constexpr qsizetype SIZE = 3 * 1000 * 1000;
    WritePseudoRandomFile(file, SIZE, 83);
    CUploaderProcess uploader(folder.path(), file, {u"--bind"_s, CTestNetwork::Address(UPLOADER_HOST)},
                              network.Launcher());
    const uint16_t uploaderPort = uploader.WaitForPort();
    ASSERT_NE(uploaderPort, 0) << uploader.Errors();
    const QString incoming = QDir(program.Home()).filePath(u"incoming"_s);
    ASSERT_TRUE(QDir().mkpath(incoming));
    program.SetPreference(u"Ovrix"_s, u"IncomingDir"_s, incoming);
    const QString link = u"ed2k://|file|%1|%2|%3|/|sources,%4:%5|/"_s.arg(name)
                             .arg(SIZE)
                             .arg(Ed2kHash(file), CTestNetwork::Address(UPLOADER_HOST))
                             .arg(uploaderPort);
    ASSERT_TRUE(StartLoggedIn({link}));
    ASSERT_TRUE(program.WaitForLogLine(u"Finished downloading %1 :-)"_s.arg(name), 120000)) << uploader.Errors();
    ASSERT_TRUE(sink->WaitForMails(1)) << program.ReadLog(true).right(3000).toStdString();
    ASSERT_TRUE(LoseServer());
    ASSERT_TRUE(sink->WaitForMails(2)) << program.ReadLog(true).right(3000).toStdString();

    const std::vector<QJsonObject> mails = sink->Mails();
    ASSERT_EQ(mails.size(), 2u);
    for (const QJsonObject& mail : mails)
    {
        EXPECT_EQ(mail["mail_from"_L1].toString(), u"ovrix@example.org"_s);
        EXPECT_EQ(mail["rcpt_tos"_L1].toArray(), QJsonArray{u"user@example.org"_s});
        EXPECT_EQ(CSmtpSinkProcess::Header(mail, u"From"_s), u"ovrix@example.org"_s);
        EXPECT_EQ(CSmtpSinkProcess::Header(mail, u"To"_s), u"user@example.org"_s);
    }
    EXPECT_EQ(CSmtpSinkProcess::Header(mails[0], u"Subject"_s), u"Ovrix Notification: Download finished"_s);
    EXPECT_EQ(mails[0]["text"_L1].toString().replace(u"\r\n"_s, u"\n"_s), u"Downloaded:\n"_s + name + u'\n');
    EXPECT_EQ(CSmtpSinkProcess::Header(mails[1], u"Subject"_s), u"Ovrix Notification: Error"_s);
    EXPECT_EQ(mails[1]["text"_L1].toString().trimmed(), u"Connection lost"_s);
    EXPECT_TRUE(program.Stop());
    EXPECT_EQ(program.ExitCode(), 0);
}

// The certificate folder and the setting that names the recipient's certificate reach the running program.
TEST_F(MailRun, TheNamedCertificateEnvelopesTheMail)
{
    const QString addressbook = program.ConfigFolder() + u"/addressbook"_s;
    ASSERT_TRUE(QDir().mkpath(addressbook));
    RunTool(u"openssl"_s, {u"req"_s, u"-x509"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s, u"-keyout"_s,
                           folder.filePath(u"recipient.key"_s), u"-out"_s, addressbook + u"/recipient.pem"_s,
                           u"-subj"_s, u"/CN=Test Recipient"_s, u"-days"_s, u"2"_s});
    program.SetPreference(u"Ovrix"_s, u"NotifierMailEncryptCertName"_s, u"recipient"_s);
    const auto sink = StartSink();
    ASSERT_TRUE(StartLoggedIn());
    ASSERT_TRUE(LoseServer());
    ASSERT_TRUE(sink->WaitForMails(1)) << program.ReadLog(true).right(3000).toStdString();
    const QJsonObject mail = sink->Mails()[0];
    EXPECT_EQ(mail["content_type"_L1].toString(), u"application/x-pkcs7-mime"_s);
    EXPECT_EQ(mail["filename"_L1].toString(), u"smime.p7m"_s);
    // Lines of the mail's thread reach the log with the main timer.
    EXPECT_TRUE(
        WaitUntil([&] { return program.ReadLog(true).contains(u"E-Mail Encryption: Subject: CN=Test Recipient"_s); }));
    EXPECT_TRUE(program.Stop());
    // The setting is the user's to write: the program keeps it as it was.
    EXPECT_TRUE(program.ReadConfigFile(u"preferences.ini"_s).contains("NotifierMailEncryptCertName=recipient"));
}

struct SSetupCase
{
    const char* name;
    const char* key;
    const char* value;
    // The debug warning the case gives, if any.
    const char* warning;
};

class MailRunSetup : public MailRun, public testing::WithParamInterface<SSetupCase>
{
};

// Mail switched off, a blank server, sender or recipient, or an address that would speak to the server itself:
// the lost server is mailed to nobody, and the server never sees a connection.
TEST_P(MailRunSetup, MailsNothing)
{
    const SSetupCase& c = GetParam();
    program.SetPreference(u"Ovrix"_s, QString::fromLatin1(c.key), QString::fromUtf8(c.value));
    const auto sink = StartSink();
    ASSERT_TRUE(StartLoggedIn());
    ASSERT_TRUE(LoseServer());
    if (*c.warning != '\0')
        EXPECT_TRUE(WaitUntil([&] { return program.ReadLog(true).contains(QString::fromUtf8(c.warning)); }))
            << program.ReadLog(true).right(3000).toStdString();
    else
        RunEventsFor(2000);
    EXPECT_EQ(sink->ConnectionCount(), 0u);
    EXPECT_TRUE(program.Stop());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MailRunSetup,
    testing::Values(SSetupCase{"MailOff", "NotifierSendMail", "0", ""},
                    SSetupCase{"BlankServer", "NotifierMailServer", "   ", ""},
                    SSetupCase{"BlankSender", "NotifierMailSender", " ", ""},
                    SSetupCase{"BlankRecipient", "NotifierMailRecipient", "", ""},
                    SSetupCase{"ImportantErrorsNotWanted", "NotifyOnImportantError", "0", ""},
                    SSetupCase{"SenderEndingTheAddress", "NotifierMailSender", "e@x> SIZE=1",
                               "E-Mail Notification: The sender address 'e@x> SIZE=1' cannot be used"},
                    SSetupCase{"RecipientWithoutAt", "NotifierMailRecipient", "nobody",
                               "E-Mail Notification: The recipient address 'nobody' cannot be used"}),
    ByCaseName());

TEST_F(MailRun, NothingListeningIsLogged)
{
    ASSERT_TRUE(StartLoggedIn());
    ASSERT_TRUE(LoseServer());
    EXPECT_TRUE(WaitUntil(
        [&] {
            return program.ReadLog(true).contains(
                u"E-Mail Notification: Failed to connect to SMTP server '127.0.0.1'"_s);
        }))
        << program.ReadLog(true).right(3000).toStdString();
    EXPECT_TRUE(program.Stop());
}

// A server that takes the connection and never answers holds the mail thread, never the shut-down.
TEST_F(MailRun, ASilentServerDoesNotHoldUpTheShutDown)
{
    QProcess silent;
    const QStringList command =
        network.Launcher() +
        QStringList{u"socat"_s, u"-d"_s, u"-d"_s, u"TCP-LISTEN:25,bind=127.0.0.1,reuseaddr"_s, u"STDIO"_s};
    silent.start(command.front(), command.mid(1));
    QByteArray said;
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            said += silent.readAllStandardError();
            return said.contains("listening on");
        }))
        << said.toStdString();
    ASSERT_TRUE(StartLoggedIn());
    ASSERT_TRUE(LoseServer());
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            said += silent.readAllStandardError();
            return said.contains("accepting connection");
        }))
        << said.toStdString();
    const QDeadlineTimer fiveSeconds(5000);
    ASSERT_TRUE(program.Signal(SIGTERM));
    ASSERT_TRUE(program.WaitForExit(5000));
    EXPECT_FALSE(fiveSeconds.hasExpired());
    EXPECT_EQ(program.ExitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.ExitCode(), 0);
    silent.kill();
    silent.waitForFinished(5000);
}
} // namespace
