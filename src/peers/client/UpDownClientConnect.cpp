/*
 * Brings up a peer's connection and delivers what waited for it. TryToConnect checks limits,
 * encryption, filters and bans, then either opens a socket or, for a low-id peer, asks it to call
 * us by datagram, server or Kademlia buddy. ConnectionEstablished later moves the Kademlia,
 * download and upload states on and sends the waiting packets. TryToConnect and
 * SafeConnectAndSendPacket return false when the object has deleted itself, so a caller must then
 * touch no member.
 */
#include "peers/client/UpDownClient.h"
#include "core/io/Opcodes.h"

#include "core/registry/ServiceRegistry.h"
#include "core/crypto/HashCoding.h"
#include "core/io/SafeMemFile.h"
#include "core/net/NetworkHelpers.h"
#include "core/io/Packet.h"
#include "core/ipfilter/IPFilter.h"
#include "core/log/Log.h"
#include "core/net/AddressText.h"
#include "core/settings/PreferenceStore.h"
#include "core/stats/Statistics.h"
#include "core/text/Localisation.h"
#include "files/partfile/PartFile.h"
#include "kademlia/net/KadOpcodes.h"
#include "kademlia/net/KademliaUDPListener.h"
#include "kademlia/node/KadEngine.h"
#include "kademlia/node/KadNode.h"
#include "kademlia/node/KadPrefs.h"
#include "kademlia/search/Search.h"
#include "kademlia/search/SearchManager.h"
#include "kademlia/utils/ByteIO.h"
#include "peers/credits/ClientCreditsList.h"
#include "peers/list/ClientList.h"
#include "peers/upload/UploadQueue.h"
#include "peers/sockets/ClientReqSocket.h"
#include "peers/sockets/ClientUDPSocket.h"
#include "peers/sockets/ListenSocket.h"
#include "servers/connection/ServerConnect.h"

#include <QtEndian>

#include <netinet/in.h>

namespace
{
constexpr uint32_t STRING_IPFILTERED = 787;
} // namespace

// Copies the address in network byte order, the form that TryToConnect uses for its filter and ban
// checks. Without a known peer address both fields keep their values.
void CUpDownClient::TakePeerAddress()
{
    sockaddr_in peer{};
    if (socket && socket->GetPeerName(peer))
    {
        userIP = peer.sin_addr.s_addr;
        connectIP = userIP;
    }
}

void CUpDownClient::DetachSocket()
{
    CClientReqSocket* connection = socket;
    if (!connection)
        return;
    // Both directions of the link are cut before the socket is told to delete itself, so neither
    // side is left pointing at the other.
    connection->SetClient(nullptr);
    socket = nullptr;
    connection->SafeDelete();
}

bool CUpDownClient::IsSocketConnected() const
{
    // An accepted connection never passes through the connecting states: what counts is that bytes move.
    return socket && socket->GetSocketState() == COVSocket::SS_Connected;
}

bool CUpDownClient::HasObfuscatedConnection() const
{
    return IsSocketConnected() && socket->IsObfuscating();
}

// Returns false and drops the packet if there is no socket, or if a connected one is demanded and
// it is not. With mustBeConnected false, a packet may be handed to a socket that is still
// connecting.
bool CUpDownClient::SendPacket(std::unique_ptr<Packet> packet, bool mustBeConnected)
{
    if (!socket || (mustBeConnected && !IsSocketConnected()))
    {
        WriteDebugLogError("Outgoing packet (0x%X) discarded because expected socket or connection does not exists %s",
                           unsigned(packet->GetOpcode()), DbgGetClientInfo());
        return false;
    }
    // Ownership passes to the socket here, so the packet must not be used afterwards.
    socket->SendPacket(packet.release(), true, true);
    return true;
}

// Sends without any check, so the caller must make sure that a socket exists.
void CUpDownClient::SendOnSocket(std::unique_ptr<Packet> packet, bool sendNow)
{
    socket->SendPacket(packet.release(), true, true, 0, sendNow);
}

// Sends at once if the handshake is done; otherwise the packet joins waitingPackets, which
// ConnectionEstablished empties in order.
bool CUpDownClient::SafeConnectAndSendPacket(std::unique_ptr<Packet> packet)
{
    if (IsSocketConnected() && !helloAnswerPending)
        return SendPacket(std::move(packet), true);
    waitingPackets.push_back(std::move(packet));
    return TryToConnect(true);
}

// Without credits the answer is no. A peer for which identification is not available passes just
// like an identified one.
bool CUpDownClient::HasPassedSecureIdent() const
{
    if (!credits)
        return false;
    const EIdentState state = credits->GetIdentStateForIP(connectIP);
    return state == IDENT_IDENTIFIED || state == IDENT_NOT_AVAILABLE;
}

