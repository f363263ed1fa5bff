#pragma once

#include "core/io/SafeMemFile.h"
#include "core/io/Tag.h"
#include "servers/search/SearchFile.h"

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <vector>

// One result record as servers and peers send it: file hash, client address and port, the tags in their long
// form.
inline QByteArray SearchRecord(const uint8_t (&hash)[16], uint32_t clientIP, uint16_t clientPort,
                               const std::vector<CTag>& tags)
{
    CSafeMemFile out;
    out.WriteHash16(hash);
    out.WriteUInt32(clientIP);
    out.WriteUInt16(clientPort);
    out.WriteUInt32(uint32_t(tags.size()));
    for (const CTag& tag : tags)
        tag.WriteTagToFile(out, StrEncodingRawUtf8);
    return QByteArray(reinterpret_cast<const char*>(out.GetBuffer()), qsizetype(out.GetLength()));
}

// The result the record becomes for a search, as a server answer without a server would give it.
inline std::unique_ptr<CSearchFile> ResultFromRecord(const QByteArray& record, uint32_t searchID = 1,
                                                     uint32_t serverIP = 0, uint16_t serverPort = 0,
                                                     const QString* directory = nullptr, bool kademlia = false,
                                                     bool udp = false)
{
    CSafeMemFile in(reinterpret_cast<const unsigned char*>(record.constData()), size_t(record.size()));
    return std::make_unique<CSearchFile>(in, true, searchID, serverIP, serverPort, directory, kademlia, udp);
}
