/*
 * Declares the page of expert settings, with its widgets, the pointers to its tree items and an
 * edited copy of each preference it handles. The widgets are null until OnInitDialog creates them,
 * and the accessors return them as they are. Values live in the members between loading and
 * applying: the tree is read into them only on apply, while the sliders update theirs at once.
 * Changing a member alone therefore alters neither the tree nor the stored preference.
 */
#pragma once

#include "gui/prefs/PropertyPage.h"

#include <QString>

#include <cstdint>

class CTreeOptionsCtrlEx;
class QLabel;
class QSlider;
class QTreeWidgetItem;

// The expert settings: one option tree (connection limits, logging, disk space and file writing, upload speed
// sensing, UPnP, where configuration and downloads are kept) and two sliders, the file buffer and the upload queue.
// The tree is built anew at each opening and exchanged with the members below.
class CPPgTweaks final : public CPropertyPage
{
    Q_OBJECT

public:
    static constexpr uint32_t IDD = 2507;
    static constexpr int FILE_BUFFER_MIN_KB = 16;
    static constexpr int FILE_BUFFER_MAX_KB = 1536;
    // The queue limits are in hundreds of places, so 20 to 100 on the slider means 2000 to 10000.
    static constexpr int QUEUE_MIN = 20;
    static constexpr int QUEUE_MAX = 100;

    explicit CPPgTweaks(QWidget* parent = nullptr);
    ~CPPgTweaks() override;

    bool OnInitDialog() override;
    // May be called again on an open page, which replaces all tree items; pointers taken from
    // Items() earlier are then invalid.
    void LoadSettings() override;
    void Localize() override;
    bool OnApply() override;

    CTreeOptionsCtrlEx* GetTree() const { return tree; }
    QSlider* GetFileBufferSlider() const { return fileBufferSlider; }
    QSlider* GetQueueSlider() const { return queueSlider; }
    QLabel* GetFileBufferLabel() const { return fileBufferLabel; }

    // The tree's items by their role (null when the tree does not hold them).
    struct SItems
    {
        QTreeWidgetItem* tcpIpGroup = nullptr;
        QTreeWidgetItem* maxConPerFive = nullptr;
        QTreeWidgetItem* maxHalfOpen = nullptr;
        QTreeWidgetItem* conditionalTCPAccept = nullptr;
        QTreeWidgetItem* serverKeepAlive = nullptr;
        QTreeWidgetItem* autoTakeEd2kLinks = nullptr;
        QTreeWidgetItem* creditSystem = nullptr;
        QTreeWidgetItem* firewallStartup = nullptr;
        QTreeWidgetItem* filterLANIPs = nullptr;
        QTreeWidgetItem* extControls = nullptr;
        QTreeWidgetItem* a4afSaveCpu = nullptr;
        QTreeWidgetItem* autoArchiveDisable = nullptr;
        QTreeWidgetItem* yourHostname = nullptr;
        QTreeWidgetItem* disablePeerCache = nullptr;
        QTreeWidgetItem* sparsePartFiles = nullptr;
        QTreeWidgetItem* fullAlloc = nullptr;
        QTreeWidgetItem* checkDiskspace = nullptr;
        QTreeWidgetItem* minFreeDiskSpace = nullptr;
        QTreeWidgetItem* commitGroup = nullptr;
        QTreeWidgetItem* commitNever = nullptr;
        QTreeWidgetItem* commitOnShutdown = nullptr;
        QTreeWidgetItem* commitAlways = nullptr;
        QTreeWidgetItem* extractMetaDataGroup = nullptr;
        QTreeWidgetItem* extractMetaDataNever = nullptr;
        QTreeWidgetItem* extractMetaDataID3 = nullptr;
        QTreeWidgetItem* resolveShellLinks = nullptr;
        QTreeWidgetItem* saveLogToDisk = nullptr;
        QTreeWidgetItem* verboseGroup = nullptr;
        QTreeWidgetItem* verbose = nullptr;
        QTreeWidgetItem* logLevel = nullptr;
        QTreeWidgetItem* saveDebugToDisk = nullptr;
        QTreeWidgetItem* debugSourceExchange = nullptr;
        QTreeWidgetItem* logBannedClients = nullptr;
        QTreeWidgetItem* logRatingDescReceived = nullptr;
        QTreeWidgetItem* logSecureIdent = nullptr;
        QTreeWidgetItem* logFilteredIPs = nullptr;
        QTreeWidgetItem* logFileSaving = nullptr;
        QTreeWidgetItem* logA4AF = nullptr;
        QTreeWidgetItem* logUlDlEvents = nullptr;
        QTreeWidgetItem* ussGroup = nullptr;
        QTreeWidgetItem* ussEnabled = nullptr;
        QTreeWidgetItem* ussMinUpload = nullptr;
        QTreeWidgetItem* ussPingTolerance = nullptr;
        QTreeWidgetItem* ussPingToleranceMs = nullptr;
        QTreeWidgetItem* ussPingMethodGroup = nullptr;
        QTreeWidgetItem* ussPingPercent = nullptr;
        QTreeWidgetItem* ussPingMilliseconds = nullptr;
        QTreeWidgetItem* ussGoingUp = nullptr;
        QTreeWidgetItem* ussGoingDown = nullptr;
        QTreeWidgetItem* ussNumberOfPings = nullptr;
        QTreeWidgetItem* upnpGroup = nullptr;
        QTreeWidgetItem* closeUPnPOnExit = nullptr;
        QTreeWidgetItem* skipWANIPSetup = nullptr;
        QTreeWidgetItem* skipWANPPPSetup = nullptr;
        QTreeWidgetItem* shareGroup = nullptr;
        QTreeWidgetItem* shareOwn = nullptr;
        QTreeWidgetItem* sharePublic = nullptr;
        QTreeWidgetItem* shareProgramFolder = nullptr;
    };
    // The reference lasts as long as the page, but the pointers in it change with each rebuild of
    // the tree.
    const SItems& Items() const { return items; }

private:
    void ReadSettings();
    void BuildTree();
    // With saving false the members go to the tree, with saving true the tree goes to the members.
    void Exchange(bool saving, bool& failed);
    void SetItemLabels();
    void UpdateSliderLabels();
    void UpdateVerboseItems();
    void OnTreeOptsNotify(int code, QTreeWidgetItem* item);

