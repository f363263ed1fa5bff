#pragma once

#include "core/text/Printf.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

class CFileDataIO;

// Developer traces of the protocol traffic. They go to the debugger channel (standard error), never to the log
// files; the Format* helpers build texts that callers put into debug-log lines.

void DebugOutput(const QString& text);

template <typename... Args> void DebugPrintf(const char* format, const Args&... args)
{
    DebugOutput(FormatPrintf(format, args...));
}

// Lines of 16 bytes: offset, the bytes in hex (a wider gap after the eighth) and the printable characters.
QStringList FormatHexDump(const QByteArray& bytes);
void DebugHexDump(const QByteArray& bytes);
// Dumps what is left to read of the reader; read errors are ignored.
void DebugHexDumpRest(CFileDataIO& reader);

// Each line of an HTTP header as received.
void DebugPrintHttpHeaders(const QList<QByteArray>& lines);

// Packets to and from peers. `client` is the peer's debug description, empty when no peer object is involved;
// `fileHash` may be null. A received packet without a peer names its sender's address instead (0: none).
void DebugTraceSendToClient(const char* packet, const QString& client, const uint8_t* fileHash);
void DebugTraceReceive(const char* packet, const QString& client, uint32_t ip, const uint8_t* fileHash);

void DebugTraceSendUdp(const char* packet, uint32_t ip, uint16_t port);
void DebugTraceReceiveUdp(const char* packet, uint32_t ip, uint16_t port);
QString FormatSendUdpTrace(const char* packet, uint32_t ip, uint16_t port);
template <typename... Args>
void DebugTraceSendUdpWithInfo(const char* packet, uint32_t ip, uint16_t port, const char* format, const Args&... args)
{
    DebugPrintf("%s\n", FormatSendUdpTrace(packet, ip, port) + FormatPrintf(format, args...));
}

// "File=" and the name of the file with this hash among the shared files, the downloads and the known files, or
// the hash in hex when none has it; empty for no hash.
QString DescribeFileForDebug(const uint8_t* hash);

// "Size=3, Data=[01 02 03]"; at most the first 50 bytes, "..]" when more were left out.
QString FormatDataPreview(const QByteArray& bytes);
// A byte range with the parts and blocks it touches; "(**)" marks a range that crosses a boundary oddly.
QString FormatByteRangeDebug(uint64_t start, uint64_t end);
// The part bits of a file-status payload: "Parts=%u  Avail=%u  " and one '#' or '.' per part, or
// "*PacketException*" in place of the parts when the payload ends early; "Complete" for a part count of 0.
QString FormatPartStatusDebug(uint16_t partCount, CFileDataIO& reader);
