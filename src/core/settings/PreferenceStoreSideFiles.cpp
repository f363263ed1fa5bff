#include "core/settings/PreferenceStore.h"

#include "core/fs/FileHelpers.h"
#include "core/log/Log.h"
#include "core/io/TextListFile.h"
#include "core/fs/AtomicFile.h"
#include "platform/TerminationSignals.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <map>
#include <set>

#include <sys/stat.h>

namespace
{
QString ConfigPath(const char* name)
{
    return CPreferenceStore::GetDefaultDirectory(OV_CONFIGDIR, true) + QString::fromLatin1(name);
}

// A start logs each refused or missing folder of shareddir.dat up to this many; the rest only as a count, so that a
// list of many thousand folders cannot flood the log.
constexpr int MAX_FOLDER_LINES = 20;
constexpr char LINE_BREAK_REFUSED[] = "Not sharing \"%s\": shareddir.dat cannot hold a folder name with a line break";

// shareddir.dat holds one folder a line: a name with a line break in it would come back as other folders.
bool HasLineBreak(const QString& folder)
{
    return folder.contains(u'\n') || folder.contains(u'\r');
}

QString WithoutTrailingSlash(const QString& folder)
{
    return folder.size() > 1 && folder.endsWith(u'/') ? folder.chopped(1) : folder;
}

// Decides on the lines of shareddir.dat one at a time. The folders that may not be shared are resolved once, and
// each line takes one walk through the file system and a look-up, so that a list of 400,000 folders loads in
// n log n.
class CSharedDirReader final
{
public:
    CSharedDirReader()
    {
        for (const int id : {OV_EXECUTABLEDIR, OV_CONFIGDIR, OV_WEBSERVERDIR, OV_LANGDIR, OV_LOGDIR})
            programFolders.insert(WithoutTrailingSlash(CanonicalizePath(CPreferenceStore::GetDefaultDirectory(id))));
        for (size_t i = 0; i < CPreferenceStore::GetTempDirCount(); ++i)
            tempFolders.insert(WithoutTrailingSlash(CanonicalizePath(CPreferenceStore::GetTempDirectory(i))));
    }

    // The folder of a line in its canonical form with a trailing '/', or empty when it cannot be shared or is
    // listed already.
    QString Accept(const QString& line)
    {
        if (!IsAbsolutePath(line))
            return Refuse("Not sharing \"%s\" from shareddir.dat: a shared folder must be an absolute path", line);
        if (HasLineBreak(line))
            return Refuse(LINE_BREAK_REFUSED, line);
        struct stat status
        {
        };
        const QString clean = QDir::cleanPath(line);
        const bool exists = ::stat(QFile::encodeName(clean).constData(), &status) == 0;
        const QString folder = WithoutTrailingSlash(exists ? CanonicalizePath(clean) : CanonicalOfMissing(clean));
        if (programFolders.contains(folder))
            return Refuse("Not sharing \"%s\": it holds the program's own files", folder);
        if (tempFolders.contains(folder))
            return Refuse("Not sharing \"%s\": it is a temporary folder of the downloads", folder);
        if (exists && !S_ISDIR(status.st_mode))
            return Refuse("Not sharing \"%s\": it is not a folder", folder);
        if (!listed.insert(folder).second)
            return {};
        // A folder that is gone stays listed: it may sit on a medium that is not mounted now.
        if (!exists)
            Refuse("Shared folder \"%s\" does not exist; it stays listed and is shared once it is there", folder);
        return folder.endsWith(u'/') ? folder : folder + u'/';
    }

    ~CSharedDirReader()
    {
        if (unlogged > 0)
            WriteLogWarning("shareddir.dat: %d more folders were refused or are missing", unlogged);
    }
    CSharedDirReader(const CSharedDirReader&) = delete;
    CSharedDirReader& operator=(const CSharedDirReader&) = delete;

private:
    // The canonical form of a clean path that does not exist: that of its parent, resolved once for all its
    // missing children, and the last name as written.
    QString CanonicalOfMissing(const QString& clean)
    {
        const qsizetype slash = clean.lastIndexOf(u'/');
        const QString parent = slash <= 0 ? QStringLiteral("/") : clean.left(slash);
        auto found = canonicalParents.find(parent);
        if (found == canonicalParents.end())
            found = canonicalParents.emplace(parent, WithoutTrailingSlash(CanonicalizePath(parent))).first;
        return (found->second == QLatin1String("/") ? QString() : found->second) + clean.mid(slash);
    }

