/*
 * Checks the result codes of opening files and starting programs, and the texts that belong to
 * those codes. A result above 32 means success; each failure is provoked with a real file or
 * folder made in a temporary directory. The last test starts a real program and reads back the
 * argument it received.
 */
#include "core/text/ErrorText.h"
#include "platform/ShellExecute.h"
#include "TestPermissions.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace
{
TEST(ShellExecuteErrorText, NamesEveryFailureCodeAndNothingForSuccess)
{
    // 32 is the highest failure code, so 33 is the first to give an empty text.
    const std::pair<int, const char*> cases[] = {
        {0, "The operating system is out of memory or resources."},
        {2, "The specified file was not found."},
        {3, "The specified path was not found."},
        {5, "The operating system denied access to the specified file."},
        {7, "There were MS-DOS Memory block problems."},
        {9, "There were MS-DOS Memory block problems."},
        {11, "Executable file was invalid. Either it was not a Windows application or there was an error in the .EXE "
             "image."},
        {31, "There is no application associated with the given file name extension."},
        {32, "The specified dynamic-link library was not found."},
        // The gaps of the table and codes outside it.
        {22, "Unknown error."},
        {23, "Unknown error."},
        {25, "Unknown error."},
        {-1, "Unknown error."},
        {33, ""},
        {42, ""},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(GetShellExecuteErrorText(code), QString::fromLatin1(text)) << code;
}

class ShellExecuteTest : public ::testing::Test
{
protected:
    QString Make(const QString& name, const QByteArray& content, QFile::Permissions permissions)
    {
        const QString path = folder.filePath(name);
        WriteFile(path, content);
        EXPECT_TRUE(QFile::setPermissions(path, permissions));
        return path;
    }

    QTemporaryDir folder;
};

TEST_F(ShellExecuteTest, OpeningReportsWhatIsWrongWithTheFile)
{
    // Write permission without read permission: the file exists, but opening it for reading is
    // denied.
    const QString unreadable = Make(QStringLiteral("locked.txt"), "x", QFile::WriteOwner);
    CFilePermissionsBind bind;
    // Permission bits do not hold back a process with root's rights, so the access check below
    // means something only if they bind here.
    ASSERT_TRUE(bind.Binds());
    EXPECT_EQ(ShellExecuteOpen(folder.filePath(QStringLiteral("missing.txt"))), SE_ERR_FNF);
    // The folder itself is missing here, which is told apart from a missing file in an existing
    // folder.
    EXPECT_EQ(ShellExecuteOpen(folder.filePath(QStringLiteral("gone/missing.txt"))), SE_ERR_PNF);
    EXPECT_EQ(ShellExecuteOpen(unreadable), SE_ERR_ACCESSDENIED);
}

TEST_F(ShellExecuteTest, StartingAProgramReportsWhyItDidNotStart)
{
    const QString plain = Make(QStringLiteral("plain"), "#!/bin/sh\n", QFile::ReadOwner | QFile::WriteOwner);
    // Executable, but neither a binary nor a script: the system refuses it.
    const QString garbage =
        Make(QStringLiteral("garbage"), QByteArray(64, '\x01'), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    CFilePermissionsBind bind;
    ASSERT_TRUE(bind.Binds());

    EXPECT_EQ(ShellExecuteProgram(QStringLiteral("no-such-program-anywhere"), {}), SE_ERR_FNF);
    EXPECT_EQ(ShellExecuteProgram(folder.filePath(QStringLiteral("gone/program")), {}), SE_ERR_PNF);
    EXPECT_EQ(ShellExecuteProgram(plain, {}), SE_ERR_ACCESSDENIED);
    // The program exists and only the working folder is missing, which gives the path error rather
    // than the file error.
    EXPECT_EQ(ShellExecuteProgram(QStringLiteral("true"), {}, folder.filePath(QStringLiteral("gone"))), SE_ERR_PNF);
    EXPECT_EQ(ShellExecuteProgram(garbage, {}), SE_ERR_BAD_FORMAT);
}

TEST_F(ShellExecuteTest, StartedProgramGetsItsArgumentsUntouchedByAnyShell)
{
    const QString marker = folder.filePath(QStringLiteral("done"));
    // A shell would expand the star and run the part after the semicolon.
    const QString argument = QStringLiteral("* ; touch ") + folder.filePath(QStringLiteral("injected"));
    // After -c and the script, the next argument becomes $0 and the one after it $1, so the tested
    // text arrives as $1. The relative name "done" lands in the temporary folder because that is
    // the working folder passed in.
    ASSERT_GT(ShellExecuteProgram(
                  QStringLiteral("sh"),
                  {QStringLiteral("-c"), QStringLiteral("printf %s \"$1\" > done"), QStringLiteral("sh"), argument},
                  folder.path()),
              32);
    // The program runs on its own; wait a bounded time for its output.
    QFile done(marker);
    // At most 500 waits of 10 ms, about 5 seconds. The shell creates the file before printf fills
    // it, so existence alone is not enough and the size is checked too.
    for (int attempt = 0; attempt < 500 && !(done.exists() && done.size() > 0); ++attempt)
        QThread::msleep(10);
    ASSERT_TRUE(done.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(done.readAll()), argument);
    EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("injected"))));
}
} // namespace
