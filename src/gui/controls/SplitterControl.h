#pragma once

#include <QPoint>
#include <QWidget>

// The bar between two panes: pressed, dragged within the owner's range and released, it moves there and reports
// the distance moved (Moved). It resizes nothing itself; the owner moves its panes with the static helpers.
class CSplitterControl final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int THICKNESS = 4;
    enum EType
    {
        SPS_VERTICAL = 1,
        SPS_HORIZONTAL = 2,
    };
    enum EMode
    {
        CW_LEFTALIGN = 1,
        CW_RIGHTALIGN = 2,
        CW_TOPALIGN = 3,
        CW_BOTTOMALIGN = 4,
    };

    explicit CSplitterControl(QWidget* parent = nullptr);

    // Narrower than high: a vertical bar between left and right panes; else a horizontal one. Either is 4 px thick
    // and cannot move until the owner sets a range.
    void Create(const QRect& rectangle, QWidget* parent);
    // In the parent's coordinates, across the bar.
    void SetRange(int minimum, int maximum);
    EType GetType() const { return type; }
    bool IsPressed() const { return pressed; }

    static void ChangeWidth(QWidget* window, int delta, int mode);
    static void ChangeHeight(QWidget* window, int delta, int mode);
    // Moves the window by -dx across and +dy down: callers moving it right by d pass -d.
    static void ChangePos(QWidget* window, int dx, int dy);

Q_SIGNALS:
    void Moved(int delta);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    static void MoveEdge(QWidget* window, int delta, int mode);
    int Across(const QPoint& point) const { return type == SPS_VERTICAL ? point.x() : point.y(); }
    int Centre(const QRect& bar) const
    {
        return type == SPS_VERTICAL ? bar.left() + bar.width() / 2 : bar.top() + bar.height() / 2;
    }
    void ShowDragLine(int position);

    bool pressed = false;
    EType type = SPS_HORIZONTAL;
    int current = 0;
    int minimum = -1;
    int maximum = -1;
    int start = 0;
    QWidget* dragLine = nullptr;
};
