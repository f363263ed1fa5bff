#pragma once

#include <QBitmap>
#include <QImage>
#include <QObject>
#include <QRect>
#include <QStringList>
#include <QTimer>

#include <array>

class QWidget;

// The about box's scrolling credits. The credits are drawn once into a picture as high as all their lines;
// every step moves the visible part one pixel up and asks the box to paint that part over its picture, white
// left transparent. The steps run from a timer on the GUI thread, which alone paints windows, so that painting
// never races the box's own. The scroll position is process-wide: a reopened box goes on where the last stopped.
class CCreditsScroller final : public QObject
{
public:
    static constexpr int STEP_DELAY_MS = 50;
    static constexpr int SCROLL_STEP = 1;

    CCreditsScroller(QWidget& owner, const QRect& rect);

    void Start();
    void Stop();
    // One frame: the next scroll position; the credits restart from their top once past their end.
    void SingleStep();
    // Paints the visible part of the credits into the rectangle.
    void Paint(QPainter& painter) const;

    static int GetScrollPosition();
    static void SetScrollPosition(int position);
    int GetCreditsHeight() const { return credits.height(); }
    const QRect& GetRect() const { return rect; }
    bool IsRunning() const { return timer.isActive(); }

    // The credit lines: "FF:CC:text" (font 0-3, colour 0-8, -1 keeps the current), "S:n" n pixels of space,
    // "B:name" a built-in bitmap.
    static QStringList CreditLines(int rectHeight);

private:
    void BuildCredits();

    QWidget& owner;
    QRect rect;
    QImage credits;
    QBitmap mask;
    QTimer timer;
};
