/*
 * Translates between errno values and Winsock numbers through one table that both directions
 * search from the top, so its order decides the result where several rows share a number. Host
 * look-up failures have numbers outside that table and get their text from a function of their
 * own. A per-thread variable holds the last error for the getter and setter at the end; the
 * translations neither read nor change it.
 */
#include "platform/net/SocketErrors.h"

#include <cerrno>
#include <netdb.h>

namespace
{
struct SErrorPair
{
    int posix;
    int wsa;
};

constexpr SErrorPair errorPairs[] = {
    {EINTR, WSAEINTR},
    {EBADF, WSAEBADF},
    {EACCES, WSAEACCES},
    {EPERM, WSAEACCES},
    {EFAULT, WSAEFAULT},
    {EINVAL, WSAEINVAL},
    {EMFILE, WSAEMFILE},
    {ENFILE, WSAEMFILE},
    {EAGAIN, WSAEWOULDBLOCK},
    {EINPROGRESS, WSAEINPROGRESS},
    {EALREADY, WSAEALREADY},
    {ENOTSOCK, WSAENOTSOCK},
    {EDESTADDRREQ, WSAEDESTADDRREQ},
    {EMSGSIZE, WSAEMSGSIZE},
    {EPROTOTYPE, WSAEPROTOTYPE},
    {ENOPROTOOPT, WSAENOPROTOOPT},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
    {EOPNOTSUPP, WSAEOPNOTSUPP},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH},
    {ENETRESET, WSAENETRESET},
    {ECONNABORTED, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET},
    {EPIPE, WSAECONNRESET},
    {ENOBUFS, WSAENOBUFS},
    {ENOMEM, WSAENOBUFS},
    {EISCONN, WSAEISCONN},
    {ENOTCONN, WSAENOTCONN},
    {ESHUTDOWN, WSAESHUTDOWN},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {ENAMETOOLONG, WSAENAMETOOLONG},
    {EHOSTDOWN, WSAEHOSTDOWN},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
};

thread_local int lastError = 0;
} // namespace

// A value with no row comes back as it is, 0 included; handing such a value to ErrnoFromWSAError
// gives 0.
int WSAErrorFromErrno(int error)
{
    // One row serves both names; as separate values they would need a row each.
    static_assert(EWOULDBLOCK == EAGAIN);
    for (const SErrorPair& pair : errorPairs)
        if (pair.posix == error)
            return pair.wsa;
    return error;
}

int ErrnoFromWSAError(int error)
{
    // The first pair of a socket number names its usual errno value (EACCES before EPERM, EPIPE is an alias).
    for (const SErrorPair& pair : errorPairs)
        if (pair.wsa == error)
            return pair.posix;
    return 0;
}

const char* GetHostErrorText(int error)
{
    switch (error)
    {
    case WSAHOST_NOT_FOUND:
        return hstrerror(HOST_NOT_FOUND);
    case WSATRY_AGAIN:
        return hstrerror(TRY_AGAIN);
    case WSANO_DATA:
        return hstrerror(NO_DATA);
    default:
        return nullptr;
    }
}

int WSAGetLastError()
{
    return lastError;
}

void WSASetLastError(int error)
{
    lastError = error;
}
