#include "platform/account/DirectoryAccess.h"

#include "core/text/ErrorText.h"

#include <QFile>

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

struct CDirectoryAccess::SSaved
{
    QByteArray path;
    acl_t access = nullptr;
    acl_t defaults = nullptr; // null for a file, or a folder that had no default list
    bool isFolder = false;
    ~SSaved()
    {
        if (access)
            acl_free(access);
        if (defaults)
            acl_free(defaults);
    }
};

namespace
{
// The list with every entry of the user taken out and one with the given rights put in, the mask recomputed.
bool SetUserEntry(acl_t& list, uid_t uid, acl_perm_t read, acl_perm_t write, acl_perm_t execute)
{
    std::vector<acl_entry_t> old;
    acl_entry_t entry = nullptr;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(list, which, &entry) == 1; which = ACL_NEXT_ENTRY)
    {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        if (acl_get_tag_type(entry, &tag) != 0 || tag != ACL_USER)
            continue;
        auto* qualifier = static_cast<uid_t*>(acl_get_qualifier(entry));
        if (qualifier && *qualifier == uid)
            old.push_back(entry);
        acl_free(qualifier);
    }
    for (acl_entry_t stale : old)
    {
        if (acl_delete_entry(list, stale) != 0)
            return false;
    }
    acl_entry_t added = nullptr;
    acl_permset_t permissions = nullptr;
    if (acl_create_entry(&list, &added) != 0 || acl_set_tag_type(added, ACL_USER) != 0 ||
        acl_set_qualifier(added, &uid) != 0 || acl_get_permset(added, &permissions) != 0 ||
        acl_clear_perms(permissions) != 0)
        return false;
    for (const acl_perm_t permission : {read, write, execute})
    {
        if (permission && acl_add_perm(permissions, permission) != 0)
            return false;
    }
    return acl_calc_mask(&list) == 0 && acl_valid(list) == 0;
}
} // namespace

CDirectoryAccess::CDirectoryAccess(uid_t user) : uid(user) {}

CDirectoryAccess::~CDirectoryAccess() = default;

bool CDirectoryAccess::GrantOne(const QString& path, bool isFolder, bool full, QString& error)
{
    const QByteArray name = QFile::encodeName(path);
    auto keep = std::make_unique<SSaved>();
    keep->path = name;
    keep->isFolder = isFolder;
    keep->access = acl_get_file(name.constData(), ACL_TYPE_ACCESS);
    if (!keep->access)
    {
        error = path + QStringLiteral(" - ") + GetSystemErrorText(errno);
        return false;
    }
    if (isFolder)
    {
        keep->defaults = acl_get_file(name.constData(), ACL_TYPE_DEFAULT);
        if (keep->defaults && acl_entries(keep->defaults) == 0)
        {
            acl_free(keep->defaults);
            keep->defaults = nullptr;
        }
    }

    // A program its owner may run the user may run too: the account starts the program from its folder.
    struct stat own
    {
    };
    const bool executable = isFolder || (::stat(name.constData(), &own) == 0 && (own.st_mode & S_IXUSR) != 0);
    acl_t access = acl_dup(keep->access);
    const bool accessSet = access &&
                           SetUserEntry(access, uid, ACL_READ, full ? ACL_WRITE : 0, executable ? ACL_EXECUTE : 0) &&
                           acl_set_file(name.constData(), ACL_TYPE_ACCESS, access) == 0;
    int failure = errno;
    if (access)
        acl_free(access);
    bool defaultsSet = true;
    if (accessSet && isFolder)
    {
        // A folder without a default list starts from its own mode, so that the owner keeps what he has.
        struct stat info
        {
        };
        acl_t defaults = keep->defaults ? acl_dup(keep->defaults)
                                        : (stat(name.constData(), &info) == 0 ? acl_from_mode(info.st_mode) : nullptr);
        defaultsSet = defaults && SetUserEntry(defaults, uid, ACL_READ, full ? ACL_WRITE : 0, ACL_EXECUTE) &&
                      acl_set_file(name.constData(), ACL_TYPE_DEFAULT, defaults) == 0;
        failure = errno;
        if (defaults)
            acl_free(defaults);
    }
    // Kept even when only half went through, so that Undo puts that half back.
    saved.push_back(std::move(keep));
    if (!accessSet || !defaultsSet)
    {
        error = path + QStringLiteral(" - ") + GetSystemErrorText(failure);
        return false;
    }
    return true;
}

bool CDirectoryAccess::Grant(const QString& folder, bool full, QString& error)
{
    if (folder.isEmpty())
        return true;
    namespace fs = std::filesystem;
    const fs::path root(QFile::encodeName(folder).toStdString());
    std::error_code failure;
    if (!fs::is_directory(fs::symlink_status(root, failure)))
    {
        error = folder + QStringLiteral(" - ") + GetSystemErrorText(ENOTDIR);
        return false;
    }
    if (!GrantOne(folder, true, full, error))
        return false;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, failure);
    for (; !failure && it != fs::recursive_directory_iterator(); it.increment(failure))
    {
        const fs::file_status status = it->symlink_status(failure);
        if (failure)
            break;
        // Links are left alone (a list cannot be set on a link, and the target may lie anywhere), and so is what
        // is neither file nor folder.
        if (!fs::is_directory(status) && !fs::is_regular_file(status))
            continue;
        if (!GrantOne(QFile::decodeName(it->path().c_str()), fs::is_directory(status), full, error))
            return false;
    }
    if (failure)
    {
        error = folder + QStringLiteral(" - ") + QString::fromStdString(failure.message());
        return false;
    }
    return true;
}

void CDirectoryAccess::Undo()
{
    for (auto it = saved.rbegin(); it != saved.rend(); ++it)
    {
        const SSaved& keep = **it;
        acl_set_file(keep.path.constData(), ACL_TYPE_ACCESS, keep.access);
        if (!keep.isFolder)
            continue;
        if (keep.defaults)
            acl_set_file(keep.path.constData(), ACL_TYPE_DEFAULT, keep.defaults);
        else
            acl_delete_def_file(keep.path.constData());
    }
    saved.clear();
}
