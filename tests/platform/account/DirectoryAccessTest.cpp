/*
 * Gives a user id that belongs to nobody access to a folder tree and reads the result back with
 * getfacl, independently of the class under test. The fixture builds a tree with a subfolder,
 * files and a link that leads out to a second folder, so a test can see both what was reached and
 * what was left alone. Lists returns the raw text, which serves for comparing before and after,
 * and EntriesOf picks the entries of the one user from it. The setfacl and getfacl tools and a
 * file system with access lists are needed.
 */
#include "platform/account/DirectoryAccess.h"
#include "TestFiles.h"
#include "TestTools.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{
// A user id no account of the machine has: list entries may name any number.
constexpr uid_t STRANGER = 61234;

// getfacl, the access-list tool of Debian, as the outside view; numeric ids, paths relative to the folder.
QString Lists(const QString& folder, const QString& below = QStringLiteral("."), bool recursive = true)
{
    // With -P the walk does not follow links, so the folder behind the link is listed only under
    // its own path.
    QProcess run;
    run.setWorkingDirectory(folder);
    QStringList arguments{QStringLiteral("-n"), QStringLiteral("-P"), below};
    if (recursive)
        arguments.prepend(QStringLiteral("-R"));
    run.start(QStringLiteral("getfacl"), arguments);
    EXPECT_TRUE(run.waitForFinished(30000));
    return QString::fromUtf8(run.readAllStandardOutput());
}

// For a folder this gives the access entry and then the default entry, for a file the access entry
// alone.
QStringList EntriesOf(const QString& folder, const QString& path)
{
    QStringList entries;
    for (const QString& line : Lists(folder, path, false).split(QLatin1Char('\n')))
    {
        // The number is that of STRANGER and has to change with it. The search also hits
        // "default:user:61234:" lines, and the cut at the tab drops the note getfacl adds when the
        // mask narrows an entry.
        if (line.contains(QStringLiteral("user:61234:")))
            entries.append(line.section(QLatin1Char('\t'), 0, 0));
    }
    return entries;
}

class DirectoryAccessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/sub")));
        ASSERT_TRUE(QDir().mkpath(outside));
        WriteFile(tree + QStringLiteral("/a.txt"), "a");
        // Fixed bits make the starting list independent of the umask, and without an execute bit
        // the file is one that should get no "x".
        QFile::setPermissions(tree + QStringLiteral("/a.txt"), QFile::ReadOwner | QFile::WriteOwner);
        WriteFile(tree + QStringLiteral("/sub/b.txt"), "b");
        WriteFile(outside + QStringLiteral("/secret.txt"), "s");
        // Following this link would put entries on the outside folder, which the tests look for.
        ASSERT_TRUE(QFile::link(outside, tree + QStringLiteral("/link")));
        // An entry the user had before is replaced, not doubled.
        RunTool(QStringLiteral("setfacl"),
                {QStringLiteral("-m"), QStringLiteral("u:61234:--x"), tree + QStringLiteral("/a.txt")});
    }

    // Declared before the two paths, because members are initialised in this order and both paths
    // are built from it.
    QTemporaryDir root;
    const QString tree = root.filePath(QStringLiteral("tree"));
    const QString outside = root.filePath(QStringLiteral("outside"));
};

TEST_F(DirectoryAccessTest, FullAccessReachesEveryFolderAndFileButNoLinkAndUndoPutsTheListsBack)
{
    // Taken from the root, so it covers the outside folder and the entry a.txt had before.
    const QString before = Lists(root.path());
    {
        CDirectoryAccess access(STRANGER);
        QString error;
        ASSERT_TRUE(access.Grant(tree, true, error)) << error.toStdString();
        EXPECT_EQ(EntriesOf(tree, QStringLiteral(".")), (QStringList{"user:61234:rwx", "default:user:61234:rwx"}));
        EXPECT_EQ(EntriesOf(tree, QStringLiteral("sub")), (QStringList{"user:61234:rwx", "default:user:61234:rwx"}));
        // Folders need "x" to be entered; a plain file gets read and write only, in place of its
        // earlier "--x".
        EXPECT_EQ(EntriesOf(tree, QStringLiteral("a.txt")), QStringList{"user:61234:rw-"});
        EXPECT_EQ(EntriesOf(tree, QStringLiteral("sub/b.txt")), QStringList{"user:61234:rw-"});
        EXPECT_TRUE(EntriesOf(outside, QStringLiteral(".")).isEmpty());
        // What is made there later is the user's too, through the default list.
        WriteFile(tree + QStringLiteral("/sub/new.txt"), "n");
        // Only the number of entries is checked, since the mode a file is created with can narrow
        // the rights it inherits. A file has no default list, hence one.
        EXPECT_EQ(EntriesOf(tree, QStringLiteral("sub/new.txt")).size(), 1);
        // The file was not there when the first listing was made, so it would spoil the comparison
        // after Undo.
        ASSERT_TRUE(QFile::remove(tree + QStringLiteral("/sub/new.txt")));
        access.Undo();
    }
    EXPECT_EQ(Lists(root.path()), before);
}

TEST_F(DirectoryAccessTest, ReadAccessReadsAndRunsButNeverWritesAndFailuresSayWhere)
{
    const QString program = tree + QStringLiteral("/ovrix");
    WriteFile(program, "#!/bin/sh\n");
    // The owner's execute bit makes the difference below: this file gets "r-x" while a.txt gets
    // "r--".
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    CDirectoryAccess access(STRANGER);
    QString error;
    ASSERT_TRUE(access.Grant(tree, false, error)) << error.toStdString();
    EXPECT_EQ(EntriesOf(tree, QStringLiteral(".")), (QStringList{"user:61234:r-x", "default:user:61234:r-x"}));
    EXPECT_EQ(EntriesOf(tree, QStringLiteral("a.txt")), QStringList{"user:61234:r--"});
    EXPECT_EQ(EntriesOf(tree, QStringLiteral("ovrix")), QStringList{"user:61234:r-x"});
    // An empty path is no failure; a missing folder is, and its error text begins with the path.
    EXPECT_TRUE(access.Grant({}, true, error));
    EXPECT_FALSE(access.Grant(root.filePath(QStringLiteral("missing")), true, error));
    EXPECT_TRUE(error.startsWith(root.filePath(QStringLiteral("missing")))) << error.toStdString();
    EXPECT_FALSE(access.Grant(tree + QStringLiteral("/link"), true, error)) << "a link is no folder to open up";
}
} // namespace
