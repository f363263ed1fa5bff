#include "gui/controls/IconWnd.h"

#include <QMouseEvent>
#include <QPainter>

CIconWnd::CIconWnd(QWidget* parent) : QWidget(parent)
{
    setCursor(Qt::ArrowCursor);
}

void CIconWnd::SetImage(int index)
{
    if (index == image)
        return;
    image = index;
    repaint();
}

void CIconWnd::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    if (image >= 0 && size_t(image) < images.size())
        images[size_t(image)].paint(&painter, QRect(2, (height() - 16) / 2, 16, 16));
}

void CIconWnd::mousePressEvent(QMouseEvent* event)
{
    if (!clicked || event->button() != Qt::LeftButton)
    {
        QWidget::mousePressEvent(event);
        return;
    }
    // The pressed look is the second image, when there is one.
    if (images.size() > 1)
        SetImage(1);
    event->accept();
}

void CIconWnd::mouseReleaseEvent(QMouseEvent* event)
{
    if (!clicked || event->button() != Qt::LeftButton)
    {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    SetImage(0);
    if (rect().contains(event->position().toPoint()))
        clicked();
    event->accept();
}
