#include "web/server/WebServer.h"

#include "core/fs/UserFolders.h"
#include "core/log/Log.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "web/net/WebSockets.h"
#include "web/server/WebStrings.h"

#include <QFileInfo>

CWebServer::Settings CWebServer::Settings::FromPreferences()
{
    Settings s;
    s.enabled = thePrefs.GetBool(EPref::WebEnabled);
    s.port = uint16_t(thePrefs.GetInt(EPref::WebPort));
    s.bindAddress = CPreferenceStore::GetBindAddr();
    s.allowedIps = CPreferenceStore::GetAllowedRemoteAccessIPs();
    // ";"-separated, as the allowed addresses are.
    for (const QString& name : thePrefs.GetText(EPref::WebAllowedHostNames).split(u';', Qt::SkipEmptyParts))
        if (!name.trimmed().isEmpty())
            s.allowedHostNames.push_back(name.trimmed().toLower().toLatin1());
    s.useGzip = thePrefs.GetBool(EPref::WebUseGzip);
    s.maxFileUploadSizeMB = thePrefs.GetInt(EPref::WebMaxFileUploadSizeMB);
    s.webFolder = CPreferenceStore::GetFolderPath(OV_WEBSERVERDIR, false);
    s.templateFile = thePrefs.GetText(EPref::WebTemplateFile);
    // A template the user named himself is never replaced by the shipped one while it is there; a path that names
    // no file is the old place of a moved program, and the shipped files stand in.
    s.useShippedFiles = s.templateFile == CPreferenceStore::DefaultValue(EPref::WebTemplateFile).toString() ||
                        !QFileInfo::exists(s.templateFile);
    s.adminPassword = thePrefs.GetText(EPref::WebPassword);
    s.guestPassword = thePrefs.GetText(EPref::WebPasswordLow);
    s.useLowRightsUser = thePrefs.GetBool(EPref::WebUseLowRightsUser);
    s.webTimeoutMins = thePrefs.GetInt(EPref::WebWebTimeoutMins);
    s.allowAdminHiLevelFunc = thePrefs.GetBool(EPref::WebAllowAdminHiLevelFunc);
    s.categoryFilter = CPreferenceStore::GetCatFilter(0);
    s.pageRefreshTime = thePrefs.GetInt(EPref::WebPageRefreshTime);
    return s;
}

CWebServer::CWebServer() = default;

CWebServer::~CWebServer()
{
    if (!listSettingsFile.isEmpty())
        listSettings.Save(listSettingsFile);
    StopTransport();
}

void CWebServer::LoadListSettings(const QString& iniFile)
{
    listSettingsFile = iniFile;
    listSettings = WebListSettings::Load(iniFile);
    LoadColumnHiddenArrays(iniFile);
}

void CWebServer::ApplySettings()
{
    ApplySettings(Settings::FromPreferences());
}

void CWebServer::ApplySettings(const Settings& given)
{
    bool listenerChanged = false;
    {
        std::lock_guard lock(mutex);
        listenerChanged = given.port != settings.port || given.bindAddress != settings.bindAddress ||
                          given.allowedIps != settings.allowedIps;
        settings = given;
    }
    // A new port, bind address or allowed list is in force at once, not from the next start.
    if (listenerChanged && running && transportStarted)
        RestartServer();
}

CWebServer::Settings CWebServer::GetSettings() const
{
    std::lock_guard lock(mutex);
    return settings;
}

void CWebServer::StartServer()
{
    const bool enabled = GetSettings().enabled;
    if (running == enabled)
        return;
    running = enabled;
    if (enabled)
    {
        ReloadTemplates();
        if (running)
        {
            StartWebSockets(this);
            transportStarted = true;
        }
    }
    else
        StopTransport();
    const bool on = GetSettings().enabled && running;
    WriteLog("%s: %s", LoadResourceString(STRING_WEB_INTERFACE),
             LoadResourceString(on ? STRING_WEB_ENABLED : STRING_WEB_DISABLED).toLower());
}

void CWebServer::RestartServer()
{
    StopTransport();
    if (running)
    {
        StartWebSockets(this);
        transportStarted = true;
    }
}

void CWebServer::StopTransport()
{
    if (!transportStarted)
        return;
    StopWebSockets();
    transportStarted = false;
}

void CWebServer::SwitchOff()
{
    StopTransport();
    running = false;
    // Off for this run only: the stored setting stays, so that a mended template brings the interface back.
    std::lock_guard lock(mutex);
    settings.enabled = false;
}

std::shared_ptr<const WebTemplates> CWebServer::GetTemplates() const
{
    std::lock_guard lock(mutex);
    return templates;
}

QString CWebServer::GetLastModified() const
{
    std::lock_guard lock(mutex);
    return lastModified;
}

QString CWebServer::GetETag() const
{
    std::lock_guard lock(mutex);
    return eTag;
}
