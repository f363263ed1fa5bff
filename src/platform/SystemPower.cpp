/*
 * Runs systemctl detached, so its exit code is not seen here.
 */
#include "platform/SystemPower.h"

#include <QProcess>
#include <QString>

bool RequestSystemShutdown(bool reboot)
{
    return QProcess::startDetached(QStringLiteral("systemctl"),
                                   {reboot ? QStringLiteral("reboot") : QStringLiteral("poweroff")});
}
