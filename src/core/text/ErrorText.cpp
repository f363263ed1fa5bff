/*
 * Turns numeric failure codes into text to show or log, by two separate routes. System codes go
 * through GetSystemErrorText, which tries the host error texts, then maps socket numbers to errno
 * values and asks the C library. GetSystemErrorMessage builds on that result and reads an empty
 * string as "no text known", falling back to the bare number. Results of starting a program use
 * their own fixed table, in which an empty string means success instead.
 */
#include "core/text/ErrorText.h"

#include "core/text/Printf.h"
#include "platform/net/SocketErrors.h"

#include <cstring>

QString GetSystemErrorText(int code)
{
    // Socket error numbers are texts of the errno value behind them.
    if (const char* hostText = GetHostErrorText(code))
        return QString::fromLocal8Bit(hostText);
    // A zero result means the number is not a socket error, so the code is then looked up
    // unchanged as an errno value.
    if (const int posix = ErrnoFromWSAError(code))
        code = posix;
    char buffer[256] = {};
    // The GNU form returns a pointer that may or may not be the buffer.
    const char* message = strerror_r(code, buffer, sizeof buffer);
    // The C library answers an unlisted number with a text of its own that begins with "Unknown
    // error". Turning that into an empty string lets GetSystemErrorMessage recognise the case and
    // print the number in its own format.
    QString text = QString::fromLocal8Bit(message);
    if (text.startsWith(QLatin1String("Unknown error")))
        return {};
    // The pairs go first so that each line break becomes one space; replacing single line feeds
    // first would leave the carriage returns inside the text.
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Only a carriage return without a line feed after it can still be at the end here.
    if (text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    return text;
}

QString GetSystemErrorMessage(int code, bool withCode)
{
    const QString text = GetSystemErrorText(code);
    // Negative codes are printed as their 32-bit pattern in hexadecimal, the usual notation for
    // such values: -2147467259 gives "Error 0x80004005", while 1234 gives "Error 1234".
    if (text.isEmpty())
        return code < 0 ? FormatPrintf("Error 0x%08x", unsigned(code)) : FormatPrintf("Error %u", unsigned(code));
    if (!withCode)
        return text;
    return code < 0 ? FormatPrintf("Error 0x%08x: %s", unsigned(code), text)
                    : FormatPrintf("Error %u: %s", unsigned(code), text);
}

QString GetShellExecuteErrorText(int code)
{
    // Must come before the switch, whose default would otherwise report a successful start as an
    // unknown error.
    if (code > 32)
        return {};
    switch (code)
    {
    case 0:
        return QStringLiteral("The operating system is out of memory or resources.");
    case 1:
        return QStringLiteral("Call to MS-DOS Int 21 Function 4B00h was invalid.");
    case 2:
        return QStringLiteral("The specified file was not found.");
    case 3:
        return QStringLiteral("The specified path was not found.");
    case 4:
        return QStringLiteral("Too many files were open.");
    case 5:
        return QStringLiteral("The operating system denied access to the specified file.");
    case 6:
        return QStringLiteral("Library requires separate data segments for each task.");
    // 7 and 9 share one text, while 8 has its own, so the labels are not in numeric order here.
    case 7:
    case 9:
        return QStringLiteral("There were MS-DOS Memory block problems.");
    case 8:
        return QStringLiteral("There was insufficient memory to start the application.");
    case 10:
        return QStringLiteral("Windows version was incorrect.");
    case 11:
        return QStringLiteral("Executable file was invalid. Either it was not a Windows application or there was an "
                              "error in the .EXE image.");
    case 12:
        return QStringLiteral("Application was designed for a different operating system.");
    case 13:
        return QStringLiteral("Application was designed for MS-DOS 4.0.");
    case 14:
        return QStringLiteral("Type of executable file was unknown.");
    case 15:
        return QStringLiteral(
            "Attempt was made to load a real-mode application (developed for an earlier version of Windows).");
    case 16:
        return QStringLiteral("Attempt was made to load a second instance of an executable file containing multiple "
                              "data segments that were not marked read-only.");
    case 17:
        return QStringLiteral("Attempt was made in large-frame EMS mode to load a second instance of an application "
                              "that links to certain nonshareable DLLs that are already in use.");
    case 18:
        return QStringLiteral(
            "Attempt was made in real mode to load an application marked for use in protected mode only.");
    case 19:
        return QStringLiteral("Attempt was made to load a compressed executable file. The file must be decompressed "
                              "before it can be loaded.");
    case 20:
        return QStringLiteral("Dynamic-link library (DLL) file was invalid. One of the DLLs required to run this "
                              "application was corrupt.");
    case 21:
        return QStringLiteral("Application requires Microsoft Windows 32-bit extensions.");
    case 24:
        return QStringLiteral("Command line too long.");
    case 26:
        return QStringLiteral("A sharing violation occurred.");
    case 27:
        return QStringLiteral("The file name association is incomplete or invalid.");
    case 28:
        return QStringLiteral("The DDE transaction could not be completed because the request timed out.");
    case 29:
        return QStringLiteral("The DDE transaction failed.");
    case 30:
        return QStringLiteral(
            "The DDE transaction could not be completed because other DDE transactions were being processed.");
    case 31:
        return QStringLiteral("There is no application associated with the given file name extension.");
    case 32:
        return QStringLiteral("The specified dynamic-link library was not found.");
    // Takes the gaps 22, 23 and 25 as well as negative codes. The text is not empty, so these
    // still count as failures for a caller that tests for an empty string.
    default:
        return QStringLiteral("Unknown error.");
    }
}