// Ends a failed attempt. If Disconnected reports that the client is no longer needed, the object
// deletes itself and the result is false; callers return that result directly and touch nothing
// more.
bool CUpDownClient::EndConnectAttempt(const QString& reason)
{
    if (Disconnected(reason))
    {
        delete this;
        return false;
    }
    return true;
}

// True means that the object still exists, not that a connection stands: it is also returned while
// an attempt is running or after a socket could not be created.
bool CUpDownClient::TryToConnect(bool ignoreMaxCon, bool noCallbacks)
{
    // Moved on before any early return, so that ConnectionEstablished, which may run within this
    // call, finds the connecting state it looks for.
    if (kadState == KS_FWCHECKQUEUED)
        kadState = KS_FWCHECKCONNECTING;
    else if (kadState == KS_QUEUEDFWCHECKUDP)
        kadState = KS_FWCHECKCONNECTINGUDP;

    if (connectingState != CONN_NONE)
    {
        WriteDebugLog("TryToConnect: Already Connecting (%s)", DbgGetClientInfo());
        return true;
    }

    if (socket)
    {
        // On a standing connection with a finished handshake, ConnectionEstablished runs again to
        // send whatever has been queued or requested since.
        if (socket->IsConnected())
        {
            if (helloAnswerPending)
                WriteDebugLogWarning("TryToConnect found connected socket, but without Handshake finished - %s",
                                     DbgGetClientInfo());
            else
                ConnectionEstablished();
            return true;
        }
        DetachSocket();
    }
    // Any value but CONN_NONE makes a nested call return early, so the checks below cannot start a
    // second attempt.
    connectingState = CONN_CHECKING;

    if (!ignoreMaxCon && theApp.listensocket && theApp.listensocket->AtConnectionLimit(false))
    {
        WriteDebugLogWarning("TryToConnect: Too many connections sanitize check (%s)", DbgGetClientInfo());
        return EndConnectAttempt(QStringLiteral("Too many connections"));
    }

    const bool weSupport = thePrefs.GetBool(EPref::CryptLayerSupported);
    // Fails if either side insists on encryption that the other does not support.
    if ((RequiresCryptLayer() && !weSupport) ||
        (CPreferenceStore::IsClientCryptLayerRequired() && !SupportsCryptLayer()))
        return EndConnectAttempt(QStringLiteral("CryptLayer-Settings (Obfuscation) incompatible"));

    // Uses the address seen on a socket first, then the one to connect to. For a peer without a
    // low id the id is itself the address in host order, so it is turned into network order to
    // match the other two. If it is still 0, the filter and ban checks are skipped.
    uint32_t checkIP = userIP != 0 ? userIP : connectIP;
    if (checkIP == 0 && !HasLowID())
        checkIP = qToBigEndian(userIDHybrid);
    if (checkIP != 0)
    {
        if (theApp.ipfilter && theApp.ipfilter->IsFiltered(checkIP))
        {
            theStats.AddFilteredConnection();
            if (thePrefs.GetLogFilteredIPs())
                WriteDebugLog(FormatPrintf(LoadResourceString(STRING_IPFILTERED), IPToString(checkIP),
                                           theApp.ipfilter->GetLastHitDescription()));
            return EndConnectAttempt(QStringLiteral("IPFilter"));
        }
        if (theApp.clientlist && theApp.clientlist->IsBannedIP(checkIP))
        {
            if (thePrefs.GetLogBannedClients())
                WriteDebugLog("Refused to connect to banned client %s", DbgGetClientInfo());
            return EndConnectAttempt(QStringLiteral("Banned IP"));
        }
    }

    if (HasLowID())
    {
        if (!theApp.CanDoCallback(serverIP, serverPort))
            return EndConnectAttempt(QStringLiteral("LowID->LowID"));
        if (noCallbacks)
        {
            WriteDebugLogError("TryToConnect: Would like to do callback on a no-callback client, %s",
                               DbgGetClientInfo());
            return EndConnectAttempt(QStringLiteral("LowID: No Callback Option allowed"));
        }
        // The three ways a low-id peer can be asked to call us: a datagram of ours, its Kademlia buddy, its server.
        const bool viaBuddy = hasBuddyID && theApp.kademlia->GetEngine().IsConnected();
        // Checked before the client is listed as connecting, so a low-id peer that nobody can
        // reach ends here and not in a time-out.
        const bool viaServer = theApp.serverconnect && theApp.serverconnect->IsCurrentServer(serverIP, serverPort);
        if (!CanCallBackDirectly() && !viaBuddy && !viaServer)
            return EndConnectAttempt(QStringLiteral("LowID: No Callback Option available"));
    }

    // Joins the list only after all checks have passed; ConnectionEstablished takes the client off
    // again.
    if (theApp.clientlist)
        theApp.clientlist->AddConnectingClient(this);

    if (!HasLowID())
    {
        connectingState = CONN_DIRECT_TCP;
        if (!theApp.listensocket)
            return true;
        // The listen socket owns every peer socket; the link makes it ours.
        CClientReqSocket* connection = CreateConnectionSocket(*theApp.listensocket);
        connection->SetClient(this);
        if (!connection->Create())
        {
            DetachSocket();
            WriteDebugLogError("TryToConnect: Failed to create socket for outgoing connection, %s", DbgGetClientInfo());
            return true; // the connecting clients' time-out ends the attempt
        }
        Connect();
        return true;
    }

    // The ways are tried in the order datagram, server, buddy, and the first available one is
    // used.
    if (CanCallBackDirectly())
    {
        connectingState = CONN_DIRECT_CALLBACK;
        WriteDebugLog("Direct Callback on port %u to client %s (%s)", unsigned(kadPort), DbgGetClientInfo(),
                      HashToHexString(userHash.data()));
        // The datagram holds our port in 2 bytes, our user hash in 16 and our connect options in
        // 1, 19 in all: what the peer needs to call us.
        CSafeMemFile data(16 + 3);
        data.WriteUInt16(uint16_t(thePrefs.GetInt(EPref::Port)));
        data.WriteHash16(CPreferenceStore::GetUserHash().data());
        OwnConnectState own;
        own.cryptLayerSupported = thePrefs.GetBool(EPref::CryptLayerSupported);
        own.cryptLayerRequested = CPreferenceStore::IsClientCryptLayerRequested();
        own.cryptLayerRequired = CPreferenceStore::IsClientCryptLayerRequired();
        data.WriteUInt8(GetOwnConnectOptions(own, false));
        auto packet = Packet::PacketFromMemFile(data, PROT_EXTENDED, OP_DIRECTCALLBACKREQ);
        theStats.AddUpOverheadOther(packet->GetSize());
        const bool obfuscate = ShouldReceiveCryptUDPPackets();
        theApp.clientudp->SendPacket(std::move(packet), connectIP, kadPort, obfuscate,
                                     obfuscate ? userHash.data() : nullptr, false, 0);
        return true;
    }
    // A download now waits for the peer's call. ConnectionEstablished treats this state like
    // DS_CONNECTING and sends the file request when the call arrives.
    if (downloadState == DS_CONNECTING)
        SetDownloadState(DS_WAITCALLBACK);
    if (uploadState == US_CONNECTING)
        WriteDebugLogError("LowID and US_CONNECTING (%s)", DbgGetClientInfo());
    if (theApp.serverconnect && theApp.serverconnect->IsCurrentServer(serverIP, serverPort))
    {
        connectingState = CONN_SERVER_CALLBACK;
        CSafeMemFile data(4);
        data.WriteUInt32(userIDHybrid);
        auto packet = Packet::PacketFromMemFile(data, PROT_EDONKEY, OP_CALLBACKREQUEST);
        theStats.AddUpOverheadServer(packet->GetSize());
        theApp.serverconnect->SendPacket(packet.release(), true);
        return true;
    }
    if (hasBuddyID && theApp.kademlia->GetEngine().IsConnected())
    {
        connectingState = CONN_BUDDY_CALLBACK;
        RequestBuddyCallback();
        return true;
    }
    WriteDebugLogError("TryToConnect: Bug: No Callback available despite prechecks");
    return true;
}

