/*
 * Delivers the outcome of a mapping attempt as a queued event to the window named for it. Target
 * and message are set and taken under targetLock, since a worker thread may post while another
 * thread names a window.
 */
#include "services/upnp/UPnPImpl.h"

#include <QCoreApplication>

QEvent::Type CUPnPResultEvent::EventType()
{
    // Each registration yields a new number, so it is done once and kept.
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}

void CUPnPImpl::SetResultTarget(QObject* window, uint32_t message)
{
    std::lock_guard lock(state->targetLock);
    state->resultWindow = window;
    state->resultMessage = message;
}

void CUPnPImpl::PostResult(SState& shared)
{
    std::lock_guard lock(shared.targetLock);
    if (shared.resultWindow && shared.resultMessage != 0)
        QCoreApplication::postEvent(shared.resultWindow.data(),
                                    new CUPnPResultEvent(shared.resultMessage, shared.mappingState == Mapped ? 0 : 1,
                                                         shared.refreshRun ? 1 : 0));
    // Clearing the target makes a second post without a new SetResultTarget do nothing.
    shared.resultWindow = nullptr;
    shared.resultMessage = 0;
}

void CUPnPImpl::LateEnableWebServerPort(uint16_t port)
{
    if (state->webPort == 0 && state->mappingState == Mapped && IsReady())
    {
        state->webPort = port;
        RefreshMappings();
    }
}
