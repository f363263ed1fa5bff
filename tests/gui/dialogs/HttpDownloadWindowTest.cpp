/*
 * Downloads from a local Python server through the modal HTTP window and compares the received
 * file with the served one. The fixture starts the server, puts a generated file in its folder and
 * installs the window. Download then blocks in DoModal, so login answers and the click on Cancel
 * come from timers started beforehand. Failures are judged by the error text, the captured log and
 * what is left in the target folder.
 */
#include "LogCapture.h"
#include "TestFiles.h"
#include "TestPaths.h"
#include "TestWait.h"
#include "core/net/HttpDownloadDlg.h"
#include "gui/dialogs/HttpDownloadWindow.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace
{
// download_server.py on 127.0.0.1 over a folder of its own, with the requests it logged.
class CDownloadServer final
{
public:
    CDownloadServer()
    {
        process.start(u"python3"_s, {QStringLiteral(OVRIX_SOURCE_DIR "/tests/gui/dialogs/download_server.py"),
                                     u"--root"_s, root.path()});
        // The port's line may come in more than one piece.
        if (process.waitForStarted(10000))
            while (!process.canReadLine() && process.waitForReadyRead(10000))
                ;
        // The port is the first line the server prints. It stays 0 if the process does not start,
        // prints no full line in time or prints something that is no port number, and SetUp stops
        // on that.
        if (process.canReadLine())
            port = process.readLine().trimmed().toUShort();
    }
    ~CDownloadServer()
    {
        // The process is ended and waited for in the destructor body, so it is gone before the
        // temporary folder it serves is removed along with the members.
        process.kill();
        process.waitForFinished(10000);
    }
    CDownloadServer(const CDownloadServer&) = delete;
    CDownloadServer& operator=(const CDownloadServer&) = delete;

    // Gives back the path on disk, for comparing files, and not an address to download from.
    QString Serve(const QString& name, const QByteArray& bytes) const
    {
        const QString path = QDir(root.path()).filePath(name);
        WriteFile(path, bytes);
        return path;
    }
    QString Url(const QString& path) const { return u"http://127.0.0.1:%1/%2"_s.arg(port).arg(path); }
    // The log lines gather in pending, so each call returns the requests since the server started
    // and not just the new ones. It does not wait for output: a line that has not arrived yet
    // shows up in a later call.
    QList<QJsonObject> Requests()
    {
        QList<QJsonObject> requests;
        while (process.canReadLine())
            pending.append(QJsonDocument::fromJson(process.readLine()).object());
        requests = pending;
        return requests;
    }

    uint16_t port = 0;

private:
    QTemporaryDir root;
    QProcess process;
    QList<QJsonObject> pending;
};

QByteArray RandomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The fixed seed gives the same bytes in each run, so a failure can be repeated.
    QRandomGenerator generator(63);
    for (char& byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

bool CmpEqual(const QString& a, const QString& b)
{
    // cmp returns 0 only for identical files. A missing file or a cmp that cannot be started gives
    // another value and counts as a difference.
    return QProcess::execute(u"cmp"_s, {u"-s"_s, a, b}) == 0;
}

void SaveShot(QWidget& widget, const QString& name)
{
    const QString folder = QFileInfo(QStringLiteral(OVRIX_BINARY)).dir().filePath(u"screenshots"_s);
    QDir().mkpath(folder);
    widget.grab().save(QDir(folder).filePath(name));
}

// Answers the login prompts as they are shown, one answer each; an empty user name declines.
struct SLogin
{
    QString user;
    QString password;
};
void AnswerLoginPrompts(const QList<SLogin>& answers, int* asked)
{
    // The timer has no parent and deletes itself after the last answer. Its handler copies the
    // list but keeps the pointer, so the counter must outlive it.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll,
                     [=]
                     {
                         // The prompt is modal and runs an event loop of its own, in which this
                         // timer goes on firing. Other modal windows, such as the download window
                         // itself, are told apart by the object name.
                         auto* prompt = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                         if (!prompt || prompt->objectName() != u"loginPrompt"_s)
                             return;
                         // Past the end of the list value() gives an empty SLogin, which declines.
                         const SLogin answer = answers.value(*asked);
                         ++*asked;
                         if (answer.user.isEmpty())
                             prompt->reject();
                         else
                         {
                             prompt->findChild<QLineEdit*>(u"user"_s)->setText(answer.user);
                             prompt->findChild<QLineEdit*>(u"password"_s)->setText(answer.password);
                             prompt->accept();
                         }
                         if (*asked >= answers.size())
                             poll->deleteLater();
                     });
    poll->start(20);
}

class HttpDownloadWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(server.port, 0);
        // 300 * 1024 + 17 is 307217 bytes, an odd number, so the transfer cannot end on an even
        // block boundary.
        served = server.Serve(u"list.bin"_s, RandomBytes(300 * 1024 + 17));
        target = QDir(folder.path()).filePath(u"received.bin"_s);
        CHttpDownloadWindow::Install();
    }
    // Clears the view factory, so that tests run later in the same process do not open this
    // window.
    void TearDown() override { IHttpDownloadView::SetFactory({}); }

    bool Download(const QString& address)
    {
        CHttpDownloadDlg download;
        download.SetURL(address);
        download.SetTitle(u"Downloading a list"_s);
        download.SetFileToDownloadInto(target);
        const bool done = download.DoModal();
        // The error is copied out because the download object ends with this call.
        error = download.GetError();
        return done;
    }
    // The list must match exactly, so this is also false when the target itself is missing.
    bool NoLeftovers() const { return QDir(folder.path()).entryList(QDir::Files) == QStringList{u"received.bin"_s}; }

    CDownloadServer server;
    QTemporaryDir folder;
    QString served;
    QString target;
    QString error;
    CLogCapture log;
};

