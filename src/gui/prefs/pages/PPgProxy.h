#pragma once

#include "gui/prefs/PropertyPage.h"

#include <QByteArray>

#include <cstdint>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;

// The proxy record of the settings ("Proxy" section). The texts are held in the 8-bit local code page, as the
// proxy layer sends them.
struct ProxyConfig
{
    uint16_t type = 0; // 0 none, 1 SOCKS 4, 2 SOCKS 4a, 3 SOCKS 5, 4 HTTP 1.0, 5 HTTP 1.1
    uint16_t port = 1080;
    QByteArray name;
    QByteArray user;
    QByteArray password;
    bool enablePassword = false;
    bool useProxy = false;

    static ProxyConfig FromPreferences();
    void Store() const;
};

// The proxy page: whether and through which proxy outgoing connections are made. It edits a copy of the record
// and writes the whole copy back on Apply.
class CPPgProxy final : public CPropertyPage
{
    Q_OBJECT

public:
    static constexpr uint32_t IDD = 2684;
    static constexpr uint32_t HELP_ID = 105;
    static constexpr uint16_t DEFAULT_PORT = 1080;

    explicit CPPgProxy(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void LoadSettings() override;
    void Localize() override;
    bool OnApply() override;

    const ProxyConfig& GetConfig() const { return config; }
    QCheckBox* GetEnableCheck() const { return enableProxy; }
    QComboBox* GetTypeList() const { return typeList; }
    QLineEdit* GetHostEdit() const { return hostEdit; }
    QLineEdit* GetPortEdit() const { return portEdit; }
    QCheckBox* GetAuthCheck() const { return enableAuth; }
    QLineEdit* GetUserEdit() const { return userEdit; }
    QLineEdit* GetPasswordEdit() const { return passwordEdit; }

private:
    void OnEnableProxy();
    void OnEnableAuth();
    void OnTypeChange();

    ProxyConfig config;
    QGroupBox* generalGroup = nullptr;
    QGroupBox* authGroup = nullptr;
    QCheckBox* enableProxy = nullptr;
    QLabel* typeLabel = nullptr;
    QComboBox* typeList = nullptr;
    QLabel* hostLabel = nullptr;
    QLineEdit* hostEdit = nullptr;
    QLabel* portLabel = nullptr;
    QLineEdit* portEdit = nullptr;
    QCheckBox* enableAuth = nullptr;
    QLabel* userLabel = nullptr;
    QLineEdit* userEdit = nullptr;
    QLabel* passwordLabel = nullptr;
    QLineEdit* passwordEdit = nullptr;
};
