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
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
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

CSecureAccountRunner::~CSecureAccountRunner() = default;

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
    // A copy restarted without capabilities goes on as it is: the account is made by root with its rights alone,
    // and this copy's restart came after that had been tried.
    if (IsRestricted())
    {
        runningRestricted = true;
        RestrictFailed(QStringLiteral("Already using a restricted Token it seems (everything is fine!)"));
        CLogService::Instance().Queue().QueueLogLine(false, LoadResourceString(STRING_REDUCED_PRIVILEGES));
        return RESTRICTED;
    }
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
            TakeBackAccount();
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
    TakeBackAccount();
    return ACCOUNT_FAILED;
}

void CSecureAccountRunner::TakeBackAccount()
{
    if (access)
        access->Undo();
    // userdel takes the group and the shadow entry with the account.
    if (accountCreated)
        RunAccountTool(QStringLiteral("userdel"), {accountName});
    accountCreated = false;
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
    // A tool that failed half way may have left a part of it: nothing of an account that cannot be used stays.
    if (!accountCreated && getpwnam(accountName.toLocal8Bit().constData()))
        RunAccountTool(QStringLiteral("userdel"), {accountName});
    return accountCreated;
}

bool CSecureAccountRunner::SetAllDirectoryPermissions(uid_t accountUid)
{
    access = std::make_unique<CDirectoryAccess>(accountUid);
    QString error;
    // Shared folders are read only; whether each could be given does not matter.
    for (const QString& folder : folders.shared)
        access->Grant(folder, false, error);
    bool all = true;
    const QString program = CanonicalizePath(folders.programFolder);
    for (const QString& folder : folders.full)
    {
        // Root starts the program from its folder: the account may read it but never change what root runs.
        const bool holdsProgram = !program.isEmpty() && CompareDirectoryPaths(CanonicalizePath(folder), program) == 0;
        if (!access->Grant(folder, !holdsProgram, error))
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
        access->Undo();
    }
    return all;
}

bool CSecureAccountRunner::MayAccountRun(const QByteArray& name, uid_t uid, gid_t gid, QString& reason) const
{
    std::vector<gid_t> rootGroups(size_t(std::max(0, getgroups(0, nullptr))));
    rootGroups.resize(size_t(std::max(0, getgroups(int(rootGroups.size()), rootGroups.data()))));
    // Only the effective ids change: the real and saved ones stay root's, which takes them back afterwards.
    QString denied;
    int error = 0;
    if (initgroups(name.constData(), gid) != 0 || setegid(gid) != 0 || seteuid(uid) != 0)
    {
        error = errno;
        denied = programPath;
    }
    else if (faccessat(AT_FDCWD, QFile::encodeName(programPath).constData(), X_OK, AT_EACCESS) != 0)
    {
        error = errno;
        denied = programPath;
    }
    else
    {
        const QString program = CanonicalizePath(folders.programFolder);
        for (const QString& folder : folders.full)
        {
            if (folder.isEmpty() || CompareDirectoryPaths(CanonicalizePath(folder), program) == 0)
                continue;
            if (faccessat(AT_FDCWD, QFile::encodeName(folder).constData(), R_OK | W_OK | X_OK, AT_EACCESS) != 0)
            {
                error = errno;
                denied = folder;
                break;
            }
        }
    }
    seteuid(0);
    setegid(0);
    setgroups(rootGroups.size(), rootGroups.data());
    if (!denied.isEmpty())
        reason = denied + QStringLiteral(" - ") + GetSystemErrorText(error);
    return denied.isEmpty();
}

CSecureAccountRunner::EResult CSecureAccountRunner::RestartAsSecureAccount()
{
    if (runningAsAccount || runningRestricted)
        return RESTRICTED;
    const QByteArray name = accountName.toLocal8Bit();
    const passwd* account = getpwnam(name.constData());
    if (programPath.isEmpty() || !account)
        return NOT_POSSIBLE;
    // Copied at once: the lookups below may reuse the record.
    const uid_t uid = account->pw_uid;
    const gid_t gid = account->pw_gid;
    const QByteArray home = account->pw_dir ? QByteArray(account->pw_dir) : QByteArray("/nonexistent");
    // Everything the exec needs is asked first, so that a restart that cannot work keeps this process as it is,
    // with its rights, its lock and its single-instance channel.
    QString reason;
    if (!MayAccountRun(name, uid, gid, reason))
    {
        QueueDebug(QStringLiteral("Run as unpriveleged user: Error: The account cannot reach %1").arg(reason));
        return NOT_POSSIBLE;
    }

    // The lock goes only now; the restarted copy takes it again before it loads anything.
    if (closeSingleInstance)
        closeSingleInstance();
    // The groups first, while root may still change them; then the user, for good.
    if (initgroups(name.constData(), gid) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0)
    {
        restartFailure = GetSystemErrorText(errno);
        // Whatever went through is taken back: root keeps root's groups.
        setresgid(0, 0, 0);
        setgroups(0, nullptr);
        QueueDebug(QStringLiteral("Run as unpriveleged user: Error: Failed to restart Ovrix as different user! %1")
                       .arg(restartFailure));
        return RESTART_FAILED;
    }
    // The account's own home and names; root's session bus and runtime folder are not its to use.
    setenv("HOME", home.constData(), 1);
    setenv("USER", name.constData(), 1);
    setenv("LOGNAME", name.constData(), 1);
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ExecProgram(programPath, arguments);
    restartFailure = programPath + QStringLiteral(" - ") + GetSystemErrorText(errno);
    QueueDebug(QStringLiteral("Run as unpriveleged user: Error: Failed to restart Ovrix as different user! %1")
                   .arg(restartFailure));
    return RESTART_FAILED;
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
    restartFailure = programPath + QStringLiteral(" - ") + GetSystemErrorText(errno);
    RestrictFailed(QStringLiteral("CreateProcessAsUser failed"));
    return RESTART_FAILED;
}
