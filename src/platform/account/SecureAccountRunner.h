#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <functional>
#include <memory>

class CDirectoryAccess;

// Keeps the program from running with root's rights. Started as root, it restarts itself (the same process
// image, exec'd anew with the same arguments) as a system account of its own without a login shell or password,
// made when missing and given access to the program's folders through POSIX access lists; or, when that cannot be
// done or is not wanted, as the same user with every capability dropped and no way to gain new privileges. The
// restarted program finds itself in that state and goes on.
class CSecureAccountRunner final
{
public:
    static const QString ACCOUNT_NAME;

    // A restart that works replaces this process and does not return.
    enum EResult
    {
        // Running as the account or restricted: go on.
        RESTRICTED = 1,
        // Neither could be done: go on with the user's rights.
        NOT_POSSIBLE = 2,
        // The restart failed after the single-instance lock was let go: this copy must end.
        RESTART_FAILED = 3,
    };

    struct SFolders
    {
        QStringList shared;    // read access
        QStringList full;      // full access, in this order
        QString programFolder; // never writable by the account: root runs the program from it
    };

    // closeSingleInstance lets go of the single-instance lock and channel just before the restart, once nothing
    // can fail any more but the exec itself; the restarted copy takes them again before it loads anything.
    CSecureAccountRunner(std::function<void()> closeSingleInstance, SFolders folders,
                         QString accountName = ACCOUNT_NAME, QString programPath = {}, QStringList arguments = {});
    ~CSecureAccountRunner();
    CSecureAccountRunner(const CSecureAccountRunner&) = delete;
    CSecureAccountRunner& operator=(const CSecureAccountRunner&) = delete;

    EResult RunSecure(bool preferRestricted);
    QString GetCurrentUserName() const;
    // Why the restart failed, after RESTART_FAILED.
    const QString& GetRestartFailure() const { return restartFailure; }

    // The folders of the settings, for the account.
    static SFolders FoldersFromPreferences();

private:
    enum EPrepared
    {
        ACCOUNT_READY = 0,
        ALREADY_ACCOUNT = 1,
        ACCOUNT_FAILED = 2,
    };
    EPrepared PrepareAccount();
    bool CreateAccount();
    // Puts the access lists back and removes the account when this run made it.
    void TakeBackAccount();
    bool SetAllDirectoryPermissions(uid_t accountUid);
    // Whether the account may start the program, asked with its ids and groups.
    bool MayAccountRun(const QByteArray& name, uid_t uid, gid_t gid, QString& reason) const;
    EResult RestartAsSecureAccount();
    EResult RestartWithRestrictedToken();
    bool IsRestricted() const;

    std::function<void()> closeSingleInstance;
    SFolders folders;
    QString accountName;
    QString programPath;
    QStringList arguments;
    QString currentUserName;
    bool runningAsAccount = false;
    bool runningRestricted = false;
    bool accountCreated = false;
    std::unique_ptr<CDirectoryAccess> access;
    QString restartFailure;
};
