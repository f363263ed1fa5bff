#include "TestFiles.h"
#include "integration/OvrixProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>

namespace
{
constexpr int START_BOUND_MS = 60000;

// The hash of a preferences.dat: bytes 1 to 16.
QByteArray UserHashOf(const QByteArray& preferencesDat)
{
    return preferencesDat.mid(1, 16);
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
    // Random bytes where the known files should be: no header of that list.
    QByteArray randomKnown(500, '\0');
    for (int i = 0; i < randomKnown.size(); ++i)
        randomKnown[i] = char((i * 151 + 29) & 0xFF);
    // Random bytes where the hash trees should be, not starting with their version byte.
    QByteArray randomTrees(700, '\0');
    for (int i = 0; i < randomTrees.size(); ++i)
        randomTrees[i] = char((i * 193 + 71) & 0xFF);
    const struct
    {
        const char* name;
        QByteArray bytes;
        const char* lost;
    } cases[] = {{"preferences.dat", randomDat, "not loaded: the user hash and the window placement"},
                 {"ovfriends.met", friends, "not loaded: the friends"},
                 {"nodes.dat", nodes, "not loaded: the Kademlia contacts"},
                 {"known.met", randomKnown, "not loaded: the known files"},
                 {"known2_64.met", randomTrees, "not loaded: the stored hash trees"}};
    for (const auto& damaged : cases)
        program.WriteConfigFile(QString::fromLatin1(damaged.name), damaged.bytes);
    // A folder in the place of the list cannot be opened at all, not even by root.
    ASSERT_TRUE(QDir().mkpath(program.ConfigFile(QStringLiteral("shareddir.dat"))));
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady(START_BOUND_MS));
    for (const char* late : {"not loaded: the Kademlia contacts", "not loaded: the stored hash trees"})
        ASSERT_TRUE(program.WaitForLogLine(QString::fromLatin1(late))) << program.ReadLog().toStdString();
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
    // The known files the program ended with: none, in a list of its own.
    EXPECT_EQ(program.ReadConfigFile(QStringLiteral("known.met")).toHex(), QByteArray("0e00000000"));
    EXPECT_EQ(program.ReadConfigFile(QStringLiteral("known2_64.met")).toHex(), QByteArray("02"));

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

} // namespace
