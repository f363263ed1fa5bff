#pragma once

#include <QMainWindow>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdint>
#include <functional>

// A main window that can live behind one icon in the system tray: minimising (with the option on) hides the
// window behind the icon, and the icon's clicks become the virtual operations below. A single click acts only
// 300 ms later and only while the window is hidden, so that a double click restores without it.
class CTrayDialog : public QMainWindow
{
public:
    static constexpr uint64_t SINGLE_CLICK_MS = 300;

    explicit CTrayDialog(QWidget* parent = nullptr);
    ~CTrayDialog() override;

    // True when the icon was added now.
    bool AddTrayIcon();
    // True when a shown icon was removed.
    bool RemoveTrayIcon();
    bool IsTrayIconShown() const { return iconShown; }
    void SetTrayIconImage(const QIcon& icon);
    // At most 64 characters.
    void SetTrayTip(const QString& text);
    // The tray's message balloon, for pop-ups that cannot place themselves.
    void ShowTrayMessage(const QString& title, const QString& text);

    // Whether minimising goes to the tray; read at every minimise.
    void BindMinimizeToTrayOption(std::function<bool()> option) { minimizeToTrayOption = std::move(option); }
    virtual void OnMinimizeToTrayOptionChanged() {}
    virtual void RestoreWindow();
    virtual void OnTrayLButtonUp() {}
    virtual void OnTrayRButtonUp(const QPoint& /*position*/) {}

    // The icon's activations, as the tray host reports them.
    void OnTrayActivated(QSystemTrayIcon::ActivationReason reason);
    bool IsSingleClickPending() const { return singleClickDue != 0; }
    // The single click's wait runs on the program's clock; this looks whether it is over.
    void CheckSingleClickTimer();

    // With the option on and a tray host there, the window goes behind the tray icon; true when it did.
    bool MinimizeToTray();
    // Where nothing hosts tray icons, minimising only minimises; the log says so once.
    static bool IsTrayHostAvailable();

protected:
    void changeEvent(QEvent* event) override;

private:
    void KillSingleClickTimer();

    QSystemTrayIcon trayIcon;
    bool iconShown = false;
    std::function<bool()> minimizeToTrayOption;
    // The tick the single click is due at; 0 while none is pending.
    uint64_t singleClickDue = 0;
    QTimer singleClickClock;
    bool noTrayHostLogged = false;
};
