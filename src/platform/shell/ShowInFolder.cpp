/*
 * Asks the desktop's file manager over the session bus to select the file, and opens the
 * containing folder with xdg-open when that request cannot be made or gets no normal reply.
 */
#include "platform/shell/ShowInFolder.h"

#include "platform/ShellExecute.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>
#include <QUrl>

namespace
{
const QString FILE_MANAGER_SERVICE = QStringLiteral("org.freedesktop.FileManager1");

bool AskFileManager(const QString& filePath)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The interface pointer is null without a bus connection, so both are checked before the
    // service queries below.
    if (!bus.isConnected() || !bus.interface())
        return false;
    // A file manager that can be started on demand counts as much as one that runs.
    const QStringList activatable = bus.interface()->activatableServiceNames().value();
    if (!bus.interface()->isServiceRegistered(FILE_MANAGER_SERVICE).value() &&
        !activatable.contains(FILE_MANAGER_SERVICE))
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(FILE_MANAGER_SERVICE, QStringLiteral("/org/freedesktop/FileManager1"),
                                                       FILE_MANAGER_SERVICE, QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(filePath).toString(QUrl::FullyEncoded)} << QString();
    // Blocks the caller for up to five seconds; an error reply or a timeout leads to the fallback.
    return bus.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}
} // namespace

bool ShowInFolder(const QString& filePath)
{
    const QString absolute = QFileInfo(filePath).absoluteFilePath();
    if (AskFileManager(absolute))
        return true;
    return ShellExecuteProgram(QStringLiteral("xdg-open"), {QFileInfo(absolute).absolutePath()}) > 32;
}
