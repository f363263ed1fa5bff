/*
 * Runs `CShellRegistration` against a private home folder and judges the outcome mostly with the
 * desktop's own tools, `xdg-mime` and `gio`, rather than with the code under test. Registering
 * touches three pieces of state: the entry files, the user's `mimeapps.list` and the `OldDefault`
 * value that remembers the earlier handler. The tests follow these through checking, asking,
 * registering, backing up and restoring, and make sure that files written by somebody else stay as
 * they are. The environment has to point at the private home before any tool runs, which the
 * fixture's first member sees to.
 */
#include "core/registry/QuestionBox.h"
#include "platform/RegistryStore.h"
#include "platform/shell/DesktopEntry.h"
#include "platform/shell/ShellRegistration.h"
#include "platform/shell/ShellTestFolders.h"
#include "TestFiles.h"
#include "TestTools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

namespace
{
const QString OTHER_ENTRY = QStringLiteral("other-client.desktop");
// `OldDefault` under this key holds the handler to give back. If the value is absent, nothing is
// kept.
const QString BACKUP_KEY = QStringLiteral("Software\\Classes\\ed2k\\shell\\open\\command");

// Gives the same answer to each question and records the texts, so a test can check both that it
// was asked and how often.
class CAnswer final : public IQuestionBox
{
public:
    explicit CAnswer(bool yes) : answer(yes) {}
    bool AskYesNo(const QString& text) override
    {
        asked.append(text);
        return answer;
    }
    bool answer;
    QStringList asked;
};

class ShellRegistrationTest : public ::testing::Test
{
protected:
    // Runs in a child process, which inherits the environment set by `CShellTestFolders` and reads
    // what is really on disk. `trimmed` removes the line break that the tool prints.
    QString Default(const QString& type) const
    {
        return QString::fromUtf8(
                   RunTool(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), type}))
            .trimmed();
    }
    void InstallOtherHandler() const
    {
        // The entry has to exist before it is made the default. Its Exec names `/bin/true`, a
        // program that is present, because `xdg-mime` would otherwise not report the entry.
        folders.Write(folders.Path(QStringLiteral("data/applications/")) + OTHER_ENTRY,
                      "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %u\n"
                      "MimeType=x-scheme-handler/ed2k;\n");
        RunTool(QStringLiteral("xdg-mime"), {QStringLiteral("default"), OTHER_ENTRY, CShellRegistration::ED2K_TYPE});
        // A failed `ASSERT` leaves only this helper. The calling test carries on, with the failure
        // recorded.
        ASSERT_EQ(Default(CShellRegistration::ED2K_TYPE), OTHER_ENTRY);
    }
    // An empty optional means that no handler is kept, which differs from a kept but empty name.
    std::optional<QString> OldDefault() const
    {
        return CRegistryStore::CurrentUser().GetString(BACKUP_KEY, QStringLiteral("OldDefault"));
    }

    void SetUp() override
    {
        // xdg-mime names an entry only when its program exists.
        folders.Write(program, "#!/bin/sh\n");
        // The script is there only to exist and be executable; the fixture never starts it.
        ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    // The order of these three members matters, as they are initialised from top to bottom:
    // `folders` sets the environment, `program` takes its path from `folders`, and `shell` is
    // built from `program`.
    CShellTestFolders folders;
    const QString program = folders.Path(QStringLiteral("programs/ovrix"));
    CShellRegistration shell{program};
};

