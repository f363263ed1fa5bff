/*
 * Looks the code up in a plain switch of fixed, untranslated English texts; a number outside the
 * enum ends in a null QString.
 */
#include "peers/SocketErrorCode.h"

QString SocketErrorCodeText(int errorCode)
{
    switch (errorCode)
    {
    case ERR_WRONGHEADER:
        return QStringLiteral("Error: Wrong header");
    case ERR_TOOBIG:
        return QStringLiteral("Error: Too much data sent");
    case ERR_ENCRYPTION:
        return QStringLiteral("Error: Encryption layer error");
    case ERR_ENCRYPTION_NOTALLOWED:
        return QStringLiteral("Error: Unencrypted Connection when Encryption was required");
    default:
        return {};
    }
}
