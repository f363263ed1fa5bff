#include "kademlia/node/KadPrefs.h"

#include "core/fs/AtomicFile.h"
#include "core/io/FileException.h"
#include "core/log/Log.h"
#include "core/text/ErrorText.h"
#include "kademlia/node/KadClock.h"
#include "kademlia/node/KadNodeContext.h"
#include "kademlia/routing/RoutingZone.h"
#include "kademlia/utils/BufferedFileIO.h"
#include "kademlia/utils/ByteIO.h"
#include "kademlia/utils/IOException.h"
#include "kademlia/utils/KadAddress.h"

#include <cryptopp/hmac.h>
#include <cryptopp/sha.h>

#include <algorithm>
#include <cerrno>

namespace Kademlia
{
namespace
{
constexpr uint32_t PREFS_FILE_SIZE = 23;
constexpr uint32_t MIN_FILES_PER_USER = 108;
constexpr uint32_t MIN_OPEN_NODES_FOR_RATIO = 11;
} // namespace

CKadPrefs::CKadPrefs(const IKadNodeContext& nodeContext)
    : context(nodeContext), fileName(nodeContext.GetPrefsFilePath()), clientHash(nodeContext.GetClientHash())
{
    kadID.SetValueRandom();
    ReadFile();
}

CKadPrefs::~CKadPrefs()
{
    if (!fileName.isEmpty())
        WriteFile();
}

time_t CKadPrefs::Now() const
{
    return context.GetClock().GetTime();
}

// A missing or short file leaves the random id drawn before it; an id of zeros is no identity either. A file that
// is there but cannot be opened still holds the node's identity: this run keeps its new id to itself and leaves
// that file as it is.
void CKadPrefs::ReadFile()
{
    try
    {
        CBufferedFileIO file;
        if (!file.Open(fileName, "rb"))
        {
            if (errno != ENOENT)
            {
                WriteLogError("Failed to read %s - %s", fileName, GetSystemErrorText(errno));
                fileName.clear();
            }
            return;
        }
        ip = file.ReadUInt32();
        file.ReadUInt16();
        kadID = file.ReadUInt128();
        if (kadID == 0u)
            kadID.SetValueRandom();
    }
    catch (const CIOException&)
    {
    }
    catch (const CFileException&)
    {
    }
}

// The identity goes to a new file that replaces the old one only once complete: a crash while writing must not
// cost the node its id and with it the index others stored with it.
void CKadPrefs::WriteFile() const
{
    uint8_t bytes[PREFS_FILE_SIZE];
    CByteIO out(bytes, sizeof bytes);
    out.WriteUInt32(ip);
    out.WriteUInt16(0);
    out.WriteUInt128(kadID);
    out.WriteUInt8(0);
    QString error;
    if (!WriteFileAtomically(fileName, QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes), &error))
        WriteLogError("Failed to save %s - %s", fileName, error);
}

void CKadPrefs::SetIPAddress(uint32_t newIP)
{
    if (newIP == 0 || ipLast == 0)
        ip = ipLast = newIP;
    if (newIP == ipLast)
        ip = newIP;
    else
        ipLast = newIP;
}

void CKadPrefs::SetLastContact()
{
    lastContact = Now();
}

bool CKadPrefs::IsConnected() const
{
    return lastContact != 0 && Now() - lastContact < CONNECTION_TIMEOUT_S;
}

bool CKadPrefs::HasLostConnection() const
{
    return lastContact != 0 && Now() - lastContact >= CONNECTION_TIMEOUT_S;
}

bool CKadPrefs::GetFirewalled() const
{
    if (firewalled > 1)
        return false;
    if (recheckIP > 3)
        return true;
    return lastFirewallState;
}

void CKadPrefs::SetRecheckIP()
{
    recheckIP = 0;
    FirewallCheckDone();
}

void CKadPrefs::FirewallCheckDone()
{
    lastFirewallState = firewalled < 2;
    firewalled = 0;
}

bool CKadPrefs::GetFindBuddy()
{
    const bool wanted = findBuddy;
    findBuddy = false;
    return wanted;
}

