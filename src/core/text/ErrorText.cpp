#include "core/text/ErrorText.h"

#include "core/text/Printf.h"
#include "platform/net/SocketErrors.h"

#include <cstring>

QString GetSystemErrorText(int code)
{
    // Socket error numbers are texts of the errno value behind them.
    if (const char* hostText = GetHostErrorText(code))
        return QString::fromLocal8Bit(hostText);
    if (const int posix = ErrnoFromWSAError(code))
        code = posix;
    char buffer[256] = {};
    // The GNU form returns a pointer that may or may not be the buffer.
    const char* message = strerror_r(code, buffer, sizeof buffer);
    QString text = QString::fromLocal8Bit(message);
    if (text.startsWith(QLatin1String("Unknown error")))
        return {};
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    return text;
}

QString GetSystemErrorMessage(int code, bool withCode)
{
    const QString text = GetSystemErrorText(code);
    if (text.isEmpty())
        return code < 0 ? FormatPrintf("Error 0x%08x", unsigned(code)) : FormatPrintf("Error %u", unsigned(code));
    if (!withCode)
        return text;
    return code < 0 ? FormatPrintf("Error 0x%08x: %s", unsigned(code), text)
                    : FormatPrintf("Error %u: %s", unsigned(code), text);
}
