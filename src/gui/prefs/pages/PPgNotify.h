#pragma once

#include "gui/prefs/PropertyPage.h"

#include <QIcon>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// The notifications page: which events pop up, whether a pop-up plays a sound or speaks, and the e-mail
// notification of important events. Test shows a sample pop-up with the choices as they stand on the page.
class CPPgNotify final : public CPropertyPage
{
    Q_OBJECT

public:
    static constexpr uint32_t IDD = 2498;
    static constexpr uint32_t HELP_ID = 103;
    enum ESound : int
    {
        SOUND_NONE = 0,
        SOUND_FILE = 1,
        SOUND_SPEAK = 2,
    };

    explicit CPPgNotify(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void LoadSettings() override;
    void Localize() override;
    bool OnApply() override;

    void OnTestPopup();

    QRadioButton* GetSoundRadio(int choice) const { return soundRadios[choice]; }
    QLineEdit* GetSoundPathEdit() const { return soundPath; }
    QPushButton* GetBrowseButton() const { return browseButton; }
    QCheckBox* GetChatCheck() const { return onChat; }
    QCheckBox* GetEveryChatMessageCheck() const { return everyChatMessage; }
    QCheckBox* GetSendMailCheck() const { return sendMail; }
    QLineEdit* GetMailServerEdit() const { return mailServer; }
    QPushButton* GetTestButton() const { return testButton; }

private:
    struct SEventCheck
    {
        QCheckBox* box;
        int setting; // EPref
        uint32_t label;
        const char* suffix;
    };

    void OnChatCheck();
    void OnSoundOrMailChoice();
    void OnBrowseSound();
    void UpdateEnabling();
    // The sound choice of the page into the settings.
    void StoreSoundChoice();

    bool mailAvailable = true;
    QIcon browseIcon;
    QGroupBox* popupGroup = nullptr;
    QGroupBox* whenGroup = nullptr;
    QGroupBox* mailGroup = nullptr;
    QRadioButton* soundRadios[3] = {};
    QLineEdit* soundPath = nullptr;
    QPushButton* browseButton = nullptr;
    QCheckBox* onLog = nullptr;
    QCheckBox* onChat = nullptr;
    QCheckBox* everyChatMessage = nullptr;
    QCheckBox* onNewDownload = nullptr;
    QCheckBox* onDownload = nullptr;
    QCheckBox* onNewVersion = nullptr;
    QCheckBox* onUrgent = nullptr;
    QCheckBox* sendMail = nullptr;
    QLabel* mailServerLabel = nullptr;
    QLabel* recipientLabel = nullptr;
    QLabel* senderLabel = nullptr;
    QLineEdit* mailServer = nullptr;
    QLineEdit* recipient = nullptr;
    QLineEdit* sender = nullptr;
    QPushButton* testButton = nullptr;
};
