#pragma once

#include "gui/prefs/PropertyPage.h"

#include <QIcon>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

// New downloads and shared files: paused adding, automatic priorities, name clean-up with its word list, chunk and
// preview choices, the clipboard watcher, the remaining-time method, starting the next paused file (with its
// category rule), the remembered files and the external video player.
class CPPgFiles final : public CPropertyPage
{
    Q_OBJECT

public:
    static constexpr uint32_t IDD = 313;

    explicit CPPgFiles(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void LoadSettings() override;
    void Localize() override;
    bool OnApply() override;

    // The clean-up word list, stored at once when its box is left with OK.
    void OnEditCleanupWords();
    void OnBrowsePlayer();

    QCheckBox* addPaused = nullptr;
    QCheckBox* sharedAutoPriority = nullptr;
    QCheckBox* downloadAutoPriority = nullptr;
    QCheckBox* autoCleanup = nullptr;
    QPushButton* editCleanupWords = nullptr;
    QCheckBox* fullChunks = nullptr;
    QCheckBox* previewFirst = nullptr;
    QCheckBox* watchClipboard = nullptr;
    QCheckBox* advancedRemaining = nullptr;
    QCheckBox* startNext = nullptr;
    QCheckBox* preferSameCategory = nullptr;
    QCheckBox* onlySameCategory = nullptr;
    QCheckBox* rememberDownloaded = nullptr;
    QCheckBox* rememberCancelled = nullptr;
    QLineEdit* playerCommand = nullptr;
    QPushButton* browsePlayer = nullptr;
    QLineEdit* playerArguments = nullptr;
    QCheckBox* previewBackup = nullptr;

private:
    void OnFilesChange();
    void OnSameCategory(QCheckBox* clicked);
    void UpdateCategoryBoxes();

    QGroupBox* miscGroup = nullptr;
    QGroupBox* initGroup = nullptr;
    QGroupBox* playerGroup = nullptr;
    QLabel* commandLabel = nullptr;
    QLabel* argumentsLabel = nullptr;
    QIcon browseIcon;
};