    QLabel* warning = nullptr;
    CTreeOptionsCtrlEx* tree = nullptr;
    QLabel* fileBufferLabel = nullptr;
    QSlider* fileBufferSlider = nullptr;
    QLabel* queueLabel = nullptr;
    QSlider* queueSlider = nullptr;
    // Reset together with the tree, so it holds no pointers to deleted items.
    SItems items;
    // Set after the first warning about a changed sharing mode, to avoid repeating it.
    bool sharingWarningShown = false;

    // The number fields are 64 bits wide, and their ranges are enforced in Exchange rather than by
    // the type.
    int64_t maxConPerFive = 0;
    int64_t maxHalfConnections = 0;
    bool conditionalTCPAccept = false;
    // In minutes, while the preference is in milliseconds.
    uint32_t serverKeepAliveMinutes = 0;
    bool autoTakeEd2kLinks = false;
    bool creditSystem = false;
    bool firewallStartup = false;
    bool filterLANIPs = false;
    bool extControls = false;
    bool a4afSaveCpu = false;
    // Opposite in sense to its preference, as is disablePeerCache: true here is stored as 0.
    bool autoArchiveDisable = true;
    QString yourHostname;
    bool disablePeerCache = false;
    bool sparsePartFiles = false;
    bool fullAlloc = false;
    bool checkDiskspace = false;
    // In megabytes, while the preference is in bytes.
    float minFreeDiskSpaceMB = 0;
    // 0 for never, 1 for on shutdown and 2 for always; the index of the chosen radio button.
    int commitFiles = 0;
    // 0 for never, 1 for the ID3 choice.
    int extractMetaData = 0;
    bool resolveShellLinks = false;
    bool saveLogToDisk = false;
    bool verbose = false;
    // From 1 to 5 as shown to the user; the preference holds 5 minus this value.
    int64_t logLevel = 0;
    bool saveDebugToDisk = false;
    bool debugSourceExchange = false;
    bool logBannedClients = false;
    bool logRatingDescReceived = false;
    bool logSecureIdent = false;
    bool logFilteredIPs = false;
    bool logFileSaving = false;
    bool logA4AF = false;
    bool logUlDlEvents = false;
    bool ussEnabled = false;
    int64_t ussMinUpload = 0;
    int64_t ussPingTolerance = 0;
    int64_t ussPingToleranceMs = 0;
    // 0 for the percentage tolerance, 1 for the one in milliseconds; stored as a flag.
    int ussPingMethod = 0;
    int64_t ussGoingUp = 0;
    int64_t ussGoingDown = 0;
    int64_t ussNumberOfPings = 0;
    bool closeUPnPOnExit = true;
    bool skipWANIPSetup = false;
    bool skipWANPPPSetup = false;
    // 0 for own, 1 for public and 2 for the program folder, the same numbers as the user directory
    // mode.
    int shareMode = 0;
    // In bytes. It keeps the exact stored size until the slider is moved, then becomes a multiple
    // of 1024.
    uint32_t fileBufferSize = 0;
    // The number of places itself, not the slider position, which is a hundredth of it.
    uint32_t queueSize = 0;
};
