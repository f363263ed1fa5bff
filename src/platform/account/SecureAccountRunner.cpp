#include "platform/account/SecureAccountRunner.h"

#include "core/fs/FileHelpers.h"
#include "core/fs/UserFolders.h"
#include "core/log/LogService.h"
#include "core/settings/Category.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/ErrorText.h"
#include "core/text/Localisation.h"
#include "platform/account/DirectoryAccess.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <cap-ng.h>
#include <cerrno>
#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

const QString CSecureAccountRunner::ACCOUNT_NAME = QStringLiteral("Ovrix_Secure");

namespace
{
constexpr uint32_t STRING_RUNNING_AS = 1234;
constexpr uint32_t STRING_REDUCED_PRIVILEGES = 1441;
constexpr int USERADD_TIMEOUT_MS = 30000;

void QueueDebug(const QString& text)
{
    CLogService::Instance().Queue().QueueDebugLogLine(false, text);
}

void PrepareFailed(const QString& message)
{
    QueueDebug(QStringLiteral("Run as unpriveleged user: Exception while preparing user account: %1!").arg(message));
}

void RestrictFailed(const QString& message)
{
    QueueDebug(QStringLiteral("SecureShellExecute exception: %1!").arg(message));
}

bool RunAccountTool(const QString& tool, const QStringList& arguments)
{
    const QString path = QStandardPaths::findExecutable(tool, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    if (path.isEmpty())
        return false;
    QProcess run;
    run.start(path, arguments);
    if (!run.waitForFinished(USERADD_TIMEOUT_MS))
    {
        run.kill();
        run.waitForFinished();
        return false;
    }
    return run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0;
}

// Replaces this process with the program, started anew with its own arguments.
void ExecProgram(const QString& program, const QStringList& arguments)
{
    std::vector<QByteArray> words{QFile::encodeName(program)};
    for (const QString& argument : arguments)
        words.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    execv(argv.front(), argv.data());
}
} // namespace

CSecureAccountRunner::CSecureAccountRunner(std::function<void()> close, SFolders folderList, QString name,
                                           QString program, QStringList programArguments)
    : closeSingleInstance(std::move(close)), folders(std::move(folderList)), accountName(std::move(name)),
      programPath(program.isEmpty() ? QCoreApplication::applicationFilePath() : program),
      arguments(program.isEmpty() ? QCoreApplication::arguments().mid(1) : std::move(programArguments))
{
    const passwd* me = getpwuid(getuid());
    if (me && me->pw_name)
        currentUserName = QString::fromLocal8Bit(me->pw_name);
}

QString CSecureAccountRunner::GetCurrentUserName() const
{
    return currentUserName.isEmpty() ? QStringLiteral("Unknown") : currentUserName;
}

CSecureAccountRunner::SFolders CSecureAccountRunner::FoldersFromPreferences()
{
    SFolders list;
    list.shared = CPreferenceStore::GetSharedDirectories();
    list.programFolder = CPreferenceStore::GetFolderPath(OV_EXECUTABLEDIR, false);
    list.full = {
        CPreferenceStore::GetFolderPath(OV_CONFIGBASEDIR, false), CPreferenceStore::GetFolderPath(OV_LOGDIR, false),
        CPreferenceStore::GetFolderPath(OV_INCOMINGDIR, false), CPreferenceStore::GetFolderPath(OV_CONFIGDIR, false)};
    for (size_t i = 0; i < CPreferenceStore::GetTempDirCount(); ++i)
        list.full.append(CPreferenceStore::GetTempDirectory(i));
    for (size_t i = 0; i < CPreferenceStore::GetCategoryCount(); ++i)
    {
        if (const Category_Struct* category = CPreferenceStore::GetCategory(i);
            category && !category->incomingPath.isEmpty())
            list.full.append(category->incomingPath);
    }
    return list;
}

CSecureAccountRunner::EResult CSecureAccountRunner::RunSecure(bool preferRestricted)
{
    if (!preferRestricted)
    {
        const EPrepared prepared = PrepareAccount();
        if (prepared == ALREADY_ACCOUNT)
        {
            CLogService::Instance().Queue().QueueLogLine(false, ResText(STRING_RUNNING_AS, ACCOUNT_NAME));
            return RESTRICTED;
        }
        if (prepared == ACCOUNT_READY)
        {
            if (const EResult result = RestartAsSecureAccount(); result != NOT_POSSIBLE)
                return result;
        }
    }
    const EResult result = RestartWithRestrictedToken();
    if (result == RESTRICTED)
        CLogService::Instance().Queue().QueueLogLine(false, LoadResourceString(STRING_REDUCED_PRIVILEGES));
    return result;
}

CSecureAccountRunner::EPrepared CSecureAccountRunner::PrepareAccount()
{
    if (currentUserName == accountName)
    {
        runningAsAccount = true;
        PrepareFailed(QStringLiteral("Already running as Ovrix_Secure Account (everything is fine)"));
        return ALREADY_ACCOUNT;
    }
    // Only root can make the account, give it the folders and become it.
    if (geteuid() != 0)
    {
        PrepareFailed(QStringLiteral("Only root can switch to another account"));
        return ACCOUNT_FAILED;
    }
    const QByteArray name = accountName.toLocal8Bit();
    if (!getpwnam(name.constData()) && !CreateAccount())
    {
        PrepareFailed(QStringLiteral("Failed to create the account"));
        return ACCOUNT_FAILED;
    }
    const passwd* account = getpwnam(name.constData());
    // An account of that name with root's id would protect nothing.
    if (!account || account->pw_uid == 0)
    {
        PrepareFailed(QStringLiteral("The account cannot be used"));
        return ACCOUNT_FAILED;
    }
    if (SetAllDirectoryPermissions(account->pw_uid))
        return ACCOUNT_READY;
    // Nothing of the failed attempt stays.
    if (accountCreated)
        RunAccountTool(QStringLiteral("userdel"), {accountName});
    accountCreated = false;
    return ACCOUNT_FAILED;
}

bool CSecureAccountRunner::CreateAccount()
{
    // A system account without home, login shell or password: nobody logs in as it, root alone becomes it.
    accountCreated =
        RunAccountTool(QStringLiteral("useradd"),
                       {QStringLiteral("--system"), QStringLiteral("--no-create-home"), QStringLiteral("--home-dir"),
                        QStringLiteral("/nonexistent"), QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin"),
                        QStringLiteral("--comment"),
                        QStringLiteral("Account used to run Ovrix with additional security"), accountName});
    return accountCreated;
}

bool CSecureAccountRunner::SetAllDirectoryPermissions(uid_t accountUid)
{
    CDirectoryAccess access(accountUid);
    QString error;
    // Shared folders are read only; whether each could be given does not matter.
    for (const QString& folder : folders.shared)
        access.Grant(folder, false, error);
    bool all = true;
    const QString program = CanonicalizePath(folders.programFolder);
    for (const QString& folder : folders.full)
    {
        // Root starts the program from its folder: the account may read it but never change what root runs.
        const bool holdsProgram = !program.isEmpty() && CompareDirectoryPaths(CanonicalizePath(folder), program) == 0;
        if (!access.Grant(folder, !holdsProgram, error))
        {
            QueueDebug(
                QStringLiteral("Run as unpriveleged user: Error: Failed to set the access list of %1").arg(error));
            all = false;
            break;
        }
    }
    if (!all)
    {
        QueueDebug(QStringLiteral("Run as unpriveleged user: Error: Failed to set directoy permissions!"));
        access.Undo();
    }
    return all;
}

CSecureAccountRunner::EResult CSecureAccountRunner::RestartAsSecureAccount()
{
    if (runningAsAccount || runningRestricted)
        return RESTRICTED;
    const QByteArray name = accountName.toLocal8Bit();
    const passwd* account = getpwnam(name.constData());
    if (programPath.isEmpty() || !account)
        return NOT_POSSIBLE;
    const uid_t uid = account->pw_uid;
    const gid_t gid = account->pw_gid;
    const QByteArray home = account->pw_dir ? QByteArray(account->pw_dir) : QByteArray("/nonexistent");

    if (closeSingleInstance)
        closeSingleInstance();
    // The groups first, while root may still change them; then the user, for good.
    if (initgroups(name.constData(), gid) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0)
    {
        const int error = errno;
        // Whatever went through is taken back: root keeps root's groups.
        setresgid(0, 0, 0);
        setgroups(0, nullptr);
        QueueDebug(QString::asprintf("Run as unpriveleged user: Error: Failed to restart Ovrix as different user! "
                                     "Error Code: %i",
                                     error));
        return NOT_POSSIBLE;
    }
    // The account's own home and names; root's session bus and runtime folder are not its to use.
    setenv("HOME", home.constData(), 1);
    setenv("USER", name.constData(), 1);
    setenv("LOGNAME", name.constData(), 1);
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ExecProgram(programPath, arguments);
    // The rights are gone already: this process goes on as the account.
    QueueDebug(QString::asprintf("Run as unpriveleged user: Error: Failed to restart Ovrix as different user! Error "
                                 "Code: %i",
                                 errno));
    currentUserName = accountName;
    runningAsAccount = true;
    return RESTRICTED;
}

bool CSecureAccountRunner::IsRestricted() const
{
    capng_get_caps_process();
    return prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1 && capng_have_capabilities(CAPNG_SELECT_CAPS) == CAPNG_NONE;
}

CSecureAccountRunner::EResult CSecureAccountRunner::RestartWithRestrictedToken()
{
    if (runningAsAccount || runningRestricted)
        return RESTRICTED;
    if (IsRestricted())
    {
        runningRestricted = true;
        RestrictFailed(QStringLiteral("Already using a restricted Token it seems (everything is fine!)"));
        return RESTRICTED;
    }
    if (programPath.isEmpty())
    {
        RestrictFailed(QStringLiteral("Failed to get module file path"));
        return NOT_POSSIBLE;
    }
    // Every capability goes, the bounding set too, so that not even root's exec gives one back; and nothing
    // started from here may gain privileges through set-id or file capabilities. Only root may change the
    // bounding set; another user has no capability to lose there.
    capng_clear(CAPNG_SELECT_ALL);
    const bool dropped = capng_apply(CAPNG_SELECT_ALL) == 0 || (getuid() != 0 && capng_apply(CAPNG_SELECT_BOTH) == 0);
    const bool sealed = prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
    if (!dropped || !sealed)
    {
        RestrictFailed(QStringLiteral("Failed to create Restricted Token"));
        runningRestricted = IsRestricted();
        return runningRestricted ? RESTRICTED : NOT_POSSIBLE;
    }
    // Let go of only now, so that a step that failed leaves this process the first instance still.
    if (closeSingleInstance)
        closeSingleInstance();
    ExecProgram(programPath, arguments);
    RestrictFailed(QStringLiteral("CreateProcessAsUser failed"));
    runningRestricted = true;
    return RESTRICTED;
}
