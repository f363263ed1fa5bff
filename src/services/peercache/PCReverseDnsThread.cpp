/*
 * Asks DNS for the name of an address, then of the next address up if the first has none. The
 * constructor starts the worker, which runs LookUp and posts the answer to the main thread's
 * queue. Destruction requests a stop and joins, so it waits for a running query, whose answer is
 * then no longer posted.
 */
#include "services/peercache/PCReverseDnsThread.h"

#include "platform/MainThreadCalls.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

namespace
{
constexpr int ANSWER_BYTES = 4096;
// A slow name server delays the search, and the end of the program, by at most this per address.
constexpr int RETRANS_SECONDS = 2;
constexpr int RETRIES = 2;
} // namespace

QString CPCReverseDnsThread::QueryPtr(uint32_t ip)
{
    // The address is in network order, so bytes[0] is its first octet. PTR names run backwards:
    // octets 10, 1, 2, 3 give "3.2.1.10.in-addr.arpa".
    const auto* bytes = reinterpret_cast<const uint8_t*>(&ip);
    const QByteArray name =
        QStringLiteral("%1.%2.%3.%4.in-addr.arpa").arg(bytes[3]).arg(bytes[2]).arg(bytes[1]).arg(bytes[0]).toLatin1();
    struct __res_state state
    {
    };
    // A resolver state of its own keeps this thread's limits out of the process-wide one.
    if (res_ninit(&state) != 0)
        return {};
    state.retrans = RETRANS_SECONDS;
    state.retry = RETRIES;
    unsigned char answer[ANSWER_BYTES];
    const int length = res_nquery(&state, name.constData(), ns_c_in, ns_t_ptr, answer, sizeof answer);
    QString host;
    ns_msg message{};
    if (length > 0 && ns_initparse(answer, length, &message) == 0)
    {
        const int count = ns_msg_count(message, ns_s_an);
        for (int i = 0; i < count && host.isEmpty(); ++i)
        {
            ns_rr record{};
            // An answer can carry CNAME records too; the first PTR record that expands supplies
            // the name.
            if (ns_parserr(&message, ns_s_an, i, &record) != 0 || ns_rr_type(record) != ns_t_ptr)
                continue;
            char expanded[NS_MAXDNAME];
            // Names in a DNS message may point back to earlier bytes of it, so expanding one takes
            // the whole message's bounds.
            if (dn_expand(ns_msg_base(message), ns_msg_end(message), ns_rr_rdata(record), expanded, sizeof expanded) >=
                0)
                host = QString::fromLatin1(expanded);
        }
    }
    res_nclose(&state);
    return host;
}

CPCReverseDnsThread::SAnswer CPCReverseDnsThread::LookUp(uint32_t ip)
{
    SAnswer answer{QueryPtr(ip), ip};
    if (answer.hostName.isEmpty())
    {
        answer.askedIP = htonl(ntohl(ip) + 1);
        answer.hostName = QueryPtr(answer.askedIP);
    }
    return answer;
}

CPCReverseDnsThread::CPCReverseDnsThread(uint32_t ip, CMainThreadCalls& mainThread,
                                         std::function<void(const SAnswer&)> done)
    : thread(
          [ip, &mainThread, done = std::move(done)](std::stop_token stop)
          {
              const SAnswer answer = LookUp(ip);
              if (!stop.stop_requested())
                  mainThread.Post([done, answer] { done(answer); });
          })
{
}

CPCReverseDnsThread::~CPCReverseDnsThread() = default;
