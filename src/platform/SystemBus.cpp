/*
 * Takes the bus address from the environment; an empty variable counts as unset.
 */
#include "platform/SystemBus.h"

QString SystemBusAddress()
{
    const QString configured = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
    return configured.isEmpty() ? QStringLiteral("unix:path=/var/run/dbus/system_bus_socket") : configured;
}
