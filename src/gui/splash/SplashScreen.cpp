/*
 * Paints the start-up picture with a text field on its lower part and closes itself on input or
 * when another window of the application appears. For the latter it watches the events of the
 * whole application through a filter installed on qApp. Closing also deletes the object, so it has
 * to be created with new and not used after it has closed.
 */
#include "gui/splash/SplashScreen.h"

#include "app/OvrixApp.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>

namespace
{
QFont SplashFont(int pixelHeight, QFont::Weight weight)
{
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(pixelHeight);
    font.setWeight(weight);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}
} // namespace

CSplashScreen::CSplashScreen(const QWidget* window)
    : QDialog(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), mainWindow(window)
{
    setObjectName(QStringLiteral("SplashScreen"));
    setAttribute(Qt::WA_DeleteOnClose);
    picture = theOvrixApp.LoadSkinnedBitmap(QStringLiteral("ABOUT"), QStringLiteral("JPG"));
    if (!picture.isNull())
        setFixedSize(picture.size());
    // Qt drops the filter by itself when this object is destroyed.
    qApp->installEventFilter(this);
}

bool CSplashScreen::eventFilter(QObject* watched, QEvent* event)
{
    // Menus, tooltips and tool windows come and go over the splash without hiding anything of weight.
    if (event->type() == QEvent::Show && isVisible() && watched != this && watched != mainWindow &&
        watched->isWidgetType())
    {
        // The cast relies on the isWidgetType check above. The main window pointer is only
        // compared, never followed; if it is null, the main window's appearance closes the splash
        // like any other. The event still goes on to its receiver, so the new window shows as
        // usual.
        const auto* shown = static_cast<const QWidget*>(watched);
        if (shown->isWindow() && (shown->windowType() == Qt::Window || shown->windowType() == Qt::Dialog))
            close();
    }
    return QDialog::eventFilter(watched, event);
}

void CSplashScreen::paintEvent(QPaintEvent* /*event*/)
{
    if (picture.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(0, 0, picture);
    const int width = picture.width();
    const int height = picture.height();
    const int textTop = GetTextTop();
    // Leaves a one-pixel edge of the picture around the field: at a height of 300 the text begins
    // at row 195 and rows 196 to 298 are filled.
    painter.fillRect(1, textTop + 1, width - 2, height - textTop - 2, Qt::white);
    QRect textRect(0, textTop, width, height - textTop);
    painter.setPen(Qt::black);
    painter.setFont(SplashFont(30, QFont::Bold));
    const QString title = QStringLiteral("Ovrix ") + CovrixApp::GetVersionText();
    const QRect drawn = painter.boundingRect(textRect, Qt::AlignHCenter | Qt::AlignTop, title);
    painter.drawText(textRect, Qt::AlignHCenter | Qt::AlignTop, title);
    // The second line starts 8 pixels below the measured height of the title, so it follows the
    // font actually used.
    textRect.setTop(textRect.top() + drawn.height() + 8);
    painter.setFont(SplashFont(14, QFont::Normal));
    painter.drawText(textRect, Qt::AlignHCenter | Qt::AlignTop,
                     QStringLiteral("Made by the Ovrix team, free software for everyone"));
}

bool CSplashScreen::event(QEvent* event)
{
    switch (event->type())
    {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::NonClientAreaMouseButtonPress:
        close();
        return true;
    default:
        return QDialog::event(event);
    }
}
