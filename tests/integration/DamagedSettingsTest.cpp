#include "TestFiles.h"
#include "integration/OvrixProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr int START_BOUND_MS = 20000;

QStringList SharedDirLines(const COvrixProcess& program)
{
    const QByteArray bytes = program.ReadConfigFile(QStringLiteral("shareddir.dat"));
    const QString text =
        bytes.startsWith("\xFF\xFE") ? QStringDecoder(QStringDecoder::Utf16LE)(bytes.mid(2)) : QString::fromUtf8(bytes);
    return text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

// Paths that hold no '/' at all, relative paths and a category count far beyond the file: the program comes up,
// refuses each with a line, and uses its own folders instead.
TEST(DamagedSettings, PathsWithoutARootAndAHugeCategoryCountStillStart)
{
    COvrixProcess program;
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("IncomingDir"), QStringLiteral(":x"));
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("TempDir"), QStringLiteral(":x"));
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("TempDirs"), QStringLiteral("relative|:y"));
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("MaxConnections"), QStringLiteral("-5"));
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("SkinProfileDir"), QStringLiteral("skins"));
    program.WriteConfigFile(QStringLiteral("shareddir.dat"), QByteArray(":x\nrel\0ative\n", 13));
    program.WriteConfigFile(QStringLiteral("Category.ini"),
                            "[General]\r\nCount=2147483647\r\n[Cat#0]\r\nIncoming=:x\r\n[Cat#1]\r\nTitle=one\r\nIncoming=:z\r\n");
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady(START_BOUND_MS));

    const QString log = program.ReadLog();
    for (const char* refused : {"Ignoring \"IncomingDir\" \":x\"", "Ignoring the temporary folder \":x\"",
                                "Ignoring the temporary folder \"relative\"", "Not sharing \":x\" from shareddir.dat",
                                "Category.ini: ignoring the incoming folder \":z\"", "\"Count\" 2147483647"})
        EXPECT_TRUE(log.contains(QString::fromUtf8(refused))) << refused << "\n" << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("\"MaxConnections\" -5 is outside"))) << log.toStdString();
    // Nothing was made below the folder the program was started from.
    EXPECT_FALSE(QFileInfo::exists(program.Home() + QStringLiteral("/:x")));
    EXPECT_FALSE(QFileInfo::exists(program.Home() + QStringLiteral("/relative")));
    EXPECT_FALSE(QFileInfo::exists(program.Home() + QStringLiteral("/skins")));
    EXPECT_TRUE(log.contains(QStringLiteral("Ignoring \"SkinProfileDir\" \"skins\""))) << log.toStdString();

    ASSERT_TRUE(program.Stop(SIGTERM));
    EXPECT_EQ(program.ExitCode(), 0);
    EXPECT_TRUE(SharedDirLines(program).isEmpty());
    const QByteArray saved = program.ReadConfigFile(QStringLiteral("preferences.ini"));
    EXPECT_FALSE(saved.contains("MaxConnections=-5"));
    EXPECT_FALSE(saved.contains("IncomingDir=:x"));
}

// Entries that cannot be shared get one line each on the way in; one folder written four ways is listed once.
TEST(DamagedSettings, SharedFolderEntriesAreExplainedAndKeptOnce)
{
    COvrixProcess program;
    const QString home = QFileInfo(program.Home()).canonicalFilePath();
    const QString share = home + QStringLiteral("/share");
    const QString temp = home + QStringLiteral("/temp");
    const QString fifo = home + QStringLiteral("/fifo");
    const QString missing = home + QStringLiteral("/missing");
    ASSERT_TRUE(QDir().mkpath(share));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("TempDir"), temp);
    const QStringList lines = {share + u'/', share, u'/' + share + u'/',   share + QStringLiteral("/../share/"), fifo,
                               missing,      temp,  program.ConfigFolder()};
    program.WriteConfigFile(QStringLiteral("shareddir.dat"), lines.join(u'\n').toUtf8());
    // A list left one folder too high is not read, and the log says where the files belong.
    WriteFile(program.ConfigBaseFolder() + QStringLiteral("shareddir.dat"), share.toUtf8());
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady(START_BOUND_MS));
    ASSERT_TRUE(program.Stop(SIGTERM));
    EXPECT_EQ(program.ExitCode(), 0);

    const QString log = program.ReadLog();
    const QString configFolder = QDir::cleanPath(program.ConfigFolder());
    for (const QString& reason :
         {QStringLiteral("Not sharing \"%1\": it is not a folder").arg(fifo),
          QStringLiteral("Shared folder \"%1\" does not exist").arg(missing),
          QStringLiteral("Not sharing \"%1\": it is a temporary folder").arg(temp),
          QStringLiteral("Not sharing \"%1\": it holds the program's own files").arg(configFolder),
          QStringLiteral("\"%1shareddir.dat\" is not read: the configuration files are read from \"%2\"")
              .arg(program.ConfigBaseFolder(), program.ConfigFolder())})
        EXPECT_EQ(log.count(reason), 1) << reason.toStdString() << "\n" << log.toStdString();
    EXPECT_EQ(SharedDirLines(program), (QStringList{share + u'/', missing + u'/'}));
}

// A state file that blocks the start-up (a FIFO nobody writes to): the first request is held for the main loop
// that never comes, the second one ends the process.
TEST(DamagedSettings, ASecondRequestEndsAStartUpThatIsStuck)
{
    COvrixProcess program;
    const QString fifo = program.ConfigFile(QStringLiteral("shareddir.dat"));
    ASSERT_TRUE(QDir().mkpath(program.ConfigFolder()));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(program.Start());

    // Opening the writing end succeeds only once the program has the FIFO open for reading; holding it keeps the
    // program waiting in its read.
    int writer = -1;
    const QDeadlineTimer deadline(START_BOUND_MS);
    while (writer < 0 && !deadline.hasExpired() && program.IsRunning())
    {
        writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer < 0)
            QThread::msleep(20);
    }
    ASSERT_GE(writer, 0) << "the program never opened shareddir.dat";

    ASSERT_TRUE(program.Signal(SIGTERM));
    EXPECT_FALSE(program.WaitForExit(500)) << "the first request alone does not kill";
    ASSERT_TRUE(program.Signal(SIGTERM));
    const bool ended = program.WaitForExit(START_BOUND_MS);
    ::close(writer);
    ASSERT_TRUE(ended);
    EXPECT_EQ(program.ExitStatus(), QProcess::CrashExit);
    EXPECT_TRUE(program.StandardError().contains("ending at once")) << program.StandardError().toStdString();
}
} // namespace
