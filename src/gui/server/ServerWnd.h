#pragma once

#include "core/registry/LogPaneView.h"

#include "servers/connection/ServerConnectOutput.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class CClosableTabCtrl;
class CCustomAutoComplete;
class CovrixDlg;
class CHTRichEditCtrl;
class CRichEditCtrlX;
class CServerListCtrl;
class CSplitterControl;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The servers page of the main window: the server list with the boxes to add a server and to merge a server.met
// from an address, the Connect button, the My Info report, and below a splitter the Server Info, Log and Verbose
// panes, which show what the main dialog's log writes into them. It stands between the server connection and its
// former output, so that connection changes reach the button, the report and the rows.
class CServerWnd final : public QWidget, public CServerConnectOutput, public ILogPaneView
{
    Q_OBJECT

public:
    enum EPane : int
    {
        PANE_SERVER_INFO = 0,
        PANE_LOG = 1,
        PANE_VERBOSE = 2,
    };
    static constexpr int DEFAULT_PORT = 4661;
    static constexpr int SERVER_PREFERENCES_PAGE = 317;

    // The main dialog opens the preferences when the page's icon is double-clicked; without one nothing opens.
    explicit CServerWnd(QWidget* parent = nullptr, CovrixDlg* mainDialog = nullptr);
    ~CServerWnd() override;

    bool AddServer(uint16_t port, const QString& address, const QString& name, bool showErrors);
    void PasteServerLinks();
    bool UpdateServerMetFromURL(const QString& address);
    void UpdateMyInfo();
    QString GetMyInfoText() const;
    void UpdateConnectButton();
    void ToggleDebugWindow();
    void UpdateLogTabSelection();
    void Localize();
    void SetAllIcons();
    void SaveSettings();
    void ClearHistory();

    // ILogPaneView: the main dialog's log lines; a pane's tab lights up while another one is shown.
    void AddPaneLine(int pane, const QString& line, uint32_t flags) override;
    void AddPaneTextWithLinks(int pane, const QString& text) override;
    void ClearPane(int pane) override;
    void ApplyLogFont(const QFont& font) override;
    void ApplyMessageFont(const QFont& font) override;

    // The Add button and the Update button.
    void OnAddServer();
    void OnUpdateServerMet();
    void OnConnect();
    void OnReset();

    CServerListCtrl& GetServerList() const { return *serverList; }
    CHTRichEditCtrl& GetPane(EPane pane) const { return *panes[size_t(pane)]; }
    CClosableTabCtrl& GetTabs() const { return *tabs; }
    QPushButton& GetConnectButton() const { return *connectButton; }
    QLineEdit& GetAddressEdit() const { return *addressEdit; }
    QLineEdit& GetPortEdit() const { return *portEdit; }
    QLineEdit& GetNameEdit() const { return *nameEdit; }
    QLineEdit& GetServerMetURLEdit() const { return *urlEdit; }
    QLabel& GetCountLabel() const { return *countLabel; }
    QLabel& GetIconLabel() const { return *iconLabel; }
    CCustomAutoComplete* GetHistory() const { return history.get(); }
    // The version-check link's text and the address it opens.
    QString GetVersionLinkText() const { return versionLinkText; }
    static QString GetVersionCheckURL();
    // Message boxes go through CControlFeedback, so that a test reads them.
    void ShowMessage(const QString& text);

    // CServerConnectOutput: passed on to the output the connection had before.
    void ShowConnectionState() override;
    void RefreshServer(const CServer* server) override;
    void AddServerMessageLine(const QString& line, bool success) override;
    void LocalSearchEnd(uint32_t count, bool moreAvailable) override;
    void CancelServerSearch() override;
    void ShowUserAndFileCount() override;
    void ShowNotification(const QString& text) override;

    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void HighlightTab(int pane);
    QWidget* BuildRightColumn();
    void LayoutLeftArea();
    void OnSplitterMoved(int delta);
    void UpdateButtons();
    bool OpenVersionLink(const QString& target);

    CovrixDlg* dialog = nullptr;
    CServerListCtrl* serverList = nullptr;
    QLabel* iconLabel = nullptr;
    QLabel* countLabel = nullptr;
    QWidget* leftArea = nullptr;
    CSplitterControl* splitter = nullptr;
    CClosableTabCtrl* tabs = nullptr;
    QPushButton* resetButton = nullptr;
    std::array<CHTRichEditCtrl*, 3> panes{};
    QPushButton* connectButton = nullptr;
    QGroupBox* newServerBox = nullptr;
    QLabel* addressLabel = nullptr;
    QLabel* portLabel = nullptr;
    QLabel* nameLabel = nullptr;
    QLineEdit* addressEdit = nullptr;
    QLineEdit* portEdit = nullptr;
    QLineEdit* nameEdit = nullptr;
    QPushButton* addButton = nullptr;
    QGroupBox* updateBox = nullptr;
    QLineEdit* urlEdit = nullptr;
    QPushButton* historyButton = nullptr;
    QPushButton* updateButton = nullptr;
    QGroupBox* myInfoBox = nullptr;
    CRichEditCtrlX* myInfo = nullptr;
    std::unique_ptr<CCustomAutoComplete> history;
    bool verboseTabPresent = false;
    QString versionLinkText;
    CServerConnectOutput noOutput;
    CServerConnectOutput* previousOutput = &noOutput;
};