TEST_F(HttpDownloadWindowTest, EveryShapeOfAGoodAnswerGivesTheServedFile)
{
    int asked = 0;
    // One answer is enough for the five downloads, as just the auth path asks for a login. The
    // count of 1 after the loop confirms it.
    AnswerLoginPrompts({{u"user"_s, u"secret"_s}}, &asked);
    for (const char* path : {"plain/list.bin", "gzip/list.bin", "xgzip/list.bin", "nolength/list.bin", "auth/list.bin"})
    {
        SCOPED_TRACE(path);
        // Without this, the file from the previous round could pass for the result of this one.
        QFile::remove(target);
        ASSERT_TRUE(Download(server.Url(QString::fromLatin1(path)))) << error.toStdString();
        EXPECT_TRUE(CmpEqual(served, target));
        EXPECT_TRUE(NoLeftovers());
    }
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(log.problems.isEmpty()) << log.problems.join(u'\n').toStdString();

    const QList<QJsonObject> requests = server.Requests();
    ASSERT_FALSE(requests.isEmpty());
    // The check runs over all logged requests, so those made around the login have to carry the
    // same headers too.
    for (const QJsonObject& request : requests)
    {
        const QJsonObject headers = request[u"headers"_s].toObject();
        EXPECT_EQ(headers[u"Accept-Encoding"_s].toString(), QString::fromLatin1(CHttpDownloadDlg::ACCEPT_ENCODING))
            << QJsonDocument(request).toJson().toStdString();
        EXPECT_EQ(headers[u"User-Agent"_s].toString(), QString::fromLatin1(CHttpDownloadDlg::USER_AGENT));
    }
}

TEST_F(HttpDownloadWindowTest, AnAddressWithoutSchemeIsTriedAsHttp)
{
    // Url() is not used here because it would add the scheme.
    ASSERT_TRUE(Download(u"127.0.0.1:%1/plain/list.bin"_s.arg(server.port))) << error.toStdString();
    EXPECT_TRUE(CmpEqual(served, target));
}

