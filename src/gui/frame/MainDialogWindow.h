#pragma once

#include "core/registry/MainWindow.h"
#include "gui/frame/MainFrameDropTarget.h"
#include "gui/frame/SystrayDlg.h"
#include "gui/frame/TaskbarNotifier.h"
#include "gui/frame/TrayDialog.h"
#include "gui/frame/VrixStatusBarCtrl.h"
#include "gui/mini/MiniVrix.h"
#include "gui/splash/SplashScreen.h"

#include <QMessageBox>
#include <QPointer>

#include <array>
#include <memory>
#include <vector>

class CPreferencesDlg;
class CVrixToolbarCtrl;
class CovrixDlg;
class CTitleMenu;

class QStackedWidget;

// The main dialog's window: "Ovrix v<version>" with the eight child windows, one shown at a time, the tray icon
// and the drop target. The dialog's logic drives it through IMainWindow; closing it runs the dialog's one closing
// routine.
class CMainDialogWindow final : public CTrayDialog, public IMainWindow
{
public:
    // The child windows by their template ids.
    enum EChildWindow : int
    {
        TRANSFER_WND = 134,
        SERVER_WND = 136,
        SHARED_FILES_WND = 140,
        SEARCH_WND = 142,
        CHAT_WND = 165,
        STATISTICS_WND = 2296,
        IRC_WND = 2303,
        KAD_WND = 2726,
    };
    static constexpr std::array<int, 8> CHILD_WINDOWS = {SERVER_WND,   SHARED_FILES_WND, SEARCH_WND, CHAT_WND,
                                                         TRANSFER_WND, STATISTICS_WND,   KAD_WND,    IRC_WND};

    explicit CMainDialogWindow(CovrixDlg& dialog);
    ~CMainDialogWindow() override;

    // IMainWindow
    void OnInitDialog() override;
    bool ConfirmExit(const QString& question) override;
    bool AskYesNo(const QString& text) override;
    void BringToFront() override;
    void RestoreWindow() override;
    void OnClosing() override;
    void SetAllIcons() override;
    bool ShowNotifier(int type, const QString& text, const QString& link) override;
    void EndDialog() override;
    bool IsWindowVisible() const override;
    bool IsTrayIconShown() const override { return CTrayDialog::IsTrayIconShown(); }
    void SetTrayMeterIcon(const QString& baseIconName, int level, uint32_t colour) override;
    void SetTrayToolTip(const QString& text) override { SetTrayTip(text); }
    void SetTitleText(const QString& text) override { setWindowTitle(text); }
    bool HasStatusBar() const override;
    int GetStatusBarWidth() const override;
    void SetStatusPaneEdges(const std::array<int, 5>& rightEdges) override;
    void SetStatusPaneText(int pane, const QString& text) override;
    void SetStatusPaneIcon(int pane, const QString& iconName) override;
    void SetConnectButton(int image, const QString& text) override;
    void ShowServerWindowConnectionState() override;
    void ApplyMessageFont(const QFont& font) override;
    void Localize() override;
    // A new language: every window relabels itself, the preferences sheet first and the main dialog's own texts
    // after the chat window.
    void ApplyLanguage();
    int ShowPreferencesPage(int page) override;
    CPreferencesDlg& GetPreferencesDlg() const { return *preferences; }

    // Makes one child window the shown one and checks its toolbar button; an id that names none changes nothing.
    void ActivateChildWindow(int id) override;
    void ShowPasteLinksDialog() override;
    void RunFirstTimeWizard() override;
    // The program's own window walks the first start of a version through the first-start wizard before it
    // shows; a window made on its own (as the tests make it) starts without asking.
    void EnableFirstStartWizard() { firstStartWizard = true; }
    // A toolbar button's command: the tools button opens its menu, the others run as the dialog's commands.
    void OnToolbarCommand(int commandId);
    CVrixToolbarCtrl& GetToolbar() const { return *toolbar; }
    // The shown child window's id; 0 before the first.
    int GetActiveChildWindow() const { return activeChildWindow; }
    QWidget* GetChildWindow(int id) const;
    CMainFrameDropTarget& GetDropTarget() { return dropTarget; }
    CVrixStatusBarCtrl& GetStatusBar() const { return *statusBarCtrl; }
    CTaskbarNotifier& GetNotifier() { return notifier; }
    bool IsNotifierReady() const { return notifierReady; }
    // The question box while one is open.
    QMessageBox* GetOpenBox() const { return openBox; }

    // The start-up picture, shown at once; it goes on a key or click, or at the first idle moment after 2.5 s.
    void ShowSplash();
    void DestroySplash();
    CSplashScreen* GetSplash() const { return splash; }

    // One click on the tray icon while the window is hidden: the mini window comes up at the tray.
    void OnTrayLButtonUp() override;
    void DestroyMiniWindow();
    CMiniVrix* GetMiniWindow() const { return miniWindow; }

    // Escape and the start-up minimise: to the tray or the task bar, as MinToTray says.
    void MinimizeMainWindow();

    // Alt+Space: the window menu (the window manager keeps its own system menu) with About, the version check,
    // minimise to the tray unless MinToTray, and the speed menus.
    void ShowWindowMenu(const QPoint& globalPosition);
    // Alt+X and the toolbar's tools button: the main menu ("Hotmenu"), or only its tools part.
    void ShowToolsMenu(bool toolsOnly, const QPoint& globalPosition);
    // Upload and download limit submenus, then connect and disconnect.
    void BuildSpeedMenu(CTitleMenu& popup);
    // Ctrl+Tab (step 1) and Ctrl+Shift+Tab (-1): the next window button's window.
    void ActivateNextWindow(int step);
    // The toolbar's buttons in their order, separators left out.
    std::vector<int> GetToolbarButtonOrder() const;
    // A command of a menu or key.
    void RunCommand(int command);

    // A right click on the tray icon: the systray menu window at the cursor, whose pick the dialog acts on.
    void OnTrayRButtonUp(const QPoint& position) override;
    // The systray menu window while it is open.
    CVrixSystrayDlg* GetSystrayDlg() const { return systrayDlg; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void CreateChildWindows();
    void InstallShortcuts();
    double StatusPaneScale() const;
    // One page by its id: the window built for it, or a plain page.
    QWidget* CreateChildWindow(int id);
    void ApplyStoredPlacement(bool startMinimized);
    void MinimizeAtStartup();
    bool Ask(const QString& text);

    CovrixDlg& dialog;
    bool firstStartWizard = false;
    std::unique_ptr<CPreferencesDlg> preferences;
    QStackedWidget* childWindows = nullptr;
    std::array<QWidget*, CHILD_WINDOWS.size()> childWindowWidgets{};
    int activeChildWindow = 0;
    CMainFrameDropTarget dropTarget;
    CVrixStatusBarCtrl* statusBarCtrl = nullptr;
    CVrixToolbarCtrl* toolbar = nullptr;
    QPointer<CSplashScreen> splash;
    QPointer<CMiniVrix> miniWindow;
    CTaskbarNotifier notifier;
    // The pop-up's skin configuration loaded when the window was built.
    bool notifierReady = false;
    QPointer<QMessageBox> openBox;
    QPointer<CVrixSystrayDlg> systrayDlg;
    // While the systray menu window is open, other tray clicks only bring it forward.
    bool RaiseOpenSystrayDlg();
    // Whether the window comes back maximised from the tray.
    bool restoreMaximized = false;
    bool ending = false;
};