TEST_F(ShellRegistrationTest, SilentRegistrationKeepsTheEarlierHandlerAndTheEndOfTheRunGivesItBack)
{
    InstallOtherHandler();
    // With the first argument true the call only reports whether registering is still needed. The
    // second true means without asking, and the third adds the collection files.
    EXPECT_TRUE(shell.RegisterEd2kLinkHandler(true, true, false));
    EXPECT_FALSE(OldDefault()) << "checking changes nothing";

    // False means that nothing is left to do, the opposite of a success flag.
    EXPECT_FALSE(shell.RegisterEd2kLinkHandler(false, true, false));
    EXPECT_EQ(Default(CShellRegistration::ED2K_TYPE), CShellRegistration::ED2K_ENTRY);
    EXPECT_EQ(OldDefault(), OTHER_ENTRY);
    EXPECT_FALSE(shell.RegisterEd2kLinkHandler(true, true, false)) << "now the handler";
    CDesktopEntry entry;
    ASSERT_TRUE(entry.Load(shell.GetEntryPath(CShellRegistration::ED2K_ENTRY)));
    EXPECT_EQ(entry.GetValue(QStringLiteral("Desktop Entry"), QStringLiteral("Exec")),
              CDesktopEntry::QuoteExecArgument(program) + QStringLiteral(" %u"));
    EXPECT_EQ(entry.GetValue(QStringLiteral("Desktop Entry"), QStringLiteral("MimeType")),
              QStringLiteral("x-scheme-handler/ed2k;"));

    // A second registration while the earlier one is kept does not replace it with our own entry.
    shell.RegisterEd2kLinkHandler(false, true, false);
    // At this point the current default is our own entry. Had it been saved over the kept one,
    // restoring would hand the links back to ourselves and the user's earlier choice would be
    // lost.
    EXPECT_EQ(OldDefault(), OTHER_ENTRY);

    shell.RestoreEd2kLinkHandler();
    EXPECT_EQ(Default(CShellRegistration::ED2K_TYPE), OTHER_ENTRY);
    // Restoring also clears the kept value, so a later registration can save whatever handler is
    // current by then.
    EXPECT_FALSE(OldDefault());
    // Nothing kept: restoring again changes nothing.
    shell.RestoreEd2kLinkHandler();
    EXPECT_EQ(Default(CShellRegistration::ED2K_TYPE), OTHER_ENTRY);
}

TEST_F(ShellRegistrationTest, ABackupKeepsTheFirstSavedHandler)
{
    InstallOtherHandler();
    shell.BackupEd2kLinkHandler();
    RunTool(QStringLiteral("xdg-mime"),
            {QStringLiteral("default"), QStringLiteral("third.desktop"), CShellRegistration::ED2K_TYPE});
    shell.BackupEd2kLinkHandler();
    // The second backup found a value already kept and left it alone, although the default had
    // changed in between.
    EXPECT_EQ(OldDefault(), OTHER_ENTRY);
}

TEST_F(ShellRegistrationTest, AskingFirstRegistersOnlyOnYes)
{
    InstallOtherHandler();
    CAnswer no(false);
    // A refusal also returns false, so this result does not prove that we are the handler. The
    // default and the missing entry file are checked for that reason.
    EXPECT_FALSE(shell.RegisterEd2kLinkHandler(false, false, false, &no));
    // Exactly one question, even though registering involves both an entry file and the list.
    ASSERT_EQ(no.asked.size(), 1);
    EXPECT_TRUE(no.asked.front().startsWith(QStringLiteral("Ovrix is not assigned to eD2K links.")));
    EXPECT_EQ(Default(CShellRegistration::ED2K_TYPE), OTHER_ENTRY);
    EXPECT_FALSE(QFileInfo::exists(shell.GetEntryPath(CShellRegistration::ED2K_ENTRY)));
    // Without a box nobody can say yes.
    shell.RegisterEd2kLinkHandler(false, false, false, nullptr);
    EXPECT_EQ(Default(CShellRegistration::ED2K_TYPE), OTHER_ENTRY);

    CAnswer yes(true);
    shell.RegisterEd2kLinkHandler(false, false, false, &yes);
    EXPECT_EQ(Default(CShellRegistration::ED2K_TYPE), CShellRegistration::ED2K_ENTRY);
}

