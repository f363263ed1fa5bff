#pragma once

#include <QBrush>
#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

// A progress bar that paints itself: a gradient of two or more colours, its value as text in one colour on the
// bar and another beside it, vertical or reversed, or a bouncing segment (snake mode) in place of a growing bar.
class CProgressCtrlX final : public QWidget
{
public:
    enum : uint32_t
    {
        PBS_VERTICAL = 0x0004,
        PBS_SHOW_PERCENT = 0x0100,
        PBS_SHOW_POSITION = 0x0200,
        PBS_SHOW_TEXTONLY = 0x0300,
        PBS_TEXT_MIDDLE = 0x1000,
        PBS_GRADIENT_BAR_ONLY = 0x2000,
        PBS_REVERSE = 0x4000,
        PBS_SNAKE = 0x8000,
    };

    explicit CProgressCtrlX(QWidget* parent = nullptr);

    uint32_t GetBarStyle() const { return style; }
    void SetBarStyle(uint32_t bits);

    void SetRange(int lower, int upper);
    int GetLower() const { return lower; }
    int GetUpper() const { return upper; }
    // Each returns the previous position; in snake mode they move the segment.
    int SetPos(int position);
    int OffsetPos(int delta);
    int StepIt();
    int GetPos() const { return position; }
    int SetStep(int amount);
    int GetSnakeTail() const { return snakeTail; }
    void SetSnakeLength(int length) { snakeLength = length; }

    void SetGradientColors(const QColor& start, const QColor& end);
    void SetGradientColorsX(const std::vector<QColor>& colours);
    void SetBkColor(const QColor& colour);
    void SetTextColor(const QColor& onBar, const QColor& besideBar);
    void SetBarBrush(std::optional<QBrush> brush);
    void SetBkBrush(std::optional<QBrush> brush);
    void SetBorders(int left, int top, int right, int bottom);
    // The text's printf format with the text bits to show it by; an empty format shows no text.
    void SetTextFormat(const QString& format, uint32_t textBits);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct SSpan
    {
        int start = 0;
        int end = 0;
    };
    int SetSnakePos(int value, bool relative);
    QRect SpanRect(const QRect& whole, SSpan span) const;
    void DrawMultiGradient(QPainter& painter, const QRect& whole, SSpan gradient, SSpan clip) const;
    void DrawGradient(QPainter& painter, const QRect& whole, SSpan part, SSpan clip, const QColor& from,
                      const QColor& to) const;
    void DrawText(QPainter& painter, const QRect& whole, SSpan bar) const;
    void DrawClippedText(QPainter& painter, const QRect& clip, const QRect& textRect, const QString& text) const;

    uint32_t style = 0;
    int lower = 0;
    int upper = 100;
    int position = 0;
    int step = 10;
    int snakeTail = 0;
    int snakeLength = 40;
    std::vector<QColor> gradient;
    QColor background;
    QColor textOnBar;
    QColor textBesideBar;
    std::optional<QBrush> barBrush;
    std::optional<QBrush> backgroundBrush;
    QString textFormat;
    int borderLeft = 0;
    int borderTop = 0;
    int borderRight = 0;
    int borderBottom = 0;
};