    QString Refuse(const char* format, const QString& folder)
    {
        if (logged < MAX_FOLDER_LINES)
        {
            WriteLogWarning(format, folder);
            ++logged;
        }
        else
            ++unlogged;
        return {};
    }

    std::set<QString> programFolders;
    std::set<QString> tempFolders;
    std::set<QString> listed;
    std::map<QString, QString> canonicalParents;
    int logged = 0;
    int unlogged = 0;
};

void MoveFileInto(const QString& from, const QString& folder)
{
    const QString target = folder + QFileInfo(from).fileName();
    if (QFile::exists(from) && !QFile::exists(target))
        QFile::rename(from, target);
}
} // namespace

void CPreferenceStore::MoveLegacyFiles()
{
    const QString program = GetDefaultDirectory(OV_EXECUTABLEDIR);
    const QString logs = GetDefaultDirectory(OV_LOGDIR, true);
    const QString config = GetDefaultDirectory(OV_CONFIGDIR, true);
    if (program.isEmpty() || program == logs)
        return;
    for (const QString& name : QDir(program).entryList({QStringLiteral("Ovrix*.log")}, QDir::Files))
        MoveFileInto(program + name, logs);
    for (const QString& base : {GetDefaultDirectory(OV_DOWNLOADSBASE), program})
    {
        if (base == config)
            continue;
        for (const char* name : {"downloads.txt", "downloads.bak"})
            MoveFileInto(base + QString::fromLatin1(name), config);
    }
}

namespace
{
// State files are read from the configuration folder only; one left in its parent by hand would be ignored without
// a word otherwise.
void WarnAboutMisplacedStateFiles()
{
    const QString base = CPreferenceStore::GetDefaultDirectory(OV_CONFIGBASEDIR);
    const QString config = CPreferenceStore::GetDefaultDirectory(OV_CONFIGDIR);
    if (base.isEmpty() || CompareDirectoryPaths(base, config) == 0)
        return;
    for (const char* name :
         {"preferences.ini", "preferences.dat", "shareddir.dat", "addresses.dat", "Category.ini", "statistics.ini",
          "ipfilter.dat", "known.met", "known2_64.met", "cancelled.met", "sharedfiles.dat"})
    {
        const QString misplaced = base + QString::fromLatin1(name);
        if (QFileInfo::exists(misplaced))
            WriteLogWarning("\"%s\" is not read: the configuration files are read from \"%s\"", misplaced, config);
    }
}
} // namespace

void CPreferenceStore::Init()
{
    fileInfoIni = ConfigPath("fileinfo.ini");
    MoveLegacyFiles();
    userHash = CreateUserHash();

    LoadPreferences();
    CheckConfiguredFolders();
    WarnAboutMisplacedStateFiles();

    LoadUserHash();
    LoadSharedDirectories();

    const QString oldAddresses = ConfigPath("adresses.dat");
    const QString addressFile = ConfigPath("addresses.dat");
    if (QFile::exists(oldAddresses))
    {
        if (QFile::exists(addressFile))
            QFile::remove(oldAddresses);
        else
            QFile::rename(oldAddresses, addressFile);
    }
    addresses = CTextListFile::Read(addressFile);

    for (const int id : {OV_INCOMINGDIR, OV_TEMPDIR, OV_SKINDIR, OV_TOOLBARDIR})
        QDir().mkpath(GetFolderPath(id, false));
}

