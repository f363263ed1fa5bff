#include "gui/frame/TaskbarGeometry.h"

#include <QGuiApplication>
#include <QScreen>

namespace TaskbarGeometry
{
QRect ScreenRect()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect();
}

std::optional<QRect> FindTaskbarRect()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return std::nullopt;
    const QRect full = screen->geometry();
    const QRect work = screen->availableGeometry();
    if (work == full || work.isEmpty())
        return std::nullopt;
    // The widest strip the work area leaves out is the panel.
    const QRect strips[] = {
        QRect(QPoint(full.left(), work.bottom() + 1), full.bottomRight()),
        QRect(full.topLeft(), QPoint(full.right(), work.top() - 1)),
        QRect(full.topLeft(), QPoint(work.left() - 1, full.bottom())),
        QRect(QPoint(work.right() + 1, full.top()), full.bottomRight()),
    };
    const QRect* panel = nullptr;
    for (const QRect& strip : strips)
        if (strip.isValid() && (!panel || strip.width() * strip.height() > panel->width() * panel->height()))
            panel = &strip;
    if (!panel)
        return std::nullopt;
    return *panel;
}

bool CanPlaceWindows()
{
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}
} // namespace TaskbarGeometry
