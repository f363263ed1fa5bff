#pragma once

#include "core/registry/ServiceRegistry.h"
#include "platform/InstanceChannel.h"

#include <QFont>
#include <QIcon>
#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class CAppDownloadList;
class CAppServerOutput;
class CAppStatisticsSources;
class CStatisticsPage;
class CAppThrottlerSources;
class CAppWebHost;
class CClientListPeers;
class CFirewallRules;
class CInstanceLock;
class CMainTimer;
class CPreviewApps;
class CSleepInhibitor;
class CTerminationSignals;
class CWebServices;
class CovrixDlg;
class IMainTimerSteps;
class IMainWindow;
class IQuestionBox;

// The process's application object: runs the start-up, creates every long-lived service into the registry and
// deletes them again, runs the main dialog and answers the registry's questions about the whole program.
class CovrixApp final : public CServiceRegistry
{
public:
    CovrixApp();
    ~CovrixApp();
    CovrixApp(const CovrixApp&) = delete;
    CovrixApp& operator=(const CovrixApp&) = delete;

    // The whole run: start-up, the main dialog until it closes, and the end. Returns the process exit code.
    int InitInstance();
    void ExitInstance();

    // Before the settings load: reads the switches and the argument of the command line and finds the running copy
    // for this user and port. A later start hands its argument to that copy; the first keeps a link or collection
    // for its main dialog. True when this process must end now.
    bool HandleCommandLineAndInstances();
    // The link or collection of the own command line, once; the main dialog takes it when its start-up has ended.
    std::optional<SCopyData> TakePendingArgument();
    // Started by the autostart entry ("-AutoStart").
    bool IsAutoStarted() const { return autoStarted; }

    // Lets the services go in the closing routine's order; the ones already gone are skipped.
    void DeleteServices();

    void UpdateOnlineSignature() override;
    uint32_t GetUploadRate() const override;
    // The statistics tree's rows; the statistics window shows them, the web interface reads them without it.
    CStatisticsPage* GetStatisticsPage() const { return statisticsPage.get(); }
    uint32_t GetDownloadRate() const override;
    QString GetFileNameByHash(const uint8_t* hash) const override;
    uint32_t GetWaitingUserCount() const;

    uint32_t GetPublicIP(bool ignoreKademlia = false) const override;
    void SetPublicIP(uint32_t ip) override;
    uint32_t GetID() const override;
    bool IsConnected() const override;
    bool IsFirewalled() const override;
    bool CanDoCallback(uint32_t clientServerIP, uint16_t clientServerPort) const override;
    // Nothing is connected and no peer is known: ports may be bound again at once.
    bool IsNetworkIdle() const;
    QString MakeEd2kLinkWithOwnSource(const CAbstractFile& file) const override;

    // The clipboard. Text the program copied itself is never offered back by the watcher.
    bool CopyTextToClipboard(const QString& text);
    QString CopyTextFromClipboard() const;
    bool IsEd2kFileLinkInClipboard() const;
    bool IsEd2kServerLinkInClipboard() const;
    // Every eD2k file link of the text becomes a download in the category; anything else is logged.
    // False when a piece of the text is no file link (each is logged).
    bool AddLinksFromText(const QString& text, uint32_t category);
    void PasteLinksFromClipboard(uint32_t category);
    // Offers new file links found on the clipboard for download, once per clipboard text.
    void SearchClipboard();
    // The active skin profile (`SkinProfile`): its colours, icons, bitmaps and pages by name, else the built-in ones.
    // Colours are 0x00BBGGRR and written only when found; icons and bitmaps are null when neither exists.
    bool LoadSkinColor(const QString& key, uint32_t& colour) const;
    bool LoadSkinColorAlt(uint32_t& colour, const QString& key, const QString& fallbackKey) const;
    QIcon LoadSkinnedIcon(const QString& name, int width = 16, int height = 16) const;
    QImage LoadSkinnedBitmap(const QString& name, const QString& type) const;
    QString GetSkinHtmlFile(const QString& key) const;
    // Makes the profile the active one and lets every window reload what it took from the skin.
    void ApplySkinProfile(const QString& profilePath);

