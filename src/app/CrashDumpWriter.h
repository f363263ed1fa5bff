#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

// Writes a dump file with a backtrace when the process receives a fatal signal, then lets the signal end the
// process, so that the parent sees a crash and not a clean exit. Everything the handler needs is prepared by
// Enable: the handler itself only formats into fixed buffers and makes system calls that are safe in a handler.
class CrashDumpWriter final
{
public:
    CrashDumpWriter() = delete;

    static constexpr size_t MAX_PATH_CHARS = 4096;

    // Stores the name (dots become '-', blanks '_') and the folder (given a trailing '/'), and installs the
    // handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT. False when a handler could not be installed.
    static bool Enable(const QString& applicationName, const QString& dumpFolder);
    static bool IsEnabled();

    // The dump path for a crash at the given local time (seconds since 1970 in local time): folder, name,
    // "_%Y%m%d-%H%M%S" and ".dmp", each piece appended only while the path still fits; empty when not even the
    // folder fits. Returns the length.
    static size_t FormatDumpPath(char* out, size_t size, const char* folder, const char* name, int64_t localSeconds);

    // Writes a dump for the given signal as the handler would, without ending the process. The path written is
    // placed in `pathOut` when given. False when the file could not be created.
    static bool WriteDump(int signalNumber, char* pathOut = nullptr, size_t pathSize = 0);
};
