#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <functional>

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
    };

    struct SFolders
    {
        QStringList shared;    // read access
        QStringList full;      // full access, in this order
        QString programFolder; // never writable by the account: root runs the program from it
    };

    // closeSingleInstance lets go of the single-instance lock and channel before the restart, so that the
    // restarted copy is the first instance.
    CSecureAccountRunner(std::function<void()> closeSingleInstance, SFolders folders,
                         QString accountName = ACCOUNT_NAME, QString programPath = {}, QStringList arguments = {});

    EResult RunSecure(bool preferRestricted);
    QString GetCurrentUserName() const;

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
    bool SetAllDirectoryPermissions(uid_t accountUid);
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
};
