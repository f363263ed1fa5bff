#include "TestFiles.h"
#include "integration/OvrixProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr int START_BOUND_MS = 60000;

// The hash of a preferences.dat: bytes 1 to 16.
QByteArray UserHashOf(const QByteArray& preferencesDat)
{
    return preferencesDat.mid(1, 16);
}

QByteArray Utf16List(const QStringList& lines)
{
    QByteArray bytes("\xFF\xFE", 2);
    for (const QString& line : lines)
        for (QChar c : line + QStringLiteral("\r\n"))
            bytes.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    return bytes;
}

// Each state file damaged its own way: every one is moved aside whole, the log names it and what was not loaded,
// and the files written at the end are new ones beside the kept copies.
TEST(StateFileDamage, UnreadableStateFilesAreKeptAsideAndNotOverwritten)
{
    COvrixProcess program;
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("BindAddr"), QStringLiteral("127.0.0.1"));
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("Autoconnect"), QStringLiteral("1"));
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("NetworkED2K"), QStringLiteral("0"));
    // A placement whose length is not 44: random bytes, not a record of this file.
    QByteArray randomDat(61, '\0');
    for (int i = 0; i < randomDat.size(); ++i)
        randomDat[i] = char((i * 97 + 13) & 0xFF);
    // A friends list announcing five friends and holding none; contacts announced beyond the file's end.
    const QByteArray friends("\x0E\x05\x00\x00\x00", 5);
    const QByteArray nodes("\x00\x00\x00\x00\x02\x00\x00\x00\xE8\x03\x00\x00", 12);
    const struct
    {
        const char* name;
        QByteArray bytes;
        const char* lost;
    } cases[] = {{"preferences.dat", randomDat, "not loaded: the user hash and the window placement"},
                 {"ovfriends.met", friends, "not loaded: the friends"},
                 {"nodes.dat", nodes, "not loaded: the Kademlia contacts"}};
    for (const auto& damaged : cases)
        program.WriteConfigFile(QString::fromLatin1(damaged.name), damaged.bytes);
    // A folder in the place of the list cannot be opened at all, not even by root.
    ASSERT_TRUE(QDir().mkpath(program.ConfigFile(QStringLiteral("shareddir.dat"))));
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady(START_BOUND_MS));
    ASSERT_TRUE(program.WaitForLogLine(QStringLiteral("not loaded: the Kademlia contacts")))
        << program.ReadLog().toStdString();
    ASSERT_TRUE(program.Stop(SIGTERM));
    EXPECT_EQ(program.ExitCode(), 0);

    const QString log = program.ReadLog();
    for (const auto& damaged : cases)
    {
        const QString name = QString::fromLatin1(damaged.name);
        const QString line = QStringLiteral("\"%1\" could not be read").arg(program.ConfigFile(name));
        EXPECT_TRUE(log.contains(line) && log.contains(QString::fromLatin1(damaged.lost))) << damaged.name << "\n"
                                                                                           << log.toStdString();
        EXPECT_EQ(program.ReadConfigFile(name + QStringLiteral(".unreadable")), damaged.bytes) << damaged.name;
    }
    EXPECT_TRUE(log.contains(QStringLiteral("not loaded: the shared folders"))) << log.toStdString();
    EXPECT_TRUE(QFileInfo(program.ConfigFile(QStringLiteral("shareddir.dat.unreadable"))).isDir());
    EXPECT_TRUE(QFileInfo(program.ConfigFile(QStringLiteral("shareddir.dat"))).isFile());
    EXPECT_TRUE(log.contains(QStringLiteral("New user hash"))) << log.toStdString();

    // The new preferences.dat is a record of its own, and it stays at the next start.
    const QByteArray written = program.ReadConfigFile(QStringLiteral("preferences.dat"));
    ASSERT_EQ(written.size(), 61);
    EXPECT_EQ(written.mid(17, 4), QByteArray("\x2C\x00\x00\x00", 4));
    EXPECT_NE(UserHashOf(written), UserHashOf(randomDat));
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady(START_BOUND_MS));
    ASSERT_TRUE(program.Stop(SIGTERM));
    EXPECT_EQ(UserHashOf(program.ReadConfigFile(QStringLiteral("preferences.dat"))), UserHashOf(written));
    EXPECT_EQ(program.ReadLog().count(QStringLiteral("New user hash")), 1);
}

// A preferences.dat cut short or emptied gives a new user hash, never silently: the log line says why, and the
// old file is kept.
TEST(StateFileDamage, AShortPreferencesDatGetsANewHashWithALogLine)
{
    for (const QByteArray& bytes : {QByteArray(), QByteArray(40, '\x11')})
    {
        COvrixProcess program;
        program.WriteConfigFile(QStringLiteral("preferences.dat"), bytes);
        ASSERT_TRUE(program.Start());
        ASSERT_TRUE(program.WaitUntilReady(START_BOUND_MS));
        ASSERT_TRUE(program.Stop(SIGTERM));
        const QString log = program.ReadLog();
        const QString reason = QStringLiteral("%1 bytes, a record takes 61").arg(bytes.size());
        EXPECT_TRUE(log.contains(QStringLiteral("New user hash")) && log.contains(reason)) << log.toStdString();
        EXPECT_EQ(program.ReadConfigFile(QStringLiteral("preferences.dat.unreadable")), bytes);
        EXPECT_EQ(program.ReadConfigFile(QStringLiteral("preferences.dat")).size(), 61);
    }
}

// A request to end that arrives while a long shared-folder list is being read ends the start-up cleanly, and
// nothing half-read is saved: the list stays what it was (here the FIFO it is read from).
TEST(StateFileDamage, TerminationDuringTheLoadOfTheSharedFoldersEndsCleanlyWithoutSaving)
{
    COvrixProcess program;
    const QString fifo = program.ConfigFile(QStringLiteral("shareddir.dat"));
    ASSERT_TRUE(QDir().mkpath(program.ConfigFolder()));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QStringList lines;
    for (int i = 0; i < 16000; ++i)
        lines << QStringLiteral("%1/gone/%2/").arg(program.Home()).arg(i);
    const QByteArray list = Utf16List(lines);
    ASSERT_TRUE(program.Start());

    // The writing end opens only once the program reads the list.
    int writer = -1;
    const QDeadlineTimer deadline(START_BOUND_MS);
    while (writer < 0 && !deadline.hasExpired() && program.IsRunning())
    {
        writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer < 0)
            QThread::msleep(20);
    }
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
