#include "core/text/LanguageDownload.h"

#include "core/fs/AtomicFile.h"
#include "core/log/Log.h"
#include "core/net/HttpDownloadDlg.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

namespace
{
constexpr uint32_t STRING_DOWNLOAD_LANGUAGE = 1161;
// Numbered mirrors: "%u" in the host becomes one of 1..MIRROR_COUNT.
constexpr int MIRROR_COUNT = 3;
// A module holds a few thousand short lines; anything far larger is not one.
constexpr int64_t MAX_MODULE_BYTES = 4 * 1024 * 1024;
constexpr int DOWNLOAD_TIMEOUT_MS = 60000;
constexpr const char* TEMPORARY_SUFFIX = ".download";

QString VersionFolder()
{
    return QStringLiteral("%1%2%3%4")
        .arg(OVRIX_VERSION_MAJOR)
        .arg(OVRIX_VERSION_MINOR)
        .arg(OVRIX_VERSION_UPDATE)
        .arg(OVRIX_VERSION_BUILD);
}

bool IsWholeModule(const QString& path)
{
    if (!CLanguageModule::IsLanguageModuleValid(path))
        return false;
    CLanguageModule module;
    QString error;
    if (module.Load(path, error))
        return true;
    WriteLogWarning(QStringLiteral("Downloaded language file not taken: %1").arg(error));
    return false;
}
} // namespace

QString CLanguageDownload::GetAddress(uint16_t id)
{
    QString host = thePrefs.GetText(EPref::LanguageMirrorHost).trimmed();
    const QString module = CLanguages::GetLanguageModuleName(id);
    if (host.isEmpty() || module.isEmpty())
        return QString();
    host.replace(QStringLiteral("%u"), QString::number(QRandomGenerator::global()->bounded(1, MIRROR_COUNT + 1)));
    while (host.endsWith(u'/'))
        host.chop(1);
    if (host.contains(QStringLiteral("://")))
    {
        if (!host.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive) &&
            !host.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive))
            return QString();
    }
    else
        host.prepend(QStringLiteral("http://"));
    return host + QStringLiteral("/lang/") + VersionFolder() + u'/' + module;
}

bool CLanguageDownload::Fetch(uint16_t id, const QString& address)
{
    if (address.isEmpty() || CLanguages::GetLanguageModuleName(id).isEmpty())
        return false;
    const QString folder = CPreferenceStore::GetFolderPath(OV_USERSKINDIR_LANG);
    QDir().mkpath(folder);
    const QString target = QDir(folder).filePath(CLanguages::GetLanguageModuleName(id));
    const QString temporary = target + QLatin1String(TEMPORARY_SUFFIX);

    CHttpDownloadDlg download;
    download.SetURL(address);
    download.SetFileToDownloadInto(temporary);
    download.SetTitle(LoadResourceString(STRING_DOWNLOAD_LANGUAGE));
    download.SetLimits(MAX_MODULE_BYTES, DOWNLOAD_TIMEOUT_MS);
    const bool installed = download.DoModal() && IsWholeModule(temporary) && ReplaceFileAtomically(temporary, target);
    QFile::remove(temporary); // left only when the module was refused or could not be moved
    if (installed)
        // The same folders the chosen language is loaded from.
        CLanguages::Instance().ScanLanguageModules(CPreferenceStore::GetFolderPath(OV_LANGDIR), folder, true);
    return installed;
}
