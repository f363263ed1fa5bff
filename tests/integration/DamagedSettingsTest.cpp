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
    const QString withBreak = share + QStringLiteral("\rsub");
    const QStringList lines = {share + u'/',
                               share,
                               u'/' + share + u'/',
                               share + QStringLiteral("/../share/"),
                               fifo,
                               missing,
                               temp,
                               program.ConfigFolder(),
                               withBreak};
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
          QStringLiteral("Not sharing \"%1\": shareddir.dat cannot hold a folder name with a line break")
              .arg(withBreak),
          QStringLiteral("\"%1shareddir.dat\" is not read: the configuration files are read from \"%2\"")
              .arg(program.ConfigBaseFolder(), program.ConfigFolder())})
        EXPECT_EQ(log.count(reason), 1) << reason.toStdString() << "\n" << log.toStdString();
    EXPECT_EQ(SharedDirLines(program), (QStringList{share + u'/', missing + u'/'}));
}

// Starts the program with shareddir.dat a FIFO and returns its writing end, or -1. Opening that end succeeds only
// once the program has the FIFO open for reading; holding it keeps the program waiting in its read.
int StartReadingSharedDirsFromAFifo(COvrixProcess& program)
{
    const QString fifo = program.ConfigFile(QStringLiteral("shareddir.dat"));
    if (!QDir().mkpath(program.ConfigFolder()) || mkfifo(QFile::encodeName(fifo).constData(), 0600) != 0 ||
        !program.Start())
        return -1;
    int writer = -1;
    const QDeadlineTimer deadline(START_BOUND_MS);
    while (writer < 0 && !deadline.hasExpired() && program.IsRunning())
    {
        writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer < 0)
            QThread::msleep(20);
    }
    return writer;
}

// A state file that blocks the start-up (a FIFO nobody writes to): the first request is held for the main loop
// that never comes, the second one ends the process.
TEST(DamagedSettings, ASecondRequestEndsAStartUpThatIsStuck)
{
    COvrixProcess program;
    const int writer = StartReadingSharedDirsFromAFifo(program);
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
// A damaged category file or preferences.ini naming the root folder, a system folder or the configuration folder as
// an incoming folder: every file there would be shared. Each entry is refused with its reason, and the main
// incoming folder takes the category's place.
TEST(DamagedSettings, TheRootSystemAndConfigurationFoldersAreNeverIncomingFolders)
{
    COvrixProcess program;
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("IncomingDir"), QStringLiteral("/usr/share"));
    const QString config = QDir::cleanPath(program.ConfigFolder());
    program.WriteConfigFile(
        QStringLiteral("Category.ini"),
        QStringLiteral("[General]\r\nCount=3\r\n[Cat#0]\r\nIncoming=/\r\n[Cat#1]\r\nIncoming=/etc/\r\n"
                       "[Cat#2]\r\nIncoming=%1/sub\r\n[Cat#3]\r\nIncoming=/proc/self\r\n")
            .arg(config)
            .toUtf8());
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady(START_BOUND_MS));
    ASSERT_TRUE(program.Stop(SIGTERM));

    const QString log = program.ReadLog();
    for (const QString& refused :
         {QStringLiteral("Ignoring \"IncomingDir\" \"/usr/share\": it is a system folder"),
          QStringLiteral("Category.ini: ignoring the incoming folder \"/\": it is the root folder"),
          QStringLiteral("Category.ini: ignoring the incoming folder \"/etc/\": it is a system folder"),
          QStringLiteral("Category.ini: ignoring the incoming folder \"%1/sub\": it holds the program's configuration")
              .arg(config),
          QStringLiteral("Category.ini: ignoring the incoming folder \"/proc/self\": it is a system folder")})
        EXPECT_EQ(log.count(refused), 1) << refused.toStdString() << "\n" << log.toStdString();
    EXPECT_FALSE(QFileInfo::exists(config + QStringLiteral("/sub")));
    EXPECT_FALSE(program.ReadConfigFile(QStringLiteral("preferences.ini")).contains("IncomingDir=/usr/share"));
}

// Values the load changes say so with the rule that changed them, and a file that is no INI at all says that too.
TEST(DamagedSettings, ValuesChangedAtLoadAndLinesThatDoNotParseAreLogged)
{
    COvrixProcess program;
    program.WriteConfigFile(QStringLiteral("preferences.ini"), QByteArray("\x01\x02garbage\n\xFF\xFE\n", 13));
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("UploadCapacityNew"), QStringLiteral("16"));
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("MaxUpload"), QStringLiteral("100"));
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("DownloadCapacity"), QStringLiteral("96"));
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("MaxDownload"), QStringLiteral("500"));
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("DeadServerRetry"), QStringLiteral("50"));
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady(START_BOUND_MS));
    ASSERT_TRUE(program.Stop(SIGTERM));

    const QString log = program.ReadLog();
    for (const char* line :
         {"preferences.ini: \"MaxUpload\" 100 is above \"UploadCapacityNew\" 16 (a limit above the capacity becomes "
          "four fifths of it), 12 is used",
          "preferences.ini: \"MaxDownload\" 500 is above \"DownloadCapacity\" 96 (a limit above the capacity becomes "
          "four fifths of it), 76 is used",
          "preferences.ini: \"DeadServerRetry\" 50 is above 10, 10 is used", "is damaged (2 of its"})
        EXPECT_EQ(log.count(QString::fromUtf8(line)), 1) << line << "\n" << log.toStdString();
}

// A request to end that arrives while a long shared-folder list is being read ends the start-up cleanly, and
// nothing half-read is saved: the list stays what it was (here the FIFO it is read from).
TEST(DamagedSettings, TerminationDuringTheLoadOfTheSharedFoldersEndsCleanlyWithoutSaving)
{
    COvrixProcess program;
    const QString fifo = program.ConfigFile(QStringLiteral("shareddir.dat"));
    QByteArray list("\xFF\xFE", 2);
    for (int i = 0; i < 16000; ++i)
        for (QChar c : QStringLiteral("%1/gone/%2/\r\n").arg(program.Home()).arg(i))
            list.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    const int writer = StartReadingSharedDirsFromAFifo(program);
    ASSERT_GE(writer, 0) << "the program never opened shareddir.dat";
    ASSERT_EQ(::fcntl(writer, F_SETFL, 0), 0);
    const qsizetype half = list.size() / 2;
    ASSERT_EQ(::write(writer, list.constData(), size_t(half)), half);
    ASSERT_TRUE(program.Signal(SIGTERM));
    ASSERT_EQ(::write(writer, list.constData() + half, size_t(list.size() - half)), list.size() - half);
    ::close(writer);

    ASSERT_TRUE(program.WaitForExit(START_BOUND_MS));
    EXPECT_EQ(program.ExitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.ExitCode(), 0);
    EXPECT_TRUE(program.ReadLog().contains(QStringLiteral("Termination requested during the start-up")))
        << program.ReadLog().toStdString();
    struct stat status
    {
    };
    ASSERT_EQ(::lstat(QFile::encodeName(fifo).constData(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode)) << "shareddir.dat was replaced";
    EXPECT_FALSE(QFileInfo::exists(fifo + QStringLiteral(".unreadable")));
}
} // namespace
