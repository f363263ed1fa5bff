/*
 * Decides which folders the program uses and which ones the user may choose. Default folders come
 * from a table that is resolved on first use; configured incoming, temporary, skin and toolbar
 * folders take precedence over it in GetFolderPath. CheckConfiguredFolders relies on those values
 * being set already, since it swaps folders that cannot be made for their defaults. The tests for
 * shareable and incoming folders compare canonical paths against the same table and the temporary
 * folder list.
 */
#include "core/settings/PreferenceStore.h"

#include "core/fs/FileHelpers.h"
#include "core/log/Log.h"
#include "core/text/ErrorText.h"
#include "core/text/Localisation.h"
#include "platform/RegistryStore.h"
#include "platform/SystemVersion.h"
#include "platform/Volume.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

namespace
{
// The base folder that must exist before a folder of the table can be made.
int BaseOf(int id)
{
    switch (id)
    {
    case OV_CONFIGDIR:
    case OV_LOGDIR:
        return OV_CONFIGBASEDIR;
    case OV_TEMPDIR:
    case OV_INCOMINGDIR:
        return OV_DOWNLOADSBASE;
    case OV_USERSKINDIR_LANG:
    case OV_SKINDIR:
    case OV_TOOLBARDIR:
        return OV_PUBLICBASEDIR;
    // No base folder: GetDefaultDirectory then makes just the folder itself.
    default:
        return -1;
    }
}

// Ids index the folder table and the created flags directly, so this test has to come before
// either is touched.
bool IsValidId(int id)
{
    return id >= 0 && id < OV_FOLDER_COUNT;
}

constexpr uint32_t TEXT_FAILED_TO_CREATE_FOLDER = 1079;
constexpr uint32_t TEXT_INCOMING_FILES = 393;
constexpr uint32_t TEXT_TEMPORARY_FILES = 394;

// Makes the folder when it is missing; the system's error when it cannot be made.
std::error_code MakeMissingFolder(const QString& path)
{
    const std::string name = QFile::encodeName(path).toStdString();
    std::error_code error;
    // For a missing path this call may leave an error behind; that does no harm, as
    // create_directories sets the value anew.
    if (std::filesystem::is_directory(name, error))
        return {};
    std::filesystem::create_directories(name, error);
    // Success is checked on the disk too: no error but no folder at the path still counts as a
    // failure.
    if (!error && !std::filesystem::is_directory(name, error))
        error = std::make_error_code(std::errc::not_a_directory);
    return error;
}

// True when the folder exists afterwards. The text id names the kind of folder in the logged
// message.
bool EnsureFolder(uint32_t kindText, const QString& path)
{
    const std::error_code error = MakeMissingFolder(path);
    if (error)
        WriteLogError(FormatPrintf(LoadResourceString(TEXT_FAILED_TO_CREATE_FOLDER), LoadResourceString(kindText), path,
                                   GetSystemErrorText(error.value())));
    return !error;
}
} // namespace

void CPreferenceStore::CheckConfiguredFolders()
{
    if (!EnsureFolder(TEXT_INCOMING_FILES, GetFolderPath(OV_INCOMINGDIR)))
    {
        const QString fallback = GetDefaultDirectory(OV_INCOMINGDIR, true);
        // The preference and the folder member are both set, so what is shown, saved and used from
        // now on is the same folder.
        SetValue(EPref::IncomingDir, fallback);
        SetFolderPath(OV_INCOMINGDIR, fallback);
        // The default is tried as well; if that fails too, it stays chosen and the log has the
        // error.
        EnsureFolder(TEXT_INCOMING_FILES, fallback);
    }
    // Only the first temporary folder is checked here; the others are left as configured.
    if (!EnsureFolder(TEXT_TEMPORARY_FILES, GetTempDirectory(0)))
    {
        // Works on a copy so that the other folders keep their places: a, b, c with a folder a
        // that cannot be made becomes default, b, c.
        std::vector<QString> list = tempDirs;
        const QString fallback = GetDefaultDirectory(OV_TEMPDIR, true);
        if (list.empty())
            list.push_back(fallback);
        else
            list.front() = fallback;
        SetValue(EPref::TempDir, fallback);
        SetTempDirectories(list);
        EnsureFolder(TEXT_TEMPORARY_FILES, fallback);
    }
    // An error code is true when something failed. These two folders go back to their defaults
    // without a log entry, unlike the incoming and temporary ones.
    for (const auto& [id, setting] :
         {std::pair{OV_SKINDIR, EPref::SkinProfileDir}, std::pair{OV_TOOLBARDIR, EPref::ToolbarBitmapFolder}})
        if (MakeMissingFolder(GetFolderPath(id)))
        {
            const QString fallback = GetDefaultDirectory(id, true);
            SetValue(setting, fallback);
            SetFolderPath(id, fallback);
        }
}