TEST_F(ShellRegistrationTest, AnEntryOrListThatIsNotOursIsKeptAsItIs)
{
    InstallOtherHandler();
    // This file has the name of our entry but is not ours. Its program path alone cannot decide
    // that, because an entry of ours with an outdated path may be rewritten, as the test with the
    // moved program shows.
    const QByteArray foreignEntry = "[Desktop Entry]\nType=Application\nName=Someone's own\nExec=/usr/bin/mine %u\n";
    const QString entryPath = shell.GetEntryPath(CShellRegistration::ED2K_ENTRY);
    folders.Write(entryPath, foreignEntry);
    shell.RegisterEd2kLinkHandler(false, true, false);
    EXPECT_EQ(ReadFile(entryPath), foreignEntry);
    EXPECT_EQ(Default(CShellRegistration::ED2K_TYPE), OTHER_ENTRY);
    // With the foreign entry gone, only the broken list can stand in the way of the next
    // registration.
    ASSERT_TRUE(QFile::remove(entryPath));

    // The added line has no equals sign, so the list no longer parses, though its earlier lines
    // still name the other handler. Comparing all bytes shows that the list is neither repaired
    // nor cut.
    const QByteArray brokenList = ReadFile(folders.MimeAppsList()) + "this line is no key\n";
    WriteFile(folders.MimeAppsList(), brokenList);
    shell.RegisterEd2kLinkHandler(false, true, false);
    EXPECT_EQ(ReadFile(folders.MimeAppsList()), brokenList);
    EXPECT_TRUE(shell.RegisterEd2kLinkHandler(true, true, false));

    // Restoring into a list that does not parse keeps the earlier handler for a later try.
    shell.RestoreEd2kLinkHandler();
    EXPECT_EQ(ReadFile(folders.MimeAppsList()), brokenList);
    // None of the registrations above took effect, and yet the earlier handler is kept: saving it
    // does not depend on the list being written. The value may be cleared only once the list has
    // been restored.
    EXPECT_EQ(OldDefault(), OTHER_ENTRY);
}

// xdg-mime cannot read a quoted program back (it takes the first word as it stands), so for such a path the
// user's list and our entry are checked as the desktop reads them.
TEST_F(ShellRegistrationTest, AProgramPathThatNeedsQuotingIsRegisteredAsWell)
{
    // Blank, percent sign and quotes each need their own treatment in the Exec line. The object
    // shares the fixture's home, so it works on the same list and entry files as `shell`.
    CShellRegistration quoted(folders.Path(QStringLiteral("my programs/100% \"best\"/ovrix")));
    EXPECT_TRUE(quoted.RegisterEd2kLinkHandler(true, true, false));
    quoted.RegisterEd2kLinkHandler(false, true, false);
    EXPECT_FALSE(quoted.RegisterEd2kLinkHandler(true, true, false));
    // `mimeapps.list` has the same groups and keys as a desktop entry, so the same class reads it.
    CDesktopEntry list;
    ASSERT_TRUE(list.Load(folders.MimeAppsList()));
    EXPECT_EQ(list.GetValue(QStringLiteral("Default Applications"), CShellRegistration::ED2K_TYPE),
              CShellRegistration::ED2K_ENTRY);
}

TEST_F(ShellRegistrationTest, AnEntryOfAnotherProgramPathIsNoLongerTheHandler)
{
    shell.RegisterEd2kLinkHandler(false, true, false);
    ASSERT_FALSE(shell.RegisterEd2kLinkHandler(true, true, false));
    // The program moved: the entry that names the old path is ours to rewrite.
    CShellRegistration moved(folders.Path(QStringLiteral("elsewhere/ovrix")));
    // The entry is still the default for the type, but its Exec names the old path. The check
    // therefore has to compare the program as well as the entry's name.
    EXPECT_TRUE(moved.RegisterEd2kLinkHandler(true, true, false));
    moved.RegisterEd2kLinkHandler(false, true, false);
    EXPECT_FALSE(moved.RegisterEd2kLinkHandler(true, true, false));
    // Both objects write the same entry file, so the last one to register wins and the first is
    // out of date again.
    EXPECT_TRUE(shell.RegisterEd2kLinkHandler(true, true, false));
}

