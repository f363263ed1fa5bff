#pragma once

#include <cstdint>

// Socket error numbers as the rest of the program knows them (the Winsock numbering, which peers' texts, log lines
// and the kit's callbacks use), mapped from the errno values of the POSIX calls underneath.
enum : int
{
    WSAEINTR = 10004,
    WSAEBADF = 10009,
    WSAEACCES = 10013,
    WSAEFAULT = 10014,
    WSAEINVAL = 10022,
    WSAEMFILE = 10024,
    WSAEWOULDBLOCK = 10035,
    WSAEINPROGRESS = 10036,
    WSAEALREADY = 10037,
    WSAENOTSOCK = 10038,
    WSAEDESTADDRREQ = 10039,
    WSAEMSGSIZE = 10040,
    WSAEPROTOTYPE = 10041,
    WSAENOPROTOOPT = 10042,
    WSAEPROTONOSUPPORT = 10043,
    WSAEOPNOTSUPP = 10045,
    WSAEAFNOSUPPORT = 10047,
    WSAEADDRINUSE = 10048,
    WSAEADDRNOTAVAIL = 10049,
    WSAENETDOWN = 10050,
    WSAENETUNREACH = 10051,
    WSAENETRESET = 10052,
    WSAECONNABORTED = 10053,
    WSAECONNRESET = 10054,
    WSAENOBUFS = 10055,
    WSAEISCONN = 10056,
    WSAENOTCONN = 10057,
    WSAESHUTDOWN = 10058,
    WSAETIMEDOUT = 10060,
    WSAECONNREFUSED = 10061,
    WSAENAMETOOLONG = 10063,
    WSAEHOSTDOWN = 10064,
    WSAEHOSTUNREACH = 10065,
    WSAHOST_NOT_FOUND = 11001,
    WSATRY_AGAIN = 11002,
    WSANO_DATA = 11004,
};

// The socket error number for an errno value; errno values without a socket meaning keep their number.
int WSAErrorFromErrno(int error);
// The errno value behind a socket error number (the reverse of the above), for the system's text; 0 for the
// host look-up numbers, which have no errno value.
int ErrnoFromWSAError(int error);
// The system's text for a host look-up failure number (11001 and up); null for other numbers.
const char* GetHostErrorText(int error);

// The last socket error of the calling thread, as set by every failing call of the socket kit.
int WSAGetLastError();
void WSASetLastError(int error);
