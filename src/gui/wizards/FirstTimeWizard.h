#pragma once

#include <QString>
#include <QTimer>
#include <QWizard>
#include <QWizardPage>

#include <cstdint>

class CovrixDlg;
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

// What the pages of the first-start wizard share: UDP switched off on the ports page takes Kad away on the
// networks page.
struct SFirstTimeWizardState
{
    bool udpDisabled = false;
};

// The wizard sheet; its pages show the caption "Ovrix First Runtime Wizard".
class CPShtWiz1 final : public QWizard
{
public:
    explicit CPShtWiz1(QWidget* parent = nullptr);
};

// A wizard page with its caption and header texts; exterior pages (no header) show the watermark.
class CDlgPageWizard : public QWizardPage
{
public:
    CDlgPageWizard(const QString& caption, const QString& headerTitle, const QString& headerSubTitle);
    const QString& GetCaption() const { return caption; }

private:
    QString caption;
};

// The first and the last page: a large title, a text and a hint.
class CPPgWiz1Exterior final : public CDlgPageWizard
{
public:
    CPPgWiz1Exterior(uint32_t titleString, uint32_t textString, uint32_t hintString);
};

class CPPgWiz1General final : public CDlgPageWizard
{
public:
    CPPgWiz1General();
    QLineEdit* userName = nullptr;
    QCheckBox* startWithSystem = nullptr;
    QCheckBox* connectAtStart = nullptr;
};

// The ports, their connection test and the UPnP request, polled once a second of the one clock for at most
// 40 seconds.
class CPPgWiz1Ports final : public CDlgPageWizard
{
public:
    static constexpr int UPNP_POLL_TICKS = 40;

    CPPgWiz1Ports(SFirstTimeWizardState& shared, CovrixDlg* dialog);

    // The page's ports: the TCP edit's number cut to 16 bits, the UDP edit's unless "Disable" is checked.
    uint16_t GetTCPValue() const;
    uint16_t GetUDPValue() const;
    // Whether both edits hold a number a port can be; the user is told when not.
    bool ValidatePorts();
    void OnUDPDisable();
    void OnStartTest();
    void OnUseUPnP();
    // One second of the poll.
    void OnTimer();
    void StopUPnPPoll();
    bool IsUPnPPollRunning() const { return pollNextDue != 0; }

    bool validatePage() override;
    void cleanupPage() override;

    QLineEdit* tcpPort = nullptr;
    QLineEdit* udpPort = nullptr;
    QCheckBox* udpDisable = nullptr;
    QPushButton* testButton = nullptr;
    QPushButton* upnpButton = nullptr;
    QProgressBar* upnpProgress = nullptr;
    QLabel* upnpStatus = nullptr;

private:
    void UpdateTestButton();
    void CheckPollClock();

    SFirstTimeWizardState& state;
    CovrixDlg* mainDialog;
    QString savedUDPText;
    int tickCounter = 0;
    uint64_t pollNextDue = 0;
    QTimer pollClock;
};

class CPPgWiz1UlPrio final : public CDlgPageWizard
{
public:
    CPPgWiz1UlPrio();
    QCheckBox* downloadPriorities = nullptr;
    QCheckBox* uploadPriorities = nullptr;
};

class CPPgWiz1Upload final : public CDlgPageWizard
{
public:
    CPPgWiz1Upload();
    QCheckBox* obfuscation = nullptr;
};

class CPPgWiz1Server final : public CDlgPageWizard
{
public:
    explicit CPPgWiz1Server(SFirstTimeWizardState& shared);
    void initializePage() override;
    QCheckBox* ed2k = nullptr;
    QCheckBox* kad = nullptr;
    QCheckBox* safeConnect = nullptr;

private:
    SFirstTimeWizardState& state;
};

// Walks the user through name, start-up, ports, priorities, obfuscation and networks and stores the answers;
// true when finished, false when cancelled (the ports it started with are bound again). The dialog runs the
// UPnP requests; without one the UPnP button finds no implementation.
bool FirstTimeWizard(CovrixDlg* dialog);
// The finished pages into the settings, the ports re-bound when the network is idle.
void StoreFirstTimeWizard(const CPPgWiz1General& general, const CPPgWiz1Ports& ports, const CPPgWiz1UlPrio& priorities,
                          const CPPgWiz1Upload& upload, const CPPgWiz1Server& server);
