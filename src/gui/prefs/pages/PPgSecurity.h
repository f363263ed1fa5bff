#pragma once

#include "gui/prefs/PropertyPage.h"

#include <memory>

class CCustomAutoComplete;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// The security page: the IP filter (level, reload, editing, update from a URL), who sees the shared files,
// protocol obfuscation, secure identification, the unprivileged account, the search spam filter and the warning
// before opening untrusted files.
class CPPgSecurity final : public CPropertyPage
{
    Q_OBJECT

public:
    static constexpr uint32_t IDD = 2710;
    static constexpr uint32_t HELP_ID = 107;
    static constexpr const char* URL_HISTORY_FILE = "AC_IPFilterUpdateURLs.dat";

    explicit CPPgSecurity(QWidget* parent = nullptr);
    ~CPPgSecurity() override;

    bool OnInitDialog() override;
    void LoadSettings() override;
    void Localize() override;
    bool OnApply() override;

    // The filter level typed: its first three characters as a number, or -1 when the edit is empty.
    static int ReadFilterLevel(const QString& typed);

    void OnReloadIPFilter();
    void OnEditIPFilter();
    void OnLoadIPFilterFromURL();
    // Writes the URL history, as closing the page does.
    void SaveUrlHistory();

    QLineEdit* GetLevelEdit() const { return level; }
    QCheckBox* GetFilterServersCheck() const { return filterServers; }
    QLineEdit* GetUrlEdit() const { return url; }
    QPushButton* GetHistoryButton() const { return historyButton; }
    QPushButton* GetLoadButton() const { return loadButton; }
    QPushButton* GetEditButton() const { return editButton; }
    QPushButton* GetReloadButton() const { return reloadButton; }
    QRadioButton* GetSeeShareRadio(int value) const { return seeShare[value]; }
    QCheckBox* GetRequestCheck() const { return cryptRequested; }
    QCheckBox* GetRequireCheck() const { return cryptRequired; }
    QCheckBox* GetDisableCheck() const { return cryptDisabled; }
    CCustomAutoComplete* GetUrlHistory() const { return history.get(); }

private:
    void OnEnableObfuscation();
    void OnDisableObfuscation();
    void OnRunAsUser();
    void OnShowUrlList();
    static QString UrlHistoryPath();

    std::unique_ptr<CCustomAutoComplete> history;
    QGroupBox* filterGroup = nullptr;
    QGroupBox* seeGroup = nullptr;
    QGroupBox* cryptGroup = nullptr;
    QGroupBox* miscGroup = nullptr;
    QCheckBox* filterServers = nullptr;
    QLabel* levelLabel = nullptr;
    QLineEdit* level = nullptr;
    QPushButton* reloadButton = nullptr;
    QPushButton* editButton = nullptr;
    QLabel* urlLabel = nullptr;
    QLineEdit* url = nullptr;
    QPushButton* historyButton = nullptr;
    QPushButton* loadButton = nullptr;
    QRadioButton* seeShare[3] = {};
    QCheckBox* cryptRequested = nullptr;
    QCheckBox* cryptRequired = nullptr;
    QCheckBox* cryptDisabled = nullptr;
    QCheckBox* secureIdent = nullptr;
    QCheckBox* runAsUser = nullptr;
    QCheckBox* spamFilter = nullptr;
    QCheckBox* checkFileOpen = nullptr;
};
