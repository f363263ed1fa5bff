/*
 * Draws a framed sample bar with the chosen depth; SetDepth stores the value and repaints at once,
 * and painting passes it to a shared drawing function.
 */
#include "gui/controls/3DPreviewControl.h"
#include "gui/controls/ControlSkin.h"
#include "gui/controls/SpanBar.h"

#include <QPainter>

namespace
{
constexpr uint32_t PREVIEW_FRAME = 0x686868;
constexpr uint32_t PREVIEW_BAR = 0xFFC0C0;
} // namespace

C3DPreviewControl::C3DPreviewControl(QWidget* parent) : QWidget(parent)
{
    setFixedSize(sizeHint());
}

void C3DPreviewControl::SetDepth(int newDepth)
{
    if (newDepth >= CSpanBar::MIN_DEPTH && newDepth <= CSpanBar::MAX_DEPTH)
        depth = newDepth;
    repaint();
}

void C3DPreviewControl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(ControlSkin::FromColorRef(PREVIEW_FRAME));
    // With a one-pixel pen the frame lies on columns 0 and 33 and rows 0 and 17, just around the
    // 32 by 16 bar at (1, 1).
    painter.drawRect(0, 0, 33, 17);
    DrawDepthPreviewBar(depth, painter);
}

void DrawDepthPreviewBar(int depth, QPainter& painter)
{
    // One bar serves all callers, so the depth is set again on each call.
    static CSpanBar bar(32, 16);
    bar.SetPreviewDepth(depth);
    bar.SetRangeSize(32);
    bar.PaintAll(PREVIEW_BAR);
    bar.Render(painter, 1, 1, depth == 0);
}
