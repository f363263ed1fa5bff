/*
 * Fetches a language module from a configured mirror and installs it for the running program.
 * GetAddress builds the download address from a host setting that IsMirrorHostValid accepts, and
 * Fetch loads it into a temporary file. That file replaces the installed module only after it has
 * loaded as a complete module, and the language list is then scanned again.
 */
#include "core/text/LanguageDownload.h"

#include "core/fs/AtomicFile.h"
#include "core/log/Log.h"
#include "core/net/HttpDownloadDlg.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QUrl>

namespace
{
constexpr uint32_t STRING_DOWNLOAD_LANGUAGE = 1161;
// Numbered mirrors: "%u" in the host becomes one of 1..MIRROR_COUNT.
constexpr int MIRROR_COUNT = 3;
// A module holds a few thousand short lines; anything far larger is not one.
constexpr int64_t MAX_MODULE_BYTES = 4 * 1024 * 1024;
constexpr int DOWNLOAD_TIMEOUT_MS = 60000;
constexpr const char* TEMPORARY_SUFFIX = ".download";

// The four numbers are joined without separators, so 1, 2, 3 and 4 give "1234".
QString VersionFolder()
{
    return QStringLiteral("%1%2%3%4")
        .arg(OVRIX_VERSION_MAJOR)
        .arg(OVRIX_VERSION_MINOR)
        .arg(OVRIX_VERSION_UPDATE)
        .arg(OVRIX_VERSION_BUILD);
}

// The quick validity check comes first; the full load into a throwaway module then finds damage
// that check may pass. Only a failed load is logged.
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

namespace
{
// The host text as an address: the scheme http when none is given, the trailing slashes gone.
QString MirrorBase(QString host, int mirror)
{
    host = host.trimmed();
    // Has to happen before the text is parsed as a URL, because "%u" is not a valid percent escape
    // and strict parsing would reject it.
    host.replace(QStringLiteral("%u"), QString::number(mirror));
    if (!host.contains(QStringLiteral("://")))
        host.prepend(QStringLiteral("http://"));
    // Marks where the host begins, so that trimming slashes can't eat into the "://" when no host
    // follows it.
    const qsizetype hostStart = host.indexOf(QStringLiteral("://")) + 3;
    while (host.size() > hostStart && host.endsWith(u'/'))
        host.chop(1);
    return host;
}
} // namespace

bool CLanguageDownload::IsMirrorHostValid(const QString& host)
{
    // Blank counts as valid and means no mirror is set; GetAddress then returns an empty address,
    // which Fetch refuses.
    if (host.trimmed().isEmpty())
        return true;
    const QUrl url(MirrorBase(host, 1), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // The path must be empty because GetAddress appends its own; trailing slashes are already gone
    // by now.
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty() &&
           url.userInfo().isEmpty() && url.path().isEmpty() && !url.hasQuery() && !url.hasFragment();
}

QString CLanguageDownload::GetAddress(uint16_t id, const QString& mirrorHost)
{
    const QString module = CLanguages::GetLanguageModuleName(id);
    if (mirrorHost.trimmed().isEmpty() || module.isEmpty() || !IsMirrorHostValid(mirrorHost))
        return QString();
    // The upper bound of bounded() is exclusive, hence the + 1 to reach the last mirror.
    return MirrorBase(mirrorHost, QRandomGenerator::global()->bounded(1, MIRROR_COUNT + 1)) + QStringLiteral("/lang/") +
           VersionFolder() + u'/' + module;
}

bool CLanguageDownload::Fetch(uint16_t id, const QString& address)
{
    if (address.isEmpty() || CLanguages::GetLanguageModuleName(id).isEmpty())
        return false;
    const QString folder = CPreferenceStore::GetFolderPath(OV_USERSKINDIR_LANG);
    QDir().mkpath(folder);
    const QString target = QDir(folder).filePath(CLanguages::GetLanguageModuleName(id));
    // Kept beside the target, so that moving it into place stays within one folder.
    const QString temporary = target + QLatin1String(TEMPORARY_SUFFIX);

    CHttpDownloadDlg download;
    download.SetURL(address);
    download.SetFileToDownloadInto(temporary);
    download.SetTitle(LoadResourceString(STRING_DOWNLOAD_LANGUAGE));
    download.SetLimits(MAX_MODULE_BYTES, DOWNLOAD_TIMEOUT_MS);
    // The order matters: each step runs only if the one before succeeded, so a failed or refused
    // download never reaches the target.
    const bool installed = download.DoModal() && IsWholeModule(temporary) && ReplaceFileAtomically(temporary, target);
    QFile::remove(temporary); // left only when the module was refused or could not be moved
    if (installed)
        // The same folders the chosen language is loaded from.
        CLanguages::Instance().ScanLanguageModules(CPreferenceStore::GetFolderPath(OV_LANGDIR), folder, true);
    return installed;
}
