#pragma once

#include "gui/prefs/PropertyPage.h"

#include <QIcon>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The web interface page: the web server's port, template, compression, session time-out, administrator and
// guest logins and UPnP mapping, and the mobile remote control's port and password. Apply restarts the server a
// change concerns; a page only looked at changes nothing.
class CPPgWebServer final : public CPropertyPage
{
    Q_OBJECT

public:
    static constexpr uint32_t IDD = 2646;
    static constexpr uint32_t HELP_ID = 110;
    // The mask the password edits show: the stored digests are never shown, and a mask left alone keeps them.
    static constexpr const char* PASSWORD_MASK = "*****";

    explicit CPPgWebServer(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void LoadSettings() override;
    void Localize() override;
    bool OnApply() override;

    void OnReload();

    QCheckBox* GetEnabledCheck() const { return enabled; }
    QCheckBox* GetGzipCheck() const { return gzip; }
    QCheckBox* GetUPnPCheck() const { return upnp; }
    QLineEdit* GetPortEdit() const { return port; }
    QLineEdit* GetTemplateEdit() const { return templateFile; }
    QPushButton* GetReloadButton() const { return reload; }
    QLineEdit* GetTimeoutEdit() const { return timeout; }
    QLineEdit* GetAdminPasswordEdit() const { return adminPassword; }
    QCheckBox* GetHiLevelCheck() const { return hiLevel; }
    QCheckBox* GetGuestCheck() const { return guest; }
    QLineEdit* GetGuestPasswordEdit() const { return guestPassword; }
    QCheckBox* GetMobileCheck() const { return mobile; }
    QLineEdit* GetMobilePasswordEdit() const { return mobilePassword; }
    QLineEdit* GetMobilePortEdit() const { return mobilePort; }

private:
    void OnEnableChange();
    void OnEnableMobileChange();
    void OnDataChange();
    void UpdateReloadButton();
    void OnBrowseTemplate();
    // The port typed into the edit, or 0 (with the message shown) when it is none.
    uint16_t ReadPort(QLineEdit* edit);

    QIcon browseIcon;
    QGroupBox* generalGroup = nullptr;
    QGroupBox* adminGroup = nullptr;
    QGroupBox* guestGroup = nullptr;
    QGroupBox* mobileGroup = nullptr;
    QCheckBox* enabled = nullptr;
    QCheckBox* gzip = nullptr;
    QCheckBox* upnp = nullptr;
    QLabel* portLabel = nullptr;
    QLineEdit* port = nullptr;
    QLabel* templateLabel = nullptr;
    QLineEdit* templateFile = nullptr;
    QPushButton* browse = nullptr;
    QPushButton* reload = nullptr;
    QLabel* timeoutLabel = nullptr;
    QLineEdit* timeout = nullptr;
    QLabel* minutesLabel = nullptr;
    QLabel* adminPasswordLabel = nullptr;
    QLineEdit* adminPassword = nullptr;
    QCheckBox* hiLevel = nullptr;
    QCheckBox* guest = nullptr;
    QLabel* guestPasswordLabel = nullptr;
    QLineEdit* guestPassword = nullptr;
    QCheckBox* mobile = nullptr;
    QLabel* mobilePasswordLabel = nullptr;
    QLineEdit* mobilePassword = nullptr;
    QLabel* mobilePortLabel = nullptr;
    QLineEdit* mobilePort = nullptr;
    QLabel* link = nullptr;
};