// Asks the peer's buddy to pass our call request on. It needs a requested file, whose hash goes
// into the request; without one nothing is sent.
void CUpDownClient::RequestBuddyCallback()
{
    Kademlia::CKadEngine& kad = theApp.kademlia->GetEngine();
    if (!reqFile)
        return;
    const Kademlia::CKadUInt128 fileID(reqFile->GetFileHash().data());
    const Kademlia::CKadUInt128 buddy(buddyID.data());
    if (buddyIP != 0 && buddyPort != 0)
    {
        // 34 bytes in fixed order: the buddy's id, the file's id, then our TCP port.
        uint8_t payload[16 + 16 + 2];
        Kademlia::CByteIO out(payload, sizeof payload);
        out.WriteUInt128(buddy);
        out.WriteUInt128(fileID);
        out.WriteUInt16(uint16_t(thePrefs.GetInt(EPref::Port)));
        // Plain: the buddy may never have heard of us, so there is no key to obfuscate with.
        if (Kademlia::CKademliaUDPListener* listener = kad.GetUDPListener())
            listener->SendPayload(payload, sizeof payload, Kademlia::KADEMLIA_CALLBACK_REQ, buddyIP, buddyPort,
                                  Kademlia::KadUDPKeyPair{}, nullptr);
        SetDownloadState(DS_WAITCALLBACKKAD);
        return;
    }
    // Without the buddy's address, a lookup for the buddy finds it and sends the request from there.
    Kademlia::CSearchManager& searches = kad.GetSearchManager();
    // No lookup is started while the source count is above 0 or one for this buddy is already
    // running. The download state then stays as it was.
    if (kad.GetPrefs()->GetTotalSource() > 0 || searches.IsSearching(buddy))
    {
        WriteDebugLogWarning("TryToConnect: Buddy without knonw IP, Lookup crrently impossible");
        return;
    }
    if (Kademlia::CSearch* search = searches.PrepareLookup(Kademlia::CSearch::FINDSOURCE, true, buddy))
    {
        search->AddFileID(fileID);
        SetDownloadState(DS_WAITCALLBACKKAD);
    }
}

