#include "peers/sockets/ClientReqSocket.h"

#include "core/app/OvrixApp.h"
#include "core/io/FileException.h"
#include "core/io/OpcodeNames.h"
#include "core/io/Packet.h"
#include "core/io/SafeMemFile.h"
#include "core/log/DebugTrace.h"
#include "core/log/Log.h"
#include "core/stats/Statistics.h"
#include "core/text/Localisation.h"
#include "files/partfile/PartFile.h"
#include "peers/client/ClientException.h"
#include "peers/client/UpDownClient.h"

#include <new>

namespace
{
constexpr uint32_t STRING_UNKNOWN_CLIENT_EXT = 153;
constexpr uint32_t STRING_CORRUPT_PACKET = 476;
constexpr uint8_t PORT_TEST_ANSWER = 0x12;
} // namespace

bool CClientReqSocket::ProcessExtPacket(const uint8_t* data, uint32_t size, uint8_t opcode, uint32_t rawSize)
{
    try
    {
        try
        {
            DispatchExtPacket(data, size, opcode, rawSize);
        }
        catch (const CFileException&)
        {
            throw LoadResourceString(STRING_CORRUPT_PACKET);
        }
        catch (const std::bad_alloc&)
        {
            throw QStringLiteral("Memory exception");
        }
    }
    catch (const CClientException& fault)
    {
        return HandlePacketFault(fault.GetText(), true, fault.IsErrorState(), opcode, size, true);
    }
    catch (const QString& text)
    {
        return HandlePacketFault(text, false, false, opcode, size, true);
    }
    return true;
}

void CClientReqSocket::DispatchExtPacket(const uint8_t* data, uint32_t size, uint8_t opcode, uint32_t rawSize)
{
    if (!client && opcode != OP_PORTTEST)
    {
        theStats.AddDownOverheadOther(rawSize);
        throw LoadResourceString(STRING_UNKNOWN_CLIENT_EXT);
    }
    switch (opcode)
    {
    case OP_PORTTEST:
    {
        theStats.AddDownOverheadOther(rawSize);
        SetPortTestConnection(true);
        auto answer = std::make_unique<Packet>(OP_PORTTEST, 1, PROT_EDONKEY);
        answer->GetPayload()[0] = PORT_TEST_ANSWER;
        theStats.AddUpOverheadOther(answer->GetSize());
        SendPacket(answer.release(), true, true);
        break;
    }
    default:
        if (ProcessSecureIdentPacket(data, size, opcode, rawSize))
            break;
        theStats.AddDownOverheadOther(rawSize);
        DebugOutput(QStringLiteral("Unknown client packet: %1")
                        .arg(FormatPacketDescription(opcode, PROT_EXTENDED, size) + u'\n'));
        break;
    }
}

void CClientReqSocket::ProcessBlockData(const uint8_t* data, uint32_t size, bool packed, bool largeOffsets)
{
    CPartFile* file = client->GetRequestFile();
    if (file && !file->IsStopped() && (file->GetStatus() == StatusReady || file->GetStatus() == StatusEmpty))
    {
        client->ProcessBlockPacket(data, size, packed, largeOffsets);
        if (!client)
            return;
        // The data may have completed or broken the download.
        if (file->IsStopped() || file->GetStatus() == StatusPaused || file->GetStatus() == StatusError)
        {
            client->CancelTransfer();
            client->SetDownloadState(file->IsStopped() ? DS_NONE : DS_ONQUEUE);
        }
        return;
    }
    client->CancelTransfer();
    client->SetDownloadState(!file || file->IsStopped() ? DS_NONE : DS_ONQUEUE, QStringLiteral("Unspecified"));
}
