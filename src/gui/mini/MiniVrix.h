#pragma once

#include <QDialog>
#include <QPointer>
#include <QTextBrowser>
#include <QTimer>

#include <functional>

class CMainDialogWindow;
class QPropertyAnimation;

// The page view of the mini window: a plain HTML view that runs no script and fetches nothing from the network.
// Pictures come from the built-in resources or from files beside a skin's page; links do nothing but the three
// actions of the page, which the window handles.
class CMiniVrixPage final : public QTextBrowser
{
public:
    static constexpr const char* ACTION_SCHEME = "ovrix-mini";

    explicit CMiniVrixPage(QWidget* parent = nullptr);

    // Relative pictures are taken from this folder; empty for the built-in page.
    void SetPageFolder(const QString& folder) { pageFolder = folder; }
    QVariant loadResource(int type, const QUrl& name) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    QString pageFolder;
};

// The mini window at the tray: whether the client is connected, both rates, the completed downloads and the free
// space of the temporary folders, with links to the incoming folder, the options and the main window. With
// MiniVrixAutoClose it closes, fading, once the mouse has left it for the auto-close time.
class CMiniVrix final : public QDialog
{
public:
    static constexpr int AUTO_CLOSE_MS = 3000;
    static constexpr int HTML_RESOURCE = 1481;
    static constexpr int OPEN_INCOMING_COMMAND = 10218;

    // What the window takes from the main dialog.
    struct SProviders
    {
        std::function<int()> connectionIconIndex;
        std::function<QString(int64_t)> uploadRateText;
        std::function<QString(int64_t)> downloadRateText;
        // The main dialog's commands (10218 opens the incoming folder).
        std::function<void(int)> command;
        // The preferences; -1 when they are open already.
        std::function<int()> showPreferences;
        // The systray menu window is open.
        std::function<bool()> trayMenuOpen;
    };

    CMiniVrix(CMainDialogWindow& mainWindow, SProviders providers);
    ~CMiniVrix() override;

    void OnInitDialog();
    void OnDocumentComplete();
    void Localize();
    // Rates in bytes per second; -1 for the current ones.
    void UpdateContent(int64_t uploadRate = -1, int64_t downloadRate = -1);
    void PositionAtTray(int clientWidth, int clientHeight);
    void StartAutoCloseTimer();
    void RestoreMainWindow();
    // One of the page's three actions, by the id of its anchor or image.
    void OnPageAction(const QString& elementId);

    bool IsBuiltInPage() const { return builtInPage; }
    CMiniVrixPage& GetPage() const { return *page; }
    // The page source with the current texts, as last shown.
    const QString& GetPageHtml() const { return shownHtml; }

    // Where the window goes beside the panel: the panel's edge and the window's top-left corner.
    enum ETaskbarEdge : int
    {
        EDGE_LEFT,
        EDGE_TOP,
        EDGE_RIGHT,
        EDGE_BOTTOM,
    };
    static ETaskbarEdge GetTaskbarEdge(const QRect& taskbar, bool taskbarFound);
    static QPoint TrayPosition(ETaskbarEdge edge, const QSize& window, const QSize& screen, const QSize& taskbar);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void ShowPage();
    void OnAutoCloseTimer();

    CMainDialogWindow& mainWindow;
    SProviders providers;
    bool autoClose = false;
    int transparency = 0;
    bool builtInPage = true;
    bool restoreMainWindow = false;
    bool closing = false;
    QTimer autoCloseTimer;
    CMiniVrixPage* page = nullptr;
    QString pageHtml;
    QString shownHtml;
    QPointer<QPropertyAnimation> fade;
};