// Needs the peer's support, a UDP port of our own in use, and an address to send to.
bool CUpDownClient::CanCallBackDirectly() const
{
    return SupportsDirectUDPCallback() && theApp.clientudp && theApp.clientudp->GetConnectedPort() != 0 &&
           connectIP != 0;
}

CClientReqSocket* CUpDownClient::CreateConnectionSocket(CListenSocket& owner)
{
    return new CClientReqSocket(owner);
}

// Expects a created socket that is already linked to this client.
void CUpDownClient::Connect()
{
    const bool obfuscate = HasValidHash() && SupportsCryptLayer() && thePrefs.GetBool(EPref::CryptLayerSupported) &&
                           (RequestsCryptLayer() || CPreferenceStore::IsClientCryptLayerRequested());
    // Set before connecting, so that the first bytes already go out in the chosen form.
    socket->SetObfuscation(obfuscate, obfuscate ? userHash.data() : nullptr, false);
    socket->SetConnectionState(SS_Half);
    socket->Connect(IPToString8(connectIP), userPort);
    // The packet socket keeps it until the connection stands.
    SendHelloPacket();
}

// Resumes everything that waited for this peer. It may run more than once on one connection, so
// each step tests its own state first.
void CUpDownClient::ConnectionEstablished()
{
    // Must come before the reset below, which erases how the connection came about.
    if (connectingState == CONN_DIRECT_CALLBACK)
        WriteDebugLog("Direct Callback succeeded, connection established - %s", DbgGetClientInfo());
    connectingState = CONN_NONE;
    if (theApp.clientlist)
        theApp.clientlist->RemoveConnectingClient(this);

    // A peer that answers address requests tells us the address it sees, while no server or Kademlia has.
    if (theApp.GetPublicIP() == 0 && theApp.IsConnected() && GetFlag(FLAG_PEERCACHE))
        SendPublicIPRequest();

    switch (kadState)
    {
    case KS_FWCHECKCONNECTING:
        kadState = KS_FWCHECKCONNECTED;
        break;
    case KS_BUDDYINCOMING:
    case KS_BUDDYCONNECTING:
        kadState = KS_BUDDYCONNECTED;
        break;
    case KS_FWCHECKCONNECTINGUDP:
        kadState = KS_FWCHECKUDP;
        SendFirewallCheckUDPRequest();
        break;
    default:
        break;
    }

    if (chatState == 1 || chatState == 2)
        ReportChatConnection(true);

    switch (downloadState)
    {
    case DS_CONNECTING:
    case DS_WAITCALLBACK:
    case DS_WAITCALLBACKKAD:
        // Cleared because the file request sent here also covers a pending reask; otherwise the
        // block below would send a second one.
        reaskPending = false;
        SetDownloadState(DS_CONNECTED);
        SendFileRequest();
        break;
    default:
        break;
    }
    if (reaskPending)
    {
        reaskPending = false;
        // In any other state a pending reask is sent now, except when nothing is wanted from the
        // peer or data is already flowing.
        if (downloadState != DS_NONE && downloadState != DS_DOWNLOADING)
        {
            SetDownloadState(DS_CONNECTED);
            SendFileRequest();
        }
    }

    // The upload queue is asked again, since the peer may have lost its slot while the connection
    // was being made.
    if (uploadState == US_CONNECTING && theApp.uploadqueue && theApp.uploadqueue->IsUploading(this))
    {
        ChangeUploadState(US_TRANSFERRING);
        auto accept = std::make_unique<Packet>(OP_ACCEPTUPLOADREQ, 0, PROT_EDONKEY);
        theStats.AddUpOverheadFileRequest(accept->GetSize());
        SendPacket(std::move(accept));
    }

    if (sharedFilesRequested == 1)
        SendSharedFilesRequest();

    // Packets leave in the order they were queued. Each is taken off the queue before it is sent,
    // and the socket is tested every round, so if it goes away the rest stay queued.
    while (!waitingPackets.empty() && socket)
    {
        std::unique_ptr<Packet> packet = std::move(waitingPackets.front());
        waitingPackets.pop_front();
        SendPacket(std::move(packet));
    }
}
