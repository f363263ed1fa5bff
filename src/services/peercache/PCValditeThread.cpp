/*
 * Tries a cache's ports in turn over HTTP and has the first 200 reply judged by
 * CPeerCacheDescriptor::Check. The constructor runs this on a worker thread and posts the result
 * to the main thread's queue. Destruction requests a stop, which cancels the request under way,
 * and then joins. The rules and the queue are held by reference and must outlive the thread.
 */
#include "services/peercache/PCValditeThread.h"

#include "core/net/AddressText.h"
#include "platform/Clock.h"
#include "platform/MainThreadCalls.h"
#include "services/peercache/PeerCacheDescriptor.h"
#include "services/upnp/UPnPHttp.h"

#include <QUrl>

#include <atomic>
#include <optional>

namespace
{
// GET /.p2pinfo; nothing when the port does not answer with a 200 in time or sends too much.
std::optional<CUPnPHttp::SResponse> Fetch(uint32_t ip, uint16_t port, const std::stop_token& stop)
{
    // The stop callback runs on the thread that asks for the stop, hence the atomic. It is
    // declared after cancel so that it is unregistered before cancel goes away.
    std::atomic<bool> cancel = stop.stop_requested();
    const std::stop_callback onStop(stop, [&cancel] { cancel = true; });
    CUPnPHttp::SLimits limits;
    limits.timeoutMs = int(CPCValditeThread::PORT_TIMEOUT_MS);
    limits.maxBody = CPCValditeThread::MAX_DESCRIPTOR_BYTES;
    limits.maxHeader = CPCValditeThread::MAX_HEADER_BYTES;
    const QUrl url(QStringLiteral("http://%1:%2/.p2pinfo").arg(IPToString(ip)).arg(port));
    std::optional<CUPnPHttp::SResponse> response = CUPnPHttp::Request(url, {}, {}, cancel, limits);
    if (!response || response->status != 200)
        return std::nullopt;
    return response;
}
} // namespace

CPCValditeThread::SResult CPCValditeThread::Validate(const SRequest& request, CPeerCacheVersionRules& rules,
                                                     std::stop_token stop)
{
    SResult result;
    for (const uint16_t port : request.ports)
    {
        std::optional<CUPnPHttp::SResponse> reply = Fetch(request.cacheIP, port, stop);
        if (!reply)
            continue;
        // The first port with a 200 reply decides: its descriptor's failure is final and later
        // ports are not tried. The port is filled in even then, so callers have to look at valid
        // first.
        result.port = port;
        CPeerCacheDescriptor::SInput input;
        input.body = std::move(reply->body);
        input.headerLines = std::move(reply->headerLines);
        input.cacheIP = request.cacheIP;
        input.publicIP = request.publicIP;
        input.now = CClock::GetTime();
        result.failure = CPeerCacheDescriptor::Check(input, request.key, rules);
        result.valid = result.failure.isEmpty();
        return result;
    }
    result.failure = QStringLiteral("no descriptor on any of the cache's ports");
    return result;
}

CPCValditeThread::CPCValditeThread(SRequest request, CPeerCacheVersionRules& rules, CMainThreadCalls& mainThread,
                                   std::function<void(const SResult&)> done)
    : thread(
          [request = std::move(request), &rules, &mainThread, done = std::move(done)](std::stop_token stop)
          {
              const SResult result = Validate(request, rules, stop);
              // After a stop the owner may be going away, so its callback is not queued. A queued
              // call holds its own copies of done and result and does not need this object.
              if (!stop.stop_requested())
                  mainThread.Post([done, result] { done(result); });
          })
{
}

CPCValditeThread::~CPCValditeThread() = default;
