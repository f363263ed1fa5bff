/*
 * Ties each lookup to a receiver of its own and checks the guard only when the answer arrives.
 */
#include "platform/net/HostLookup.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

void LookUpHost(const QString& name, const QObject& guard, std::function<void(const QHostInfo&)> done)
{
    QCoreApplication* application = QCoreApplication::instance();
    // A QObject's parent must live on the same thread, so elsewhere the receiver stays without
    // one.
    auto* receiver =
        new QObject(application && application->thread() == QThread::currentThread() ? application : nullptr);
    QHostInfo::lookupHost(
        name, receiver,
        [receiver, watched = QPointer<const QObject>(&guard), done = std::move(done)](const QHostInfo& answer)
        {
            receiver->deleteLater();
            if (watched)
                done(answer);
        });
}