TEST_F(HttpDownloadWindowTest, AFailedDownloadLogsWhyAndLeavesTheTargetAsItWas)
{
    struct Case
    {
        const char* path;
        const char* logged;
    };
    const Case cases[] = {
        {"missing", "Failed to receive a valid HTTP response from the server"},
        {"short/list.bin", "An error occurred while downloading the file, Error: "},
        {"badcrc/list.bin", "An error occurred while downloading the file, Error: "},
        {"cutgzip/list.bin", "An error occurred while downloading the file, Error: "},
        {"nogzip/list.bin", "An error occurred while downloading the file, Error: "},
    };
    // An old file stands in place beforehand, so a download that wrote straight into the target
    // would be noticed even when it fails halfway.
    WriteFile(target, "the old list");
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.path);
        // Cleared in each round, so the count of one below belongs to this download alone.
        log.Clear();
        EXPECT_FALSE(Download(server.Url(QString::fromLatin1(test.path))));
        // The expected texts that close with "Error: " are just beginnings, and the reason that
        // follows is left open.
        EXPECT_TRUE(error.startsWith(QString::fromLatin1(test.logged))) << error.toStdString();
        ASSERT_EQ(log.problems.size(), 1);
        EXPECT_EQ(log.problems[0], error);
        EXPECT_EQ(ReadFile(target), "the old list");
        EXPECT_TRUE(NoLeftovers());
    }
}

TEST_F(HttpDownloadWindowTest, AWrongLoginIsAskedAgainAndDecliningFails)
{
    int asked = 0;
    // A wrong login is asked for again; declining then ends the download.
    AnswerLoginPrompts({{u"user"_s, u"wrong"_s}, {}}, &asked);
    EXPECT_FALSE(Download(server.Url(u"auth/list.bin"_s)));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(error, u"Failed to receive a valid HTTP response from the server"_s);
    EXPECT_TRUE(QDir(folder.path()).isEmpty());
}

TEST_F(HttpDownloadWindowTest, CancelDuringASlowBodyLeavesNoFileAndNoLogLine)
{
    // Mid-transfer the window shows stage, rate and time left; then Cancel is clicked.
    bool shot = false;
    auto* watch = new QTimer;
    // Capturing by reference works because Download blocks in this scope while the timer fires.
    QObject::connect(watch, &QTimer::timeout, watch,
                     [&]
                     {
                         auto* window = dynamic_cast<CHttpDownloadWindow*>(QApplication::activeModalWidget());
                         // An empty time-left text means that the transfer is not far enough
                         // along, so the handler waits for the next tick, 50 ms later.
                         if (!window || window->findChild<QLabel*>(u"timeLeftText"_s)->text().isEmpty())
                             return;
                         EXPECT_EQ(window->findChild<QLabel*>(u"statusText"_s)->text(), u"Retrieving the file"_s);
                         EXPECT_FALSE(window->findChild<QLabel*>(u"rateText"_s)->text().isEmpty());
                         EXPECT_TRUE(window->windowTitle().startsWith(u"Downloading: "_s));
                         SaveShot(*window, u"http-download-dialog.png"_s);
                         shot = true;
                         window->GetCancelButton()->click();
                         // The button goes grey within the click itself, so a second click has no
                         // effect.
                         EXPECT_FALSE(window->GetCancelButton()->isEnabled());
                         watch->deleteLater();
                     });
    watch->start(50);
    EXPECT_FALSE(Download(server.Url(u"slow/list.bin"_s)));
    EXPECT_TRUE(shot);
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_TRUE(QDir(folder.path()).isEmpty());
    // Cancelling is the user's choice and not an error, so unlike the failures above it must log
    // nothing.
    EXPECT_TRUE(log.problems.isEmpty()) << log.problems.join(u'\n').toStdString();
}
} // namespace
