#pragma once

#include <QString>

#include <sys/types.h>

#include <memory>
#include <vector>

// Gives one user access to folder trees through POSIX access lists: every folder and file below gets one entry
// for the user (an earlier one for the same user is replaced), and every folder a default entry, so that what is
// made there later is the user's too. Links are not followed. What it changed can be undone to the lists as they
// were.
class CDirectoryAccess final
{
public:
    explicit CDirectoryAccess(uid_t user);
    ~CDirectoryAccess();
    CDirectoryAccess(const CDirectoryAccess&) = delete;
    CDirectoryAccess& operator=(const CDirectoryAccess&) = delete;

    // Full access reads and writes (folders rwx, files rw-); otherwise folders r-x and files r--. A file its owner
    // may execute the user may execute too. An empty path succeeds without change. False with the reason when a list
    // could not be read or written.
    bool Grant(const QString& folder, bool full, QString& error);
    // Puts back every list this object changed, newest first.
    void Undo();

private:
    struct SSaved;
    bool GrantOne(const QString& path, bool isFolder, bool full, QString& error);

    uid_t uid;
    std::vector<std::unique_ptr<SSaved>> saved;
};
