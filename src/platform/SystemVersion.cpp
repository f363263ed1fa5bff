/*
 * Reads the primary screen's colour depth and rounds it down to a class.
 */
#include "platform/SystemVersion.h"

#include <QGuiApplication>
#include <QScreen>

int GetDesktopColorDepth()
{
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr)
        return 0;
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->depth() : 0;
}

int GetDesktopColorDepthClass(int depth)
{
    // Largest first, so 30 gives 24 and 3 gives 0.
    for (const int bits : {32, 24, 16, 8, 4})
    {
        if (depth >= bits)
            return bits;
    }
    return 0;
}
