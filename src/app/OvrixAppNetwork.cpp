/*
 * Works out this program's address, ID and reachability from two sources, the server connection
 * and the Kademlia engine, and keeps the machine awake while there is network activity. The server
 * connection and the lists are tested for null, but theApp.kademlia is used directly and must
 * exist before its state is asked for. Addresses are held with the first byte of the dotted form
 * lowest, so Kademlia's go through KademliaAddress().
 */
#include "app/OvrixApp.h"

#include "core/net/AddressText.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "core/text/UrlCoding.h"
#include "files/known/AbstractFile.h"
#include "kademlia/node/KadNode.h"
#include "peers/list/ClientList.h"
#include "platform/SleepInhibitor.h"
#include "servers/catalog/ServerCatalog.h"
#include "servers/connection/ServerConnect.h"

#include <QtEndian>

namespace
{
constexpr uint32_t STRING_NEED_HIGH_ID = 681;

// Kademlia keeps its address most significant byte first in the number; everything else here keeps the
// first byte of the dotted form lowest, as it travels on the wire.
uint32_t KademliaAddress()
{
    return qbswap(theApp.kademlia->GetEngine().GetIPAddress());
}

bool KademliaKnowsOwnAddress()
{
    return theApp.kademlia->GetEngine().IsConnected() && theApp.kademlia->GetEngine().GetIPAddress() != 0;
}
} // namespace

bool CovrixApp::IsServerHighID() const
{
    return serverconnect && serverconnect->IsConnected() && !IsLowID(serverconnect->GetClientID());
}

uint32_t CovrixApp::GetPublicIP(bool ignoreKademlia) const
{
    // An address set through SetPublicIP wins over Kademlia's; 0 means that none is known.
    if (publicIP != 0)
        return publicIP;
    if (!ignoreKademlia && KademliaKnowsOwnAddress())
        return KademliaAddress();
    return 0;
}

void CovrixApp::SetPublicIP(uint32_t ip)
{
    if (ip != 0)
    {
        // GetPublicIP() falls back to Kademlia, so this branch is also taken when publicIP is
        // still 0 but Kademlia has an address.
        if (GetPublicIP() != 0)
        {
            if (KademliaKnowsOwnAddress() && KademliaAddress() != ip)
                WriteDebugLogWarning("Public IP Address reported from Kademlia (%s) differs from new found (%s)",
                                     IPToString(KademliaAddress()), IPToString(ip));
        }
        else
            WriteDebugLog("My public IP Address is: %s", IPToString(ip));
    }
    else
        WriteDebugLog("Deleted public IP");

    // Compared before the assignment overwrites the old value. Clearing to 0 is no change, but
    // setting the same address again afterwards is one.
    const bool changed = ip != 0 && ip != publicIP;
    publicIP = ip;
    // The servers' datagram keys were derived with the old address.
    if (changed && serverlist)
        serverlist->CheckForExpiredUDPKeys();
}

uint32_t CovrixApp::GetID() const
{
    // An open Kademlia comes first, even when a server has given an ID. The 1 below means
    // connected through a firewalled Kademlia alone, 0 not connected at all.
    if (theApp.kademlia->GetEngine().IsConnected() && !theApp.kademlia->GetEngine().IsFirewalled())
        return KademliaAddress();
    if (serverconnect && serverconnect->IsConnected())
        return serverconnect->GetClientID();
    if (theApp.kademlia->GetEngine().IsConnected())
        return 1;
    return 0;
}

bool CovrixApp::IsConnected() const
{
    return (serverconnect && serverconnect->IsConnected()) || theApp.kademlia->GetEngine().IsConnected();
}

bool CovrixApp::IsFirewalled() const
{
    if (IsServerHighID())
        return false;
    // One open network is enough to count as reachable; with neither connected the answer is true.
    return !(theApp.kademlia->GetEngine().IsConnected() && !theApp.kademlia->GetEngine().IsFirewalled());
}

bool CovrixApp::CanDoCallback(uint32_t clientServerIP, uint16_t clientServerPort) const
{
    const bool serverConnected = serverconnect && serverconnect->IsConnected();
    if (!theApp.kademlia->GetEngine().IsConnected())
        return IsServerHighID();
    if (!serverConnected)
        return !theApp.kademlia->GetEngine().IsFirewalled();
    if (IsServerHighID())
        return true;
    if (theApp.kademlia->GetEngine().IsFirewalled())
        return false;
    // Here the server gave a low ID but Kademlia is open, so a callback works unless the client is
    // on our own current server.
    return !serverconnect->IsCurrentServer(clientServerIP, clientServerPort);
}

bool CovrixApp::IsNetworkIdle() const
{
    // A client list that does not exist yet counts as empty.
    return (!clientlist || clientlist->GetClientCount() == 0) && !IsConnected();
}

QString CovrixApp::MakeEd2kLinkWithOwnSource(const CAbstractFile& file) const
{
    if (!IsConnected() || IsFirewalled())
    {
        WriteLogFlags(LogFlagStatusBar, LoadResourceString(STRING_NEED_HIGH_ID));
        return {};
    }
    return MakeEd2kFileLink(file.GetFileName(), file.GetFileSize(), file.GetFileHash().data(), true) +
           QStringLiteral("|sources,%1:%2|/")
               .arg(IPToString(GetID()))
               .arg(static_cast<uint16_t>(thePrefs.GetInt(EPref::Port)));
}

void CovrixApp::ResetStandByIdleTimer()
{
    // Clients in upload count once the upload queue exists; until then its rate tells the same.
    const bool busy = IsConnected() || GetUploadRate() != 0 || GetDownloadRate() != 0;
    // Created on the first call, even an idle one, and kept; later calls repeat Take() or
    // Release() without checking whether the state changed.
    if (!sleepInhibitor)
        sleepInhibitor = std::make_unique<CSleepInhibitor>();
    if (busy)
        sleepInhibitor->Take();
    else
        sleepInhibitor->Release();
}