TEST_F(ShellRegistrationTest, CollectionFilesGetTheirTypeAndOurEntry)
{
    shell.RegisterEd2kLinkHandler(false, true, false);
    // The links are already registered here, so the true comes from the collection part alone.
    EXPECT_TRUE(shell.RegisterEd2kLinkHandler(true, true, true)) << "the collection files are still missing";
    // Here too, true as argument only checks, and true as result means that something is still to
    // be done.
    EXPECT_TRUE(shell.RegisterCollectionFileType(true));
    EXPECT_FALSE(shell.RegisterEd2kLinkHandler(false, true, true));
    EXPECT_FALSE(shell.RegisterCollectionFileType(true));
    EXPECT_FALSE(shell.RegisterEd2kLinkHandler(true, true, true));

    EXPECT_EQ(Default(CShellRegistration::COLLECTION_TYPE), CShellRegistration::COLLECTION_ENTRY);
    // The desktop's own MIME reader, not ours, knows the type by the file's name.
    const QString file = folders.Path(QStringLiteral("links.ovrixcollection"));
    WriteFile(file, "ed2k://|file|a|1|0123456789abcdef0123456789abcdef|/\n");
    const QString info =
        QString::fromUtf8(RunTool(QStringLiteral("gio"), {QStringLiteral("info"), QStringLiteral("-a"),
                                                          QStringLiteral("standard::content-type"), file}));
    // The file's content is plain text, so this particular type can only come from the name
    // pattern that was registered.
    EXPECT_TRUE(info.contains(QStringLiteral("application/x-ovrixcollection"))) << info.toStdString();
    CDesktopEntry entry;
    ASSERT_TRUE(entry.Load(shell.GetEntryPath(CShellRegistration::COLLECTION_ENTRY)));
    // `%f` hands over a local file path, where the link entry uses `%u` for a URL.
    EXPECT_EQ(entry.GetValue(QStringLiteral("Desktop Entry"), QStringLiteral("Exec")),
              CDesktopEntry::QuoteExecArgument(program) + QStringLiteral(" %f"));
}

TEST_F(ShellRegistrationTest, AutoStartEntryStartsTheProgramWithItsSwitch)
{
    shell.SetAutoStart();
    CDesktopEntry entry;
    ASSERT_TRUE(entry.Load(shell.GetAutoStartPath()));
    // The switch follows the quoted path as a word of its own. Inside the quotes it would be taken
    // as part of the file name.
    EXPECT_EQ(entry.GetValue(QStringLiteral("Desktop Entry"), QStringLiteral("Exec")),
              CDesktopEntry::QuoteExecArgument(program) + QStringLiteral(" -AutoStart"));
    EXPECT_EQ(shell.GetAutoStartPath(), folders.Path(QStringLiteral("config/autostart/OvrixAutoStart.desktop")));
    shell.RemoveAutoStart();
    EXPECT_FALSE(QFileInfo::exists(shell.GetAutoStartPath()));

    // An autostart entry of that name that somebody else wrote stays.
    const QByteArray foreign = "[Desktop Entry]\nType=Application\nName=Mine\nExec=/usr/bin/mine\n";
    folders.Write(shell.GetAutoStartPath(), foreign);
    shell.RemoveAutoStart();
    shell.SetAutoStart();
    // Neither removing nor setting may touch the foreign file, so both are called before its bytes
    // are compared.
    EXPECT_EQ(ReadFile(shell.GetAutoStartPath()), foreign);
}

// A real launcher opens a link through our entry: the program behind a path with blanks and quotes gets the link
// as its one argument.
TEST_F(ShellRegistrationTest, TheDesktopLauncherHandsTheLinkToTheProgram)
{
    const QString script = folders.Path(QStringLiteral("bin dir/it's \"here\"/ovrix"));
    // The script puts this path between single quotes, so it must not contain one. It therefore
    // lies directly in the home and not beside the program, whose folder has an apostrophe in its
    // name.
    const QString record = folders.Path(QStringLiteral("arguments"));
    // `printf` writes each argument on its own line, so a link split at its blank would show up as
    // two lines.
    folders.Write(script, ("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record + "'\n").toUtf8());
    ASSERT_TRUE(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    CShellRegistration launcherShell(script);
    launcherShell.RegisterEd2kLinkHandler(false, true, false);

    const QString link = QStringLiteral("ed2k://|file|two words.txt|12|0123456789ABCDEF0123456789ABCDEF|/");
    RunTool(QStringLiteral("gio"),
            {QStringLiteral("launch"), launcherShell.GetEntryPath(CShellRegistration::ED2K_ENTRY), link});
    // `gio launch` does not wait for the program it starts, so the result is polled for up to 200
    // times 50 ms, or 10 seconds. A missing file has size 0, as has one the shell has just opened.
    // A new `QFileInfo` is made each time because the class caches what it has read.
    for (int i = 0; i < 200 && QFileInfo(record).size() == 0; ++i)
        QThread::msleep(50);
    EXPECT_EQ(ReadFile(record), (link + QLatin1Char('\n')).toUtf8());
}
} // namespace
