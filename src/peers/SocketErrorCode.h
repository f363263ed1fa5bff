#pragma once

// Errors a peer socket reports to its OnError beside the system's socket error numbers.
enum SocketErrorCode : int
{
    ERR_WRONGHEADER = 1,
    ERR_TOOBIG = 2,
    ERR_ENCRYPTION = 3,
    ERR_ENCRYPTION_NOTALLOWED = 4,
};
