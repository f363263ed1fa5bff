#include "core/settings/PreferenceStore.h"

#include "core/fs/FileHelpers.h"
#include "core/log/Log.h"
#include "core/io/TextListFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace
{
QString ConfigPath(const char* name)
{
    return CPreferenceStore::GetDefaultDirectory(OV_CONFIGDIR, true) + QString::fromLatin1(name);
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

void CPreferenceStore::Init()
{
    fileInfoIni = ConfigPath("fileinfo.ini");
    MoveLegacyFiles();
    userHash = CreateUserHash();

    LoadPreferences();
    CheckConfiguredFolders();

    // A missing or short preferences.dat gives a new user hash and the default placement.
    if (const std::optional<SPreferencesDat> dat = SPreferencesDat::Read(ConfigPath("preferences.dat")))
    {
        userHash = dat->userHash;
        placement = dat->placement;
    }
    else
    {
        userHash = CreateUserHash();
        SetInt(EPref::VersionCheckLastAutomatic, 0);
        placement = SWindowPlacement{};
    }

    sharedDirs.clear();
    for (const QString& line : CTextListFile::Read(ConfigPath("shareddir.dat")))
    {
        QString folder = CanonicalizePath(line);
        // Folders that are gone are kept: they may sit on a medium that is not mounted now.
        if (!IsShareableDirectory(folder))
            continue;
        if (!folder.endsWith(u'/'))
            folder += u'/';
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
        userHash = CreateUserHash();
}

bool CPreferenceStore::Save()
{
    bool failed = false;
    SPreferencesDat dat;
    dat.userHash = userHash;
    dat.placement = placement;
    QString error;
    if (!dat.Write(ConfigPath("preferences.dat"), &error))
    {
        WriteLogError("Failed to save %s - %s", ConfigPath("preferences.dat"), error);
        failed = true;
    }

    failed = !SavePreferences() || failed;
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