// The table and the mode come from one result and are set together, so that they agree.
void CPreferenceStore::ResolveFolders()
{
    const UserFolders resolved = ResolveUserFolders(GetCurrentUserFolderInputs());
    folders = resolved.table;
    userDirMode = resolved.mode;
}

// An invalid id gives an empty string. The folder is made at most once for each id: after that the
// flag answers, even if the folder is deleted while the program runs.
QString CPreferenceStore::GetDefaultDirectory(int id, bool create)
{
    if (!IsValidId(id))
        return {};
    // An empty configuration entry is the sign that the table has not been resolved yet.
    if (folders[OV_CONFIGDIR].isEmpty())
        ResolveFolders();
    if (create && !created[id])
    {
        // The configuration base and folder will hold the private key and the credits: owner only.
        const int base = BaseOf(id);
        // The base comes first: for the incoming folder that is OV_DOWNLOADSBASE. The log folder
        // shares the restricted configuration base but is not itself made with the restriction.
        if (base >= 0)
            MakeFolder(folders[base], base == OV_CONFIGBASEDIR);
        MakeFolder(folders[id], id == OV_CONFIGDIR || id == OV_CONFIGBASEDIR);
        created[id] = true;
    }
    return folders[id];
}

// A configured folder is returned as it stands; "create" has an effect only when the default is
// used.
QString CPreferenceStore::GetFolderPath(int id, bool create)
{
    switch (id)
    {
    case OV_TEMPDIR:
        if (!tempDirs.empty())
            return tempDirs.front();
        break;
    case OV_INCOMINGDIR:
        if (!incomingDir.isEmpty())
            return incomingDir;
        break;
    case OV_SKINDIR:
        if (!skinProfileDir.isEmpty())
            return skinProfileDir;
        break;
    case OV_TOOLBARDIR:
        if (!toolbarBitmapFolder.isEmpty())
            return toolbarBitmapFolder;
        break;
    default:
        break;
    }
    return GetDefaultDirectory(id, create);
}

// Temporary folders are not handled here, since they form a list: use SetTempDirectories. Other
// ids are ignored.
void CPreferenceStore::SetFolderPath(int id, const QString& path)
{
    if (id == OV_INCOMINGDIR)
        incomingDir = path;
    else if (id == OV_SKINDIR)
        skinProfileDir = path;
    else if (id == OV_TOOLBARDIR)
        toolbarBitmapFolder = path;
}

void CPreferenceStore::SetTempDirectories(const std::vector<QString>& list)
{
    tempDirs = list;
}

// Does not fail for an index out of range: with two folders, index 5 gives the first one. An empty
// list gives the default folder for every index.
QString CPreferenceStore::GetTempDirectory(size_t index)
{
    if (tempDirs.empty())
        return GetDefaultDirectory(OV_TEMPDIR);
    return index < tempDirs.size() ? tempDirs[index] : tempDirs.front();
}

int CPreferenceStore::GetUserDirMode()
{
    // -1 means not resolved yet. The call is made for its side effect of filling the table and the
    // mode; the returned path is not needed.
    if (userDirMode == -1)
        GetDefaultDirectory(OV_CONFIGDIR, false);
    return userDirMode;
}

bool CPreferenceStore::SetUserDirMode(int mode)
{
    // Choosing the mode already in force succeeds without touching the registry.
    if (mode == GetUserDirMode())
        return true;
    if (mode < USERDIRMODE_PERUSER || mode > USERDIRMODE_PROGRAM ||
        (mode == USERDIRMODE_PUBLIC && GetWindowsVersion() != WINDOWS_VERSION_CODE_MODERN))
        return false;
    if (!CRegistryStore::CurrentUser().SetDword(REGISTRY_KEY, REGISTRY_USERDIRMODE, static_cast<uint32_t>(mode)))
    {
        WriteDebugLogError("Failed to write registry key to switch UserDirMode");
        return false;
    }
    // Set only after the registry write has succeeded. The folder table is not resolved again
    // here, so the paths in use stay as they were.
    userDirMode = mode;
    return true;
}

