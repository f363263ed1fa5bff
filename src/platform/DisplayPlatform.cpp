/*
 * Decides from three environment variables, an empty one counting as unset, and answers by
 * changing the process's own environment.
 */
#include "platform/DisplayPlatform.h"

#include <QByteArray>
#include <QtGlobal>

bool UseOffscreenPlatformWithoutDisplay()
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY") ||
        !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return false;
    return qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
}
