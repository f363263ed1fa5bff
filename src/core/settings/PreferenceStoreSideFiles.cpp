#include "core/settings/PreferenceStore.h"

#include "core/fs/FileHelpers.h"
#include "core/log/Log.h"
#include "core/io/TextListFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace
{
QString ConfigPath(const char* name)
{
    return CPreferenceStore::GetDefaultDirectory(OV_CONFIGDIR, true) + QString::fromLatin1(name);
}

// The folder of a shareddir.dat line in its canonical form with a trailing '/', or empty when it cannot be
// shared; the reason is logged, once a start.
QString AcceptedSharedDir(const QString& line)
{
    if (!IsAbsolutePath(line))
    {
        WriteLogWarning("Not sharing \"%s\" from shareddir.dat: a shared folder must be an absolute path", line);
        return {};
    }
    const QString folder = CanonicalizePath(line);
    if (CPreferenceStore::IsInstallationDirectory(folder))
    {
        WriteLogWarning("Not sharing \"%s\": it holds the program's own files", folder);
        return {};
    }
    if (!CPreferenceStore::IsShareableDirectory(folder))
    {
        WriteLogWarning("Not sharing \"%s\": it is a temporary folder of the downloads", folder);
        return {};
    }
    const QFileInfo info(folder);
    if (info.exists() && !info.isDir())
    {
        WriteLogWarning("Not sharing \"%s\": it is not a folder", folder);
        return {};
    }
    // A folder that is gone stays listed: it may sit on a medium that is not mounted now.
    if (!info.exists())
        WriteLogWarning("Shared folder \"%s\" does not exist; it stays listed and is shared once it is there", folder);
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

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

    // A missing or short preferences.dat gives a new user hash and the default placement.
    bool newUserHash = false;
    if (const std::optional<SPreferencesDat> dat = SPreferencesDat::Read(ConfigPath("preferences.dat")))
    {
        userHash = dat->userHash;
        placement = dat->placement;
    }
    else
    {
        newUserHash = true;
        userHash = CreateUserHash();
        SetInt(EPref::VersionCheckLastAutomatic, 0);
        placement = SWindowPlacement{};
    }

    sharedDirs.clear();
    for (const QString& line : CTextListFile::Read(ConfigPath("shareddir.dat")))
    {
        const QString folder = AcceptedSharedDir(line);
        if (!folder.isEmpty() &&
            std::none_of(sharedDirs.begin(), sharedDirs.end(),
                         [&](const QString& known) { return CompareDirectoryPaths(known, folder) == 0; }))
            sharedDirs.append(folder);
    }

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

    SetUserHashMarkers(userHash);
    for (const int id : {OV_INCOMINGDIR, OV_TEMPDIR, OV_SKINDIR, OV_TOOLBARDIR})
        QDir().mkpath(GetFolderPath(id, false));
    if (userHash[0] == 0 && userHash[1] == 0 && userHash[2] == 0 && userHash[3] == 0)
    {
        newUserHash = true;
        userHash = CreateUserHash();
    }
    // Peers keep credits under the user hash and ban one that changes: a new hash is kept at once, so that a
    // first run that does not end in order still comes back as the same user.
    if (newUserHash)
        SavePreferencesDat();
}

bool CPreferenceStore::SavePreferencesDat()
{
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

    if (!CTextListFile::Write(ConfigPath("shareddir.dat"), sharedDirs, &error))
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
