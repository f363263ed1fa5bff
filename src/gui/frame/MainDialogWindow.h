#pragma once

#include "core/registry/MainWindow.h"
#include "gui/frame/MainFrameDropTarget.h"
#include "gui/frame/TaskbarNotifier.h"
#include "gui/frame/TrayDialog.h"
#include "gui/frame/VrixStatusBarCtrl.h"
#include "gui/mini/MiniVrix.h"
#include "gui/splash/SplashScreen.h"

#include <QMessageBox>
#include <QPointer>

#include <array>
#include <memory>

class CVrixToolbarCtrl;
class CovrixDlg;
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

    // Makes one child window the shown one and checks its toolbar button; an id that names none changes nothing.
    void ActivateChildWindow(int id);
    // A toolbar button's command: the window buttons show their windows.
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
    // The main dialog's commands that the mini window gives (10218: open the incoming folder).
    void OnMiniWindowCommand(int commandId);

    // Escape and the start-up minimise: to the tray or the task bar, as MinToTray says.
    void MinimizeMainWindow();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void CreateChildWindows();
    // One page by its id: the window built for it, or a plain page.
    QWidget* CreateChildWindow(int id);
    void ApplyStoredPlacement(bool startMinimized);
    void MinimizeAtStartup();
    bool Ask(const QString& text);

    CovrixDlg& dialog;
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
    // Whether the window comes back maximised from the tray.
    bool restoreMaximized = false;
    bool ending = false;
};
