#pragma once

#include "web/server/WebTemplates.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

struct WebRequest;

// The one object behind the web interface: its settings, its page template and the date and tag of its static
// files. The transport's threads read it while the main thread changes it, so what they share is held under a
// lock and handed out as copies.
class CWebServer final
{
public:
    // What the connection threads need of the preferences, taken on the main thread (the preference store is
    // the main thread's alone).
    struct Settings
    {
        bool enabled = false;
        uint16_t port = 4711;
        QString bindAddress;
        std::vector<uint32_t> allowedIps; // network byte order; empty allows every address
        bool useGzip = true;
        int64_t maxFileUploadSizeMB = 5;
        QString webFolder;    // static files
        QString templateFile; // the page template
        // The shipped files stand in for the ones the web folder and the default template path lack.
        bool useShippedFiles = true;

        static Settings FromPreferences();
    };

    CWebServer();
    ~CWebServer();
    CWebServer(const CWebServer&) = delete;
    CWebServer& operator=(const CWebServer&) = delete;

    // Brings the interface in line with "Enabled": loads the template and starts the transport, or stops it.
    void StartServer();
    // Starts the transport again after a change of port, bind address or allowed addresses.
    void RestartServer();
    bool IsRunning() const { return running; }

    // Takes the settings (from the preferences unless given): called on the main thread after every change.
    void ApplySettings();
    void ApplySettings(const Settings& given);
    Settings GetSettings() const;

    // Template (main thread).
    void ReloadTemplates();
    static QString LoadTemplateSection(const QString& whole, const QString& name);
    std::shared_ptr<const WebTemplates> GetTemplates() const;
    QString GetLastModified() const;
    QString GetETag() const;

    // Texts made fit for a page.
    static QString LoadWebString(uint32_t id);
    static QString EscapeHtml(const QString& text, bool script = false);

    // Request processing (connection threads).
    void ProcessFileRequest(const WebRequest& request);
    void ProcessURL(const WebRequest& request);
    QString BuildLoginPage(const WebRequest& request) const;

private:
    void StopTransport();
    void SwitchOff();

    mutable std::mutex mutex; // guards settings, templates, lastModified and eTag
    Settings settings;
    std::shared_ptr<const WebTemplates> templates = std::make_shared<WebTemplates>();
    QString lastModified;
    QString eTag;
    std::atomic<bool> running{false};
    std::atomic<uint16_t> failedLoginCount{0};
    bool transportStarted = false;
};

// The keyword of a file's type for the pages' "[FileType]" markers.
QString GetFileTypeKeyword(const QString& fileName);
// A time as an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"); empty when it cannot be converted.
QString FormatHttpDate(int64_t time);
