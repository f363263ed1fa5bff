#pragma once

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QImage>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include <array>
#include <deque>
#include <functional>

// One message the pop-up showed, as its history button shows it again.
struct CTaskbarNotifierHistory
{
    QString text;
    int type = 0;
    QString link;
};

// The pop-up that slides out of the panel to announce an event. Its look comes from a skin configuration (an INI
// file naming a background picture whose transparent colour or alpha channel shapes the window, the text
// rectangle, a close and a history button, the font, the colours and the animation times). It never takes the
// focus. A click on the text goes to the owner's handler with the message's link; the history button shows the
// last remembered messages again.
class CTaskbarNotifier final : public QWidget
{
public:
    enum EState : int
    {
        STATE_HIDDEN = 0,
        STATE_SHOWING = 1,
        STATE_STAYING = 2,
        STATE_HIDING = 3,
    };
    enum ETaskbarPosition : int
    {
        TASKBAR_LEFT = 0,
        TASKBAR_TOP = 1,
        TASKBAR_RIGHT = 2,
        TASKBAR_BOTTOM = 3,
    };
    enum ETimer : int
    {
        TIMER_SHOWING = 1,
        TIMER_STAY = 2,
        TIMER_HIDING = 3,
    };
    // Message types: 1 plain, 2 chat, 3 download finished, 4 log entry, 5 urgent, 6 new version, 7 download added.
    static constexpr size_t HISTORY_MAX = 5;
    static constexpr unsigned TIMER_INTERVAL_MS = 10;
    // The built-in background, picture resource 2709.
    static constexpr const char* BUILTIN_BACKGROUND = "2709";

    CTaskbarNotifier();
    ~CTaskbarNotifier() override;

    // Makes the pop-up's window, owned by the parent, which receives the clicks.
    void Create(QWidget* parent);
    void SetDefaultFont(const QFont& font);
    // Reads the skin configuration; true at once when it is the loaded file, unchanged.
    bool LoadConfiguration(const QString& path);
    void Show(int type, const QString& text, const QString& link);
    void Hide();
    // A colour component of -1 leaves the window unshaped.
    bool SetBitmap(const QString& path, int red, int green, int blue);
    bool SetBitmap(const QImage& bitmap, int red, int green, int blue);
    void SetTextFont(const QString& face, int tenthsOfPoint);
    void SetTextColor(const QColor& normal, const QColor& hover);

    // Where a click on the text goes: the owner's notifier handler, reached by a queued call with the link.
    void SetClickHandler(std::function<void(const QString& link)> handler) { clickHandler = std::move(handler); }
    // Where the pop-up may not place itself: the tray's message balloon shows the text instead.
    void SetBalloonHandler(std::function<void(const QString& text)> handler) { balloonHandler = std::move(handler); }

    // One tick of an animation timer.
    void OnTimer(int timer);

    EState GetState() const { return state; }
    ETaskbarPosition GetTaskbarPosition() const { return taskbarPosition; }
    unsigned GetShowInterval() const { return showInterval; }
    unsigned GetShowIncrement() const { return showIncrement; }
    unsigned GetHideIncrement() const { return hideIncrement; }
    int GetTimeToStay() const { return timeToStay; }
    bool HasAlphaChannel() const { return alphaChannel; }
    const QImage& GetBitmap() const { return bitmap; }
    QRect GetTextRect() const { return textRect; }
    QRect GetCloseButtonRect() const { return closeButtonRect; }
    QRect GetHistoryButtonRect() const { return historyButtonRect; }
    const std::deque<CTaskbarNotifierHistory>& GetHistory() const { return history; }
    const QString& GetText() const { return text; }
    // The window's animated rectangle: x, y, width and height as the last step set them.
    QRect GetAnimatedRect() const { return QRect(windowX, windowY, windowWidth, windowHeight); }

    // The shape of the window: every opaque pixel of the picture.
    static QRegion CreateRegionFromBitmap(const QImage& bitmap, const QColor& transparent, bool useAlpha);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void StartTimer(int timer, int milliseconds);
    void KillTimer(int timer);
    void MoveToCurrent();
    void RepaintText();
    static bool IsRemembered(int messageType) { return messageType != 1 && messageType != 4 && messageType != 5; }

    QString configPath;
    QDateTime configTime;
    bool configLoaded = false;
    QWidget* owner = nullptr;
    QString text;
    QString link;
    int type = 0;
    QFont normalFont;
    QFont hoverFont;
    QColor normalTextColour{133, 146, 181};
    QColor hoverTextColour{10, 36, 106};
    QImage bitmap;
    bool alphaChannel = false;
    QRect textRect;
    QRect closeButtonRect;
    QRect historyButtonRect;
    QPoint lastMousePosition;
    bool mouseOver = false;
    bool underlined = false;
    EState state = STATE_HIDDEN;
    ETaskbarPosition taskbarPosition = TASKBAR_BOTTOM;
    int timeToStay = 4000;
    int timeToShow = 500;
    int timeToHide = 200;
    unsigned showInterval = 0;
    unsigned showIncrement = 0;
    unsigned hideInterval = 0;
    unsigned hideIncrement = 0;
    int windowX = 0;
    int windowY = 0;
    int windowWidth = 0;
    int windowHeight = 0;
    std::deque<CTaskbarNotifierHistory> history;
    std::array<QTimer, 3> timers;
    std::function<void(const QString&)> clickHandler;
    std::function<void(const QString&)> balloonHandler;
    bool balloonLogged = false;
};
