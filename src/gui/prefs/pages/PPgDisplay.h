#pragma once

#include "gui/prefs/PropertyPage.h"

class C3DPreviewControl;
class QCheckBox;
class QGroupBox;
class QLabel;
class QFontDialog;
class QLineEdit;
class QPushButton;
class QSlider;

// The look and behaviour of the main windows: the depth of the progress bars with a live preview, the tool-tip
// delay, tray minimising, list behaviours, the transfer window's extra toolbar and the lists that may be switched
// off to save processor time and memory, the font of the server, message and IRC windows and the reset of the
// auto-completion histories.
class CPPgDisplay final : public CPropertyPage
{
    Q_OBJECT

public:
    static constexpr uint32_t IDD = 2707;
    static constexpr int MAX_TOOLTIP_DELAY = 32;

    explicit CPPgDisplay(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void LoadSettings() override;
    void Localize() override;
    bool OnApply() override;

    QSlider* depth = nullptr;
    C3DPreviewControl* preview = nullptr;
    QLineEdit* toolTipDelay = nullptr;
    QCheckBox* minToTray = nullptr;
    QCheckBox* transferDoubleClick = nullptr;
    QCheckBox* showPercentage = nullptr;
    QCheckBox* ratesOnTitle = nullptr;
    QCheckBox* infoOnCatTabs = nullptr;
    QCheckBox* autoClearCompleted = nullptr;
    QCheckBox* transferToolbar = nullptr;
    QCheckBox* storeSearches = nullptr;
    QCheckBox* disableKnownClients = nullptr;
    QCheckBox* disableQueue = nullptr;
    QCheckBox* noQueueUpdates = nullptr;
    QCheckBox* keepStatGraphs = nullptr;
    QCheckBox* autoCompletion = nullptr;
    QPushButton* selectFont = nullptr;
    QPushButton* resetAutoCompletion = nullptr;

    // "Select Font...": the message font, or with Ctrl held the log font, in a font dialog whose Apply takes
    // effect at once; Cancel keeps what Apply did.
    void OnSelectFont();
    // "Reset": the search and server-list histories are emptied at once.
    void OnResetAutoComplete();

private:
    // Applies the font to the target chosen at the click.
    void ChangeFont(const QFont& font) const;

    // True while the dialog edits the log font, false for the message font.
    bool fontTargetIsLog = false;
    // While the dialog is open a second click opens no second one.
    QFontDialog* fontDialog = nullptr;
    QGroupBox* fontGroup = nullptr;
    QGroupBox* progressGroup = nullptr;
    QGroupBox* saveGroup = nullptr;
    QGroupBox* completionGroup = nullptr;
    QLabel* toolTipLabel = nullptr;
    QLabel* flatLabel = nullptr;
    QLabel* roundLabel = nullptr;
};
