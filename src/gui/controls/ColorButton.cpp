#include "gui/controls/ColorButton.h"

#include <QColorDialog>
#include <QMenu>
#include <QPainter>
#include <QPixmap>

CColorButton::CColorButton(QWidget* parent)
    : QPushButton(parent), colour(Qt::black), defaultColour(Qt::black), defaultText(QStringLiteral("Default")),
      customText(QStringLiteral("more..."))
{
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, &CColorButton::ShowMenu);
    UpdateSwatch();
}

void CColorButton::SetColor(const QColor& newColour)
{
    colour = newColour;
    UpdateSwatch();
}

void CColorButton::ChooseDefault()
{
    SetColor(defaultColour);
    Q_EMIT ColorConfirmed(defaultColour, true);
}

void CColorButton::ChooseColor(const QColor& chosen)
{
    SetColor(chosen);
    Q_EMIT ColorConfirmed(chosen, false);
}

void CColorButton::ShowMenu()
{
    QMenu menu(this);
    QAction* useDefault = menu.addAction(defaultText);
    QAction* more = menu.addAction(customText);
    QAction* chosen = menu.exec(mapToGlobal(rect().bottomLeft()));
    if (chosen == useDefault)
        ChooseDefault();
    else if (chosen == more)
    {
        const QColor picked = QColorDialog::getColor(colour, this);
        if (picked.isValid())
            ChooseColor(picked);
    }
}

void CColorButton::UpdateSwatch()
{
    QPixmap swatch(32, 12);
    swatch.fill(colour);
    QPainter painter(&swatch);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(swatch.rect().adjusted(0, 0, -1, -1));
    painter.end();
    setIcon(QIcon(swatch));
    setIconSize(swatch.size());
}
