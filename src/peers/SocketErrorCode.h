#pragma once

#include <QString>

// Errors a peer socket reports to its OnError beside the system's socket error numbers.
enum SocketErrorCode : int
{
    ERR_WRONGHEADER = 1,
    ERR_TOOBIG = 2,
    ERR_ENCRYPTION = 3,
    ERR_ENCRYPTION_NOTALLOWED = 4,
};

// The text of one of the codes above; empty for a system error number, which the socket words itself.
QString SocketErrorCodeText(int errorCode);
