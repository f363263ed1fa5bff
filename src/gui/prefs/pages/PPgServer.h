#pragma once

#include "gui/prefs/PropertyPage.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The server page: when dead servers leave the list, where the list is updated from, and the connection rules.
class CPPgServer final : public CPropertyPage
{
    Q_OBJECT

public:
    static constexpr uint32_t IDD = 317;
    static constexpr uint32_t HELP_ID = 108;

    explicit CPPgServer(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void LoadSettings() override;
    void Localize() override;
    bool OnApply() override;

    // The retry count as stored: at least 1, at most 10.
    static uint32_t ClampDeadServerRetry(uint32_t typed);
    // "List...": addresses.dat of the configuration folder in the user's text editor.
    void OnEditAddresses();

    QLineEdit* GetRetryEdit() const { return retryEdit; }
    QCheckBox* GetCheck(int index) const { return checks[index]; }
    QPushButton* GetListButton() const { return listButton; }

private:
    QGroupBox* updateGroup = nullptr;
    QGroupBox* miscGroup = nullptr;
    QLabel* removeLabel = nullptr;
    QLabel* retriesLabel = nullptr;
    QLineEdit* retryEdit = nullptr;
    QPushButton* listButton = nullptr;
    QCheckBox* checks[8] = {};
};
