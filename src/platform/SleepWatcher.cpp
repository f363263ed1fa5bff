/*
 * Turns logind's PrepareForSleep signal into Suspending and Resumed, over a bus connection named
 * after the object's address, so that watchers alive together don't share one.
 */
#include "platform/SleepWatcher.h"

#include "platform/SystemBus.h"

#include <QDBusConnection>

CSleepWatcher::CSleepWatcher()
{
    // A connection of its own, closed with the watcher.
    busName = QStringLiteral("ovrix-sleep-watcher-%1").arg(reinterpret_cast<quintptr>(this));
    QDBusConnection bus = QDBusConnection::connectToBus(SystemBusAddress(), busName);
    // Without a bus the && stops before subscribing, so listening stays false and neither signal
    // is emitted.
    listening = bus.isConnected() &&
                bus.connect(QString(), QStringLiteral("/org/freedesktop/login1"),
                            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                            SLOT(OnPrepareForSleep(bool)));
}

CSleepWatcher::~CSleepWatcher()
{
    QDBusConnection::disconnectFromBus(busName);
}

void CSleepWatcher::OnPrepareForSleep(bool sleeping)
{
    // logind sends true before the sleep and false after waking.
    if (sleeping)
        Q_EMIT Suspending();
    else
        Q_EMIT Resumed();
}
