#include "gui/controls/ColorButton.h"

#include <QColorDialog>
#include <QPainter>

CColorButton::CColorButton(QWidget* parent) : QPushButton(parent)
{
    setMinimumWidth(60);
    connect(this, &QPushButton::clicked, this, &CColorButton::Choose);
}

QColor CColorButton::ToQColor(uint32_t colorref)
{
    return QColor(int(colorref & 0xFF), int((colorref >> 8) & 0xFF), int((colorref >> 16) & 0xFF));
}

uint32_t CColorButton::FromQColor(const QColor& color)
{
    return uint32_t(color.red()) | uint32_t(color.green()) << 8 | uint32_t(color.blue()) << 16;
}

void CColorButton::SetColor(uint32_t colorref)
{
    color = colorref;
    update();
}

void CColorButton::Choose()
{
    QColorDialog dialog(ToQColor(color), this);
    if (!customText.isEmpty())
        dialog.setWindowTitle(customText);
    if (dialog.exec() != QDialog::Accepted)
        return;
    SetColor(FromQColor(dialog.selectedColor()));
    Q_EMIT ColorChosen(color);
}

void CColorButton::paintEvent(QPaintEvent* event)
{
    QPushButton::paintEvent(event);
    QPainter painter(this);
    const QRect swatch = rect().adjusted(6, 5, -6, -5);
    painter.fillRect(swatch, isEnabled() ? ToQColor(color) : palette().color(QPalette::Button));
    painter.setPen(palette().color(QPalette::Shadow));
    painter.drawRect(swatch.adjusted(0, 0, -1, -1));
}