    // Where the questions to the user go; the headless default answers no.
    void SetQuestionBox(IQuestionBox* box);

    // Builds the main dialog's window. main() sets it where a display can show windows; without one the
    // program runs headless.
    using MainWindowFactory = std::unique_ptr<IMainWindow> (*)(CovrixDlg& dialog);
    void SetMainWindowFactory(MainWindowFactory factory) { mainWindowFactory = factory; }

    // Visual styles are on: the desktop's style is active and the application draws with it. The windows say how
    // to tell; headless there is no style.
    using VisualThemeProbe = bool (*)();
    bool IsVisualThemeActive() const { return visualThemeProbe && visualThemeProbe(); }
    void SetVisualThemeProbe(VisualThemeProbe probe) { visualThemeProbe = probe; }

    // The fonts the windows share, made once the main window exists: a symbol font as high as a menu's check
    // mark, the window font in bold, and the message and log fonts the user chose (the window font otherwise).
    void CreateAllFonts();
    const QFont& GetSymbolFont() const { return symbolFont; }
    const QFont& GetBoldFont() const { return boldFont; }
    const QFont& GetMessageFont() const { return messageFont; }
    const QFont& GetLogFont() const { return logFont; }

    // While transfers run or a network is connected the machine must not fall asleep; once idle it may again.
    void ResetStandByIdleTimer();

    void KeepUserSetting(EPref id) override;

    // All settings and side files, with the log's settings taken from them.
    void LoadSettings();

    // The services, created by the start-up in this order and deleted by the main dialog's closing routine.
    void CreateServices();
    // The program's ports in the system firewall, for this session.
    std::unique_ptr<CFirewallRules> firewallRules;
    std::unique_ptr<CAppThrottlerSources> throttlerSources;
    // The client list as the downloads judge senders of corrupt data through it.
    std::unique_ptr<CClientListPeers> clientListPeers;
    // What the server connection shows; it outlives the connection.
    std::unique_ptr<CAppServerOutput> serverOutput;
    // What a download list window would show, until there is one.
    std::unique_ptr<CAppDownloadList> downloadList;
    std::unique_ptr<CMainTimer> mainTimer; // owned by the upload queue once that exists
    // The preview applications of PreviewApps.dat, which the downloads of their file types start.
    std::unique_ptr<CPreviewApps> previewApps;
    // The web-search links of webservices.dat that the file menus offer.
    std::unique_ptr<CWebServices> webServices;
    // The web interface; the main dialog's start-up starts it when it is enabled. Its actions go to the host,
    // which outlives it.
    std::unique_ptr<CAppWebHost> webHost;
    // Finds the provider's eD2k cache; the main dialog's start-up starts it.

private:
    void ArmCrashDumps();
    void CloseSingleInstance();
    void OpenLogFiles();
    void OpenFirewallPorts();

    bool IsServerHighID() const;

    uint32_t publicIP = 0;
    QString lastClipboardText;
    bool searchingClipboard = false;
    IQuestionBox* questionBox = nullptr;
    VisualThemeProbe visualThemeProbe = nullptr;
    MainWindowFactory mainWindowFactory = nullptr;
    QFont symbolFont;
    QFont boldFont;
    QFont messageFont;
    QFont logFont;
    std::unique_ptr<CSleepInhibitor> sleepInhibitor;
    std::unique_ptr<IMainTimerSteps> timerSteps;
    std::unique_ptr<CAppStatisticsSources> statisticsSources;
    std::unique_ptr<CStatisticsPage> statisticsPage;
    std::unique_ptr<CTerminationSignals> terminationSignals;
    std::unique_ptr<CInstanceLock> instanceLock;
    // Held on the configuration folder: copies whose private folders differ (a session without
    // XDG_RUNTIME_DIR) still never run on one set of state files.
    std::unique_ptr<CInstanceLock> configLock;
    std::unique_ptr<CInstanceChannel> instanceChannel;
    std::optional<SCopyData> pendingArgument;
    bool autoStarted = false;
    int instanceExitCode = 0;
};

// The running program; the rest of it reaches it as the registry theApp.
extern CovrixApp theOvrixApp;
