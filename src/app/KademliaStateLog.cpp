/*
 * Compares each observed state with the one kept from the call before and writes a line only for a
 * difference worth telling.
 */
#include "app/KademliaStateLog.h"

#include "core/log/Log.h"

void CKademliaStateLog::Observe(const SState& now)
{
    if (now == last)
        return;
    // The firewalled flag counts only while connected, so a change of it during a disconnection is
    // kept without a line.
    if (now.connected != last.connected || (now.connected && now.firewalled != last.firewalled))
    {
        if (!now.connected)
            WriteLogFlags(LogFlagStatusBar, QStringLiteral("Kademlia disconnected"));
        else
            WriteLogFlags(LogFlagStatusBar | LogFlagSuccess, now.firewalled
                                                                 ? QStringLiteral("Kademlia connected: firewalled")
                                                                 : QStringLiteral("Kademlia connected: open"));
    }
    if (now.buddy != last.buddy)
        WriteLog(now.buddy ? QStringLiteral("Kademlia buddy connected") : QStringLiteral("Kademlia buddy lost"));
    last = now;
}
