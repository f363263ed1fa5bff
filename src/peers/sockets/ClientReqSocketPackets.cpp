#include "peers/sockets/ClientReqSocket.h"

#include "core/app/OvrixApp.h"
#include "core/io/FileException.h"
#include "core/io/OpcodeNames.h"
#include "core/io/Packet.h"
#include "core/log/Log.h"
#include "core/settings/PreferenceStore.h"
#include "core/stats/Statistics.h"
#include "core/text/Localisation.h"
#include "peers/client/UpDownClient.h"
#include "peers/list/ClientList.h"

namespace
{
constexpr uint32_t STRING_NO_HELLO = 475;
constexpr uint32_t STRING_CORRUPT_PACKET = 476;
} // namespace

bool CClientReqSocket::ProcessPacket(const uint8_t* data, uint32_t size, uint8_t opcode)
{
    try
    {
        try
        {
            if (!client && opcode != OP_HELLO)
            {
                theStats.AddDownOverheadOther(size);
                throw LoadResourceString(STRING_NO_HELLO);
            }
            switch (opcode)
            {
            case OP_HELLO:
                ProcessHello(data, size);
                break;
            case OP_HELLOANSWER:
                theStats.AddDownOverheadOther(size);
                client->ProcessHelloAnswer(data, size);
                if (client->GetInfoPacketsReceived() == 3)
                    client->InfoPacketsReceived();
                client->ConnectionEstablished();
                break;
            default:
                // The rest of the client protocol comes with the transfers.
                break;
            }
        }
        catch (const CFileException&)
        {
            throw LoadResourceString(STRING_CORRUPT_PACKET);
        }
    }
    catch (const QString& text)
    {
        if (thePrefs.GetBool(EPref::Verbose) && !text.isEmpty())
            WriteDebugLogWarning("Error: %s - while processing eDonkey packet: opcode=%s  size=%u; %s", text,
                                 GetEd2kOpcodeName(opcode), size, DbgGetClientInfo());
        if (client)
            client->SetDownloadState(DS_ERROR);
        Disconnect(QStringLiteral("Error when processing packet.") + text);
        return false;
    }
    return true;
}

void CClientReqSocket::ProcessHello(const uint8_t* data, uint32_t size)
{
    theStats.AddDownOverheadOther(size);
    const bool isNew = client == nullptr;
    if (isNew)
        new CUpDownClient(this); // links itself to this socket
    bool extendedTag = false;
    try
    {
        extendedTag = client->ProcessHelloPacket(data, size);
    }
    catch (...)
    {
        if (isNew)
        {
            CUpDownClient* unwanted = client;
            SetClient(nullptr);
            delete unwanted;
        }
        throw;
    }

    CUpDownClient* known = client;
    if (theApp.clientlist && theApp.clientlist->MergeWithKnownClient(known, this))
        extendedTag = client->ProcessHelloPacket(data, size);
    else if (theApp.clientlist)
        theApp.clientlist->AddClient(client, true);

    if (client->GetHashType() == SO_OVRIX && !extendedTag)
        client->SendExtendedInfoPacket(false);
    client->SendHelloAnswer();
    client->ConnectionEstablished();
    if (client && client->GetInfoPacketsReceived() == 3)
        client->InfoPacketsReceived();
}
