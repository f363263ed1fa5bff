#pragma once

#include "gui/prefs/PropertyPage.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

// The user name, the interface language, the start-up options, a few behaviour switches, the small tray window,
// stand-by prevention, the web-services editor and the ed2k link registration.
class CPPgGeneral final : public CPropertyPage
{
    Q_OBJECT

public:
    static constexpr uint32_t IDD = 315;
    static constexpr int MAX_NICK_LENGTH = 50;

    explicit CPPgGeneral(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void LoadSettings() override;
    void Localize() override;
    bool OnApply() override;

    QLineEdit* nick = nullptr;
    QComboBox* language = nullptr;
    QLineEdit* languageMirror = nullptr;
    QCheckBox* beepOnError = nullptr;
    QCheckBox* bringToFront = nullptr;
    QCheckBox* confirmExit = nullptr;
    QCheckBox* onlineSignature = nullptr;
    QCheckBox* miniWindow = nullptr;
    QCheckBox* preventStandby = nullptr;
    QPushButton* editWebServices = nullptr;
    QPushButton* linkHandler = nullptr;
    QCheckBox* versionCheck = nullptr;
    QSlider* versionCheckDays = nullptr;
    QLabel* versionCheckDaysLabel = nullptr;
    QCheckBox* splashScreen = nullptr;
    QCheckBox* startMinimized = nullptr;
    QCheckBox* autoStart = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void UpdateLinkHandlerButton();
    void UpdateDaysLabel();
    void OnLanguageChange();
    void SelectLanguage(uint16_t id);
    // Shows why the mirror box's text cannot name a mirror; false then.
    bool CheckLanguageMirror();
    // With a language mirror set, asks whether the missing module is to come from it and fetches it; false when it
    // did not come (a failed download is logged and shown).
    bool DownloadLanguage(uint16_t id);
    // A new language: every open window takes its texts.
    void RelabelWindows();

    QGroupBox* nickGroup = nullptr;
    QGroupBox* languageGroup = nullptr;
    QLabel* languageMirrorLabel = nullptr;
    QGroupBox* miscGroup = nullptr;
    QGroupBox* startupGroup = nullptr;
};
