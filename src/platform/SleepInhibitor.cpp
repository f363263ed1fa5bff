#include "platform/SleepInhibitor.h"

#include "platform/SystemBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <unistd.h>

namespace
{
constexpr int ANSWER_TIMEOUT_MS = 5000;
} // namespace

CSleepInhibitor::~CSleepInhibitor()
{
    if (lockFd >= 0)
        ::close(lockFd);
    if (!busName.isEmpty())
        QDBusConnection::disconnectFromBus(busName);
}

void CSleepInhibitor::Take()
{
    wanted = true;
    if (lockFd >= 0 || requested)
        return;
    // A connection of its own, made once and closed with the inhibitor, so that nothing else shares its fate.
    if (busName.isEmpty())
        busName = QStringLiteral("ovrix-sleep-inhibitor-%1").arg(reinterpret_cast<quintptr>(this));
    QDBusConnection bus = QDBusConnection::connectToBus(SystemBusAddress(), busName);
    if (!bus.isConnected())
        return;
    // Only idle sleep is held off, as the old stand-by timer reset did; the user can still suspend.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("idle") << QStringLiteral("Ovrix") << QStringLiteral("Transfers are running")
         << QStringLiteral("block");
    requested = true;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, ANSWER_TIMEOUT_MS), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* answered)
            {
                answered->deleteLater();
                requested = false;
                const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *answered;
                // No session manager, or one that refuses: the machine simply sleeps as it would.
                if (reply.isError() || !reply.value().isValid())
                {
                    Q_EMIT Answered(false);
                    return;
                }
                // The lock lasts as long as this descriptor is open; the reply's own copy closes with it.
                lockFd = ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0);
                if (!wanted)
                    Release();
                Q_EMIT Answered(IsHeld());
            });
}

void CSleepInhibitor::Release()
{
    wanted = false;
    if (lockFd >= 0)
    {
        ::close(lockFd);
        lockFd = -1;
    }
}