void CKadPrefs::SetKademliaFiles(uint32_t storedKeywords)
{
    const uint32_t perUser = std::max({context.GetServerAverageFiles(), storedKeywords, MIN_FILES_PER_USER});
    kademliaFiles = perUser * kademliaUsers;
}

// The key is a keyed digest of the address: a node that learns the keys of a few addresses learns nothing about
// the secret or the key of any other address.
uint32_t CKadPrefs::GetUDPVerifyKey(uint32_t targetIP) const
{
    const QByteArray secret = context.GetUDPVerifySecret();
    uint8_t address[4];
    for (int i = 0; i < 4; ++i)
        address[i] = uint8_t(targetIP >> (8 * i));
    CryptoPP::HMAC<CryptoPP::SHA256> hmac(reinterpret_cast<const CryptoPP::byte*>(secret.constData()),
                                          size_t(secret.size()));
    CryptoPP::byte digest[CryptoPP::SHA256::DIGESTSIZE];
    hmac.CalculateDigest(digest, address, sizeof address);
    const uint32_t key =
        uint32_t(digest[0]) | uint32_t(digest[1]) << 8 | uint32_t(digest[2]) << 16 | uint32_t(digest[3]) << 24;
    return key != 0 ? key : 1;
}

uint16_t CKadPrefs::GetInternKadPort() const
{
    return context.GetInternKadPort();
}

void CKadPrefs::SetExternKadPort(uint16_t port, uint32_t fromIP)
{
    if (!FindExternKadPort(false) ||
        std::find(externPortIPs.begin(), externPortIPs.end(), fromIP) != externPortIPs.end())
        return;
    externPortIPs.push_back(fromIP);
    WriteDebugLog("Received possible external Kad Port %u from %s", unsigned(port), KadIPToString(fromIP));
    if (std::find(externPorts.begin(), externPorts.end(), port) != externPorts.end())
    {
        externKadPort = port;
        WriteDebugLog("Set external Kad Port to %u", unsigned(port));
        // Enough agreed; filling the voters closes the vote.
        externPortIPs.resize(std::max(externPortIPs.size(), EXTERNAL_PORT_VOTERS), 0);
        return;
    }
    externPorts.push_back(port);
    if (externPortIPs.size() == EXTERNAL_PORT_VOTERS)
    {
        WriteDebugLog("Our external port seems unreliable, not using it for firewallchecks");
        externKadPort = 0;
    }
}

bool CKadPrefs::FindExternKadPort(bool reset)
{
    if (!reset)
        return externPortIPs.size() < EXTERNAL_PORT_VOTERS;
    externPortIPs.clear();
    externPorts.clear();
    return true;
}

void CKadPrefs::StatsIncUDPFirewalledNodes(bool isFirewalled)
{
    ++(isFirewalled ? statsUDPFirewalledNodes : statsUDPOpenNodes);
}

void CKadPrefs::StatsIncTCPFirewalledNodes(bool isFirewalled)
{
    ++(isFirewalled ? statsTCPFirewalledNodes : statsTCPOpenNodes);
}

float CKadPrefs::StatsGetFirewalledRatio(bool udp) const
{
    const uint32_t closed = udp ? statsUDPFirewalledNodes : statsTCPFirewalledNodes;
    const uint32_t open = udp ? statsUDPOpenNodes : statsTCPOpenNodes;
    if (closed == 0 || open < MIN_OPEN_NODES_FOR_RATIO)
        return 0.0f;
    return float(closed) / float(closed + open);
}

float CKadPrefs::StatsGetKadV8Ratio(const CRoutingZone& routingZone)
{
    const time_t now = Now();
    if (now - statsKadV8LastChecked >= 60)
    {
        statsKadV8LastChecked = now;
        uint32_t version8 = 0;
        uint32_t older = 0;
        routingZone.GetNumContacts(version8, older, 8);
        statsKadV8Ratio = version8 == 0 ? 0.0f : float(version8) / float(version8 + older);
    }
    return statsKadV8Ratio;
}
} // namespace Kademlia