void CPreferenceStore::LoadUserHash()
{
    const QString path = ConfigPath("preferences.dat");
    QString damage;
    const std::optional<SPreferencesDat> dat = SPreferencesDat::Read(path, &damage);
    keepPreferencesDat = false;
    if (dat)
    {
        userHash = dat->userHash;
        placement = dat->placement;
        SetUserHashMarkers(userHash);
    }
    if (dat && (userHash[0] != 0 || userHash[1] != 0 || userHash[2] != 0 || userHash[3] != 0))
        return;

    if (!damage.isEmpty())
        keepPreferencesDat =
            !SetAsideUnreadableStateFile(path, damage, QStringLiteral("the user hash and the window placement"));
    if (!dat)
    {
        SetInt(EPref::VersionCheckLastAutomatic, 0);
        placement = SWindowPlacement{};
    }
    userHash = CreateUserHash();
    WriteLog("New user hash %s: %s",
             QString::fromLatin1(
                 QByteArray(reinterpret_cast<const char*>(userHash.data()), qsizetype(userHash.size())).toHex()),
             dat                ? QStringLiteral("the stored one was not valid")
             : damage.isEmpty() ? QStringLiteral("there was no preferences.dat")
                                : damage);
    // Peers keep credits under the user hash and ban one that changes: a new hash is kept at once, so that a
    // first run that does not end in order still comes back as the same user.
    SavePreferencesDat();
}

void CPreferenceStore::LoadSharedDirectories()
{
    const QString path = ConfigPath("shareddir.dat");
    QString error;
    const QStringList lines = CTextListFile::Read(path, &error);
    keepSharedDirFile =
        !error.isEmpty() && !SetAsideUnreadableStateFile(path, error, QStringLiteral("the shared folders"));
    sharedDirs.clear();
    CSharedDirReader reader;
    for (const QString& line : lines)
    {
        // A request to end arriving meanwhile is obeyed once the settings are in: the start-up ends there without
        // saving anything, so the rest of the list need not be read.
        if (CTerminationSignals::Requested())
            break;
        if (const QString folder = reader.Accept(line); !folder.isEmpty())
            sharedDirs.append(folder);
    }
}

void CPreferenceStore::SetSharedDirectories(const QStringList& directories)
{
    sharedDirs.clear();
    for (const QString& folder : directories)
    {
        if (HasLineBreak(folder))
            WriteLogWarning(LINE_BREAK_REFUSED, folder);
        else
            sharedDirs.append(folder);
    }
}

bool CPreferenceStore::SavePreferencesDat()
{
    if (keepPreferencesDat)
        return false;
    SPreferencesDat dat;
    dat.userHash = userHash;
    dat.placement = placement;
    QString error;
    if (dat.Write(ConfigPath("preferences.dat"), &error))
        return true;
    WriteLogError("Failed to save %s - %s", ConfigPath("preferences.dat"), error);
    return false;
}

bool CPreferenceStore::Save()
{
    bool failed = !SavePreferencesDat();
    failed = !SavePreferences() || failed;
    QString error;
    failed = !SaveStats(STATS_MAIN) || failed;

    if (keepSharedDirFile)
        failed = true;
    else if (!CTextListFile::Write(ConfigPath("shareddir.dat"), sharedDirs, &error))
    {
        WriteLogError("Failed to save %s - %s", ConfigPath("shareddir.dat"), error);
        failed = true;
    }

    QDir().mkpath(GetFolderPath(OV_INCOMINGDIR, false));
    QDir().mkpath(GetTempDirectory(0));
    return failed;
}

void CPreferenceStore::Uninit()
{
    categories.clear();
}

void CPreferenceStore::ForgetAll()
{
    folders = {};
    created = {};
    userDirMode = -1;
    incomingDir.clear();
    tempDirs.clear();
    skinProfileDir.clear();
    toolbarBitmapFolder.clear();
    values = {};
    allowedIPs.clear();
    maxMeasuredUploadRate = 0;
    newVersion = false;
    userHash = {};
    placement = {};
    sharedDirs.clear();
    addresses.clear();
    fileInfoIni.clear();
    categories.clear();
    storedStats = {};
    sessionStats = {};
    sessionDownTimeSum = 0;
    sessionDownTimeCount = 0;
    statisticsSources = nullptr;
    statisticsView = nullptr;
}
