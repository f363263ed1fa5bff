/*
 * Shows the skin's picture with the credits moving over it, both painted on this dialog's own
 * surface. The constructor loads the picture, fixes the window size and starts the scroller, which
 * from then on asks for the repaints that reach paintEvent. A left press either starts a drag or
 * accepts the dialog, and accepting ends in done, which stops the scrolling.
 */
#include "gui/splash/CreditsDlg.h"

#include "app/OvrixApp.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

CCreditsDlg::CCreditsDlg(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("CreditsDlg"));
    setWindowTitle(QStringLiteral("Ovrix"));
    picture = theOvrixApp.LoadSkinnedBitmap(QStringLiteral("ABOUT"), QStringLiteral("JPG"));
    // Without a picture the size comes from the credits rectangle plus a margin: 344 + 7 by 295 +
    // 7, so 351 by 302.
    if (!picture.isNull())
        setFixedSize(picture.size());
    else
        setFixedSize(CREDITS_RECT.right() + 7, CREDITS_RECT.bottom() + 7);
    StartScrolling();
}

CCreditsDlg::~CCreditsDlg() = default;

void CCreditsDlg::StartScrolling()
{
    scroller = std::make_unique<CCreditsScroller>(*this, CREDITS_RECT);
    scroller->Start();
}

void CCreditsDlg::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    if (!picture.isNull())
        painter.drawImage(0, 0, picture);
    scroller->Paint(painter);
}

void CCreditsDlg::mousePressEvent(QMouseEvent* event)
{
    QDialog::mousePressEvent(event);
    const QPoint point = event->position().toPoint();
    if (event->button() != Qt::LeftButton)
        return;
    if (point.x() > CLOSE_AREA_RIGHT || point.y() > CLOSE_AREA_BOTTOM)
    {
        // The window manager moves it where it can; elsewhere the box follows the mouse itself.
        dragging = true;
        dragOffset = point;
        if (windowHandle() && windowHandle()->startSystemMove())
            dragging = false;
        return;
    }
    accept();
}

void CCreditsDlg::mouseMoveEvent(QMouseEvent* event)
{
    // The offset is the grabbed point inside the frameless window, so subtracting it keeps that
    // point under the cursor.
    if (dragging)
        move(event->globalPosition().toPoint() - dragOffset);
    QDialog::mouseMoveEvent(event);
}

void CCreditsDlg::mouseReleaseEvent(QMouseEvent* event)
{
    dragging = false;
    QDialog::mouseReleaseEvent(event);
}

void CCreditsDlg::done(int result)
{
    scroller->Stop();
    QDialog::done(result);
}