// Matches these folders exactly; a folder below one of them does not count.
bool CPreferenceStore::IsInstallationDirectory(const QString& path)
{
    const QString canonical = CanonicalizePath(path);
    for (const int id : {OV_EXECUTABLEDIR, OV_CONFIGDIR, OV_WEBSERVERDIR, OV_LANGDIR, OV_LOGDIR})
    {
        if (CompareDirectoryPaths(canonical, CanonicalizePath(GetDefaultDirectory(id))) == 0)
            return true;
    }
    return false;
}

// The argument must be canonical already, because only the listed folders are converted here.
bool CPreferenceStore::IsTempDirectory(const QString& canonical)
{
    for (size_t i = 0; i < GetTempDirCount(); ++i)
    {
        if (CompareDirectoryPaths(canonical, CanonicalizePath(GetTempDirectory(i))) == 0)
            return true;
    }
    return false;
}

bool CPreferenceStore::IsShareableDirectory(const QString& path)
{
    return !IsInstallationDirectory(path) && !IsTempDirectory(CanonicalizePath(path));
}

// An empty result means the folder may be used. The first matching rule supplies the reason, so
// the order of the tests decides which text the user sees.
QString CPreferenceStore::RefusedIncomingReason(const QString& path)
{
    const QString canonical = CanonicalizePath(path);
    if (canonical == QLatin1String("/"))
        return QStringLiteral("it is the root folder");
    // The added slash limits the match to whole names: "/var/lib" is within "/var", "/variant" is
    // not.
    const auto isWithin = [&canonical](const QString& folder)
    {
        const QString base = folder.endsWith(u'/') ? folder.chopped(1) : folder;
        return canonical == base || canonical.startsWith(base + u'/');
    };
    static const char* const SYSTEM_FOLDERS[] = {"/bin",    "/boot", "/dev", "/etc",  "/lib", "/lib32", "/lib64",
                                                 "/libx32", "/proc", "/run", "/sbin", "/sys", "/usr",   "/var"};
    // The user's home is his own wherever it lies (a service account's is often below /var/lib); a home that is the
    // root or a system folder itself frees nothing.
    const QString home = CanonicalizePath(QDir::homePath());
    // With a home of /var/lib/user, the folder /var/lib/user/in passes despite "/var". Only the
    // system folder test is lifted; the tests after it still apply.
    const bool inOwnHome =
        home != QLatin1String("/") && isWithin(home) &&
        std::none_of(std::begin(SYSTEM_FOLDERS), std::end(SYSTEM_FOLDERS),
                     [&home](const char* folder) { return home == QLatin1String(folder); });
    for (const char* folder : SYSTEM_FOLDERS)
        if (!inOwnHome && isWithin(QString::fromLatin1(folder)))
            return QStringLiteral("it is a system folder");
    // Refuses folders below the configuration folder too, which the exact comparison in
    // IsInstallationDirectory would let through.
    if (isWithin(CanonicalizePath(GetDefaultDirectory(OV_CONFIGDIR))))
        return QStringLiteral("it holds the program's configuration");
    if (IsInstallationDirectory(canonical))
        return QStringLiteral("it holds the program's own files");
    if (IsTempDirectory(canonical))
        return QStringLiteral("it is a temporary folder of the downloads");
    return {};
}

bool CPreferenceStore::IsTempFile(const QString& folder, const QString& fileName)
{
    // Matches "001.part", "001.part.met" and "001.part.met.bak", but not "film.part", as the name
    // must begin with digits only.
    static const QRegularExpression partFileName(QStringLiteral("^[0-9]+\\.part(\\.met(\\.bak|\\.backup)?)?$"));
    // The name first: resolving the folders takes a walk through the file system, once per scanned file.
    return partFileName.match(fileName).hasMatch() && IsTempDirectory(CanonicalizePath(folder));
}

bool CPreferenceStore::CanStoreLargeFiles()
{
    for (size_t i = 0; i < GetTempDirCount(); ++i)
    {
        // One temporary folder that is not on FAT is enough. From then on the incoming folder
        // alone decides, so the loop can end at the first such folder.
        if (!IsFATVolume(GetTempDirectory(i)))
            return !IsFATVolume(GetFolderPath(OV_INCOMINGDIR, false));
    }
    return false;
}

QString CPreferenceStore::GetConfigFile()
{
    return GetDefaultDirectory(OV_CONFIGDIR) + QStringLiteral("preferences.ini");
}

uint16_t CPreferenceStore::GetWindowsVersion()
{
    return GetWindowsVersionCode();
}
