#pragma once

#include <QString>

// The system bus's address, read at each connection (DBUS_SYSTEM_BUS_ADDRESS, else the standard socket): the bus
// library remembers the first address it saw for the whole process, so connections are made to the address.
QString SystemBusAddress();
