#include "core/fs/UserFolders.h"

#include "platform/KnownFolders.h"
#include "platform/RegistryStore.h"
#include "platform/SystemVersion.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace
{
const QString PRODUCT_FOLDER = QStringLiteral("Ovrix/");
const QString CONFIG_FILE_BELOW_BASE = QStringLiteral("config/preferences.ini");

bool HasConfig(const QString& base)
{
    return !base.isEmpty() && QFileInfo::exists(base + CONFIG_FILE_BELOW_BASE);
}

int ChooseMode(const UserFolderInputs& in, bool programFolderConfig)
{
    // Stored values other than the three modes count as no choice.
    const int stored = in.storedMode && *in.storedMode >= -1 && *in.storedMode <= 2 ? *in.storedMode : -1;
    const bool modern = in.versionCode == WINDOWS_VERSION_CODE_MODERN;
    if (stored == USERDIRMODE_PROGRAM || (stored == USERDIRMODE_PUBLIC && !modern) ||
        (stored == -1 && programFolderConfig && !modern))
        return USERDIRMODE_PROGRAM;
    if (!modern || in.localAppData.isEmpty() || in.downloads.isEmpty() || in.publicDownloads.isEmpty() ||
        in.programData.isEmpty())
        return USERDIRMODE_PROGRAM;
    if (stored != -1)
        return stored;
    if (HasConfig(in.localAppData + PRODUCT_FOLDER))
        return USERDIRMODE_PERUSER;
    if (HasConfig(in.programData + PRODUCT_FOLDER))
        return USERDIRMODE_PUBLIC;
    return programFolderConfig ? USERDIRMODE_PROGRAM : USERDIRMODE_PERUSER;
}
} // namespace

UserFolders ResolveUserFolders(const UserFolderInputs& in)
{
    const QString& p = in.programFolder;
    UserFolders result;
    result.mode = ChooseMode(in, HasConfig(p));
    QString d = p;
    QString c = p;
    QString u = p;
    if (result.mode == USERDIRMODE_PERUSER)
    {
        d = in.downloads + PRODUCT_FOLDER;
        c = in.localAppData + PRODUCT_FOLDER;
        // The user's copies of languages and skins are data, not configuration.
        u = (in.userData.isEmpty() ? in.programData : in.userData) + PRODUCT_FOLDER;
    }
    else if (result.mode == USERDIRMODE_PUBLIC)
    {
        d = in.publicDownloads + PRODUCT_FOLDER;
        c = in.programData + PRODUCT_FOLDER;
        u = in.programData + PRODUCT_FOLDER;
    }
    auto& t = result.table;
    t[OV_CONFIGDIR] = c + QStringLiteral("config/");
    t[OV_TEMPDIR] = d + QStringLiteral("Temp");
    t[OV_INCOMINGDIR] = d + QStringLiteral("Incoming");
    t[OV_LOGDIR] = c + QStringLiteral("logs/");
    t[OV_USERSKINDIR_LANG] = u + QStringLiteral("lang/");
    t[OV_LANGDIR] = p + QStringLiteral("lang/");
    t[OV_WEBSERVERDIR] = p + QStringLiteral("webserver/");
    t[OV_SKINDIR] = u + QStringLiteral("skins");
    t[OV_DOWNLOADSBASE] = d;
    t[OV_CONFIGBASEDIR] = c;
    t[OV_EXECUTABLEDIR] = p;
    t[OV_TOOLBARDIR] = u + QStringLiteral("skins");
    t[OV_PUBLICBASEDIR] = u;
    return result;
}

UserFolderInputs GetCurrentUserFolderInputs()
{
    UserFolderInputs in;
    in.programFolder = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    in.localAppData = GetKnownFolderPath(EKnownFolder::LocalAppData);
    in.userData = GetKnownFolderPath(EKnownFolder::UserData);
    in.downloads = GetKnownFolderPath(EKnownFolder::Downloads);
    in.publicDownloads = GetKnownFolderPath(EKnownFolder::PublicDownloads);
    in.programData = GetKnownFolderPath(EKnownFolder::ProgramData);
    if (const auto stored = CRegistryStore::CurrentUser().GetDword(REGISTRY_KEY, REGISTRY_USERDIRMODE))
        in.storedMode = static_cast<int32_t>(*stored);
    in.versionCode = GetWindowsVersionCode();
    return in;
}
