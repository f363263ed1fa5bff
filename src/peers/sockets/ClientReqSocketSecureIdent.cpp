/*
 * Hands the three identification opcodes to the client object after booking the raw packet size as
 * overhead, and returns false for any other opcode so that the caller can tell it was not handled
 * here.
 */
#include "peers/sockets/ClientReqSocket.h"

#include "core/io/Opcodes.h"
#include "core/stats/Statistics.h"
#include "peers/client/UpDownClient.h"

bool CClientReqSocket::ProcessSecureIdentPacket(const uint8_t* data, uint32_t size, uint8_t opcode, uint32_t rawSize)
{
    switch (opcode)
    {
    case OP_SECIDENTSTATE:
        theStats.AddDownOverheadOther(rawSize);
        client->ProcessSecIdentStatePacket(data, size);
        // Whatever the packet held, the peer waits for what it asked for last.
        if (client->GetSecureIdentState() == IS_SIGNATURENEEDED)
            client->SendSignaturePacket();
        else if (client->GetSecureIdentState() == IS_KEYANDSIGNEEDED)
        {
            // The key goes ahead of the signature, because a signature can be checked only with
            // the key at hand.
            client->SendPublicKeyPacket();
            client->SendSignaturePacket();
        }
        return true;
    case OP_PUBLICKEY:
        theStats.AddDownOverheadOther(rawSize);
        client->ProcessPublicKeyPacket(data, size);
        return true;
    case OP_SIGNATURE:
        theStats.AddDownOverheadOther(rawSize);
        client->ProcessSignaturePacket(data, size);
        return true;
    default:
        return false;
    }
}
