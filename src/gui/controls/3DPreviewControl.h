#pragma once

#include <QWidget>

class QPainter;

// The small sample bar beside the 3D depth slider, so that the user sees the shading before taking it.
class C3DPreviewControl final : public QWidget
{
public:
    explicit C3DPreviewControl(QWidget* parent = nullptr);

    // -5 to 5; other values keep the old depth.
    void SetDepth(int depth);
    int GetDepth() const { return depth; }
    QSize sizeHint() const override { return {35, 19}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int depth = 0;
};

// The preview bar at (1, 1) with the given depth, flat at 0; the setting is left alone.
void DrawDepthPreviewBar(int depth, QPainter& painter);
