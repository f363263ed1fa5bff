/*
 * Builds one answer in a memory buffer. The constructor settles the version and writes a header
 * with a count of zero, Add appends entries in that version's layout, and Finish goes back to fill
 * in the count and makes the packet. Calls to Add must come before Finish, which moves the write
 * position. The requester is held by reference and must outlive the answer.
 */
#include "files/known/SourceExchangeAnswer.h"

#include "core/io/Opcodes.h"
#include "core/io/Packet.h"
#include "core/log/Log.h"
#include "files/known/UploadClient.h"

#include <algorithm>

CSourceExchangeAnswer::CSourceExchangeAnswer(const IUploadClient& asking, uint8_t askedVersion, uint16_t options,
                                             const uint8_t* fileHash)
    : requester(asking)
{
    // An asked version of 0 selects the older form even for a peer that supports the newer one.
    sx2 = requester.SupportsSourceExchange2() && askedVersion > 0;
    if (sx2)
    {
        // A peer asking for version 7 is answered with 4, one asking for 2 with 2.
        version = std::min(askedVersion, SOURCEEXCHANGE2_VERSION);
        data.WriteUInt8(version);
        if (options != 0)
            WriteDebugLog("Client requested unknown options for SourceExchange2: %u (%s)", options,
                          requester.DbgGetClientInfo());
    }
    else
    {
        version = requester.GetSourceExchange1Version();
        if (requester.SupportsSourceExchange2())
            WriteDebugLog("Client which announced to support SX2 sent SX1 packet instead (%s)",
                          requester.DbgGetClientInfo());
    }
    data.WriteHash16(fileHash);
    data.WriteUInt16(0);
}

bool CSourceExchangeAnswer::Add(const IUploadClient& source, uint32_t id)
{
    ++count;
    data.WriteUInt32(id);
    data.WriteUInt16(source.GetUserPort());
    data.WriteUInt32(source.GetServerIP());
    data.WriteUInt16(source.GetServerPort());
    // An entry takes 12 bytes in version 1, 28 from version 2 with the user hash, and 29 from
    // version 4 with the crypt flags.
    if (version >= 2)
        data.WriteHash16(source.GetUserHash());
    if (version >= 4)
        data.WriteUInt8(uint8_t((source.SupportsCryptLayer() ? 0x01 : 0) | (source.RequestsCryptLayer() ? 0x02 : 0) |
                                (source.RequiresCryptLayer() ? 0x04 : 0)));
    // The entry is already written when false comes back: it tells the caller to stop, not that
    // this source was refused.
    return count <= MAX_SOURCES_ANSWERED;
}

std::unique_ptr<Packet> CSourceExchangeAnswer::Finish(bool logAnswer, const QString& fileName)
{
    if (count == 0)
        return nullptr;
    // The count sits behind the 16-byte hash, and one byte further when a version byte leads the
    // header.
    data.Seek(sx2 ? 17 : 16, CFileDataIO::begin);
    data.WriteUInt16(uint16_t(count));
    auto packet = Packet::PacketFromMemFile(data, PROT_EXTENDED, sx2 ? OP_ANSWERSOURCES2 : OP_ANSWERSOURCES);
    if (packet->GetSize() > PACK_SOURCES_ABOVE)
        packet->Pack();
    if (logAnswer)
        WriteDebugLog("SXSend: Client source response SX2=%s, Version=%u; Count=%u, %s, File=\"%s\"",
                      sx2 ? "Yes" : "No", version, count, requester.DbgGetClientInfo(), fileName);
    return packet;
}
