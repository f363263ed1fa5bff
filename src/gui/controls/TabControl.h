#pragma once

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QTabBar>

// The category tabs: each tab's text colour comes from its item data (an invalid colour: the default), and a tab
// dragged past the system's drag distance shows a marker where it would land. The drop only asks the owner
// (ReorderRequested), who moves the tab with ReorderTab while the drag's source and drop index still hold.
class TabControl final : public QTabBar
{
    Q_OBJECT

public:
    explicit TabControl(QWidget* parent = nullptr);

    // The tab's text colour; -1 (0xFFFFFFFF) is the default colour.
    void SetItemData(int index, uint32_t colour);
    // Returns the moved tab's new index.
    int ReorderTab(int from, int to);
    int GetDragSource() const { return dragSource; }
    int GetDropIndex() const { return dropIndex; }
    bool IsDragging() const { return dragging; }
    const QRect& GetDropMarker() const { return dropMarker; }

Q_SIGNALS:
    void ReorderRequested(int dragSource, int dropIndex);
    void TabReordered(int newIndex);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void UpdateDropMarker(const QPoint& point);
    void EndDrag();

    bool pressed = false;
    bool dragging = false;
    QPoint pressPoint;
    int dragSource = -1;
    int dropIndex = -1;
    QRect dropMarker;
};
