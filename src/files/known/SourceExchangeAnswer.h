#pragma once

#include "core/io/SafeMemFile.h"

#include <QString>

#include <cstdint>
#include <memory>

class IUploadClient;
class Packet;

// The answer to a peer's source request for one file: the header for the exchange version both sides speak, one
// entry per source in that version's form, and the count written in when the answer is done.
class CSourceExchangeAnswer final
{
public:
    static constexpr uint8_t SOURCEEXCHANGE2_VERSION = 4;

    CSourceExchangeAnswer(const IUploadClient& requester, uint8_t version, uint16_t options, const uint8_t* fileHash);

    uint8_t GetVersion() const { return version; }
    // Adds a source under the ID the caller gives in this version's form; false once the answer is full.
    bool Add(const IUploadClient& source, uint32_t id);
    // The packet, packed when large; null when no source was added. Logs the answer when asked to.
    std::unique_ptr<Packet> Finish(bool logAnswer, const QString& fileName);

private:
    // At most this many entries and one more go into one answer; a bigger payload is compressed.
    static constexpr uint32_t MAX_SOURCES_ANSWERED = 500;
    static constexpr uint32_t PACK_SOURCES_ABOVE = 354;

    const IUploadClient& requester;
    CSafeMemFile data{1024};
    uint8_t version = 0;
    bool sx2 = false;
    uint32_t count = 0;
};
