#pragma once

#include <QString>

#include <cstdint>

class CFileDataIO;

// The fixed part of one server.met entry; its tags follow it in the file.
struct ServerMet_Struct
{
    uint32_t ip = 0; // first byte lowest; 0 for a server known by host name
    uint16_t port = 0;
    uint32_t tagCount = 0;
};

// Capability bits a server announces in its UDP status answer.
enum : uint32_t
{
    SRV_UDPFLG_EXT_GETSOURCES = 0x001,
    SRV_UDPFLG_EXT_GETFILES = 0x002,
    SRV_UDPFLG_NEWTAGS = 0x008,
    SRV_UDPFLG_UNICODE = 0x010,
    SRV_UDPFLG_EXT_GETSOURCES2 = 0x020,
    SRV_UDPFLG_LARGEFILES = 0x100,
    SRV_UDPFLG_UDPOBFUSCATION = 0x200,
    SRV_UDPFLG_TCPOBFUSCATION = 0x400,
};

// Capability bits a server announces at login.
enum : uint32_t
{
    SRV_TCPFLG_COMPRESSION = 0x001,
    SRV_TCPFLG_NEWTAGS = 0x008,
    SRV_TCPFLG_UNICODE = 0x010,
    SRV_TCPFLG_RELATEDSEARCH = 0x040,
    SRV_TCPFLG_TYPETAGINTEGER = 0x080,
    SRV_TCPFLG_LARGEFILES = 0x100,
    SRV_TCPFLG_TCPOBFUSCATION = 0x400,
};

// Priorities of a server.
enum : uint32_t
{
    SRV_PR_NORMAL = 0,
    SRV_PR_HIGH = 1,
    SRV_PR_LOW = 2,
};

// Tag ids of a server.met entry.
enum : uint8_t
{
    ST_SERVERNAME = 0x01,
    ST_DESCRIPTION = 0x0B,
    ST_PING = 0x0C,
    ST_FAIL = 0x0D,
    ST_PREFERENCE = 0x0E,
    ST_PORT = 0x0F,
    ST_IP = 0x10,
    ST_DYNIP = 0x85,
    ST_MAXUSERS = 0x87,
    ST_SOFTFILES = 0x88,
    ST_HARDFILES = 0x89,
    ST_LASTPING = 0x90,
    ST_VERSION = 0x91,
    ST_UDPFLAGS = 0x92,
    ST_AUXPORTSLIST = 0x93,
    ST_LOWIDUSERS = 0x94,
    ST_UDPKEY = 0x95,
    ST_UDPKEYIP = 0x96,
    ST_TCPPORTOBFUSCATION = 0x97,
    ST_UDPPORTOBFUSCATION = 0x98,
};

// One eD2k index server as the client knows it: address and ports, name and description, the counts and flags it
// last reported, priority and failures, the state of its UDP status ping and the UDP key it gave. A plain value:
// the catalog owns the records of its list, a server socket or a pending name lookup its own copy.
class CServer final
{
public:
    // UDP datagrams go to the TCP port + 4; obfuscated ones, while the server gave no port of its own, to + 12.
    static constexpr uint16_t UDP_PORT_OFFSET = 4;
    static constexpr uint16_t OBFUSCATED_UDP_PORT_OFFSET = 12;

    // An address text that is a dotted IPv4 address (or "255.255.255.255") is the address; anything else is a host
    // name, resolved later.
    CServer(uint16_t serverPort, const QString& address);
    explicit CServer(const ServerMet_Struct& entry);
    CServer(const CServer&) = default;
    CServer& operator=(const CServer&) = default;

    // Reads one tag of a server.met entry and applies what it knows; other tags are skipped. A short file throws.
    void AddTagFromFile(CFileDataIO& file);

    // The host name of a server known by name, else the dotted address.
    QString GetAddress() const { return dynIP.isEmpty() ? ipText : dynIP; }
    const QString& GetFullIP() const { return ipText; }
    uint32_t GetIP() const { return ip; }
    void SetIP(uint32_t newIP);
    uint16_t GetPort() const { return port; }
    bool HasDynIP() const { return !dynIP.isEmpty(); }
    const QString& GetDynIP() const { return dynIP; }
    void SetDynIP(const QString& name) { dynIP = name; }

    const QString& GetListName() const { return listName; }
    void SetListName(const QString& name) { listName = name; }
    const QString& GetDescription() const { return description; }
    void SetDescription(const QString& text) { description = text; }
    const QString& GetVersion() const { return version; }
    void SetVersion(const QString& text) { version = text; }
    // The text of a version a server gives as a number or as two: "major.minor", the minor with two digits.
    static QString VersionText(uint32_t major, uint32_t minor);

    uint32_t GetFiles() const { return files; }
    void SetFileCount(uint32_t count) { files = count; }
    uint32_t GetUsers() const { return users; }
    void SetUserCount(uint32_t count) { users = count; }
    uint32_t GetMaxUsers() const { return maxUsers; }
    void SetMaxUsers(uint32_t count) { maxUsers = count; }
    uint32_t GetSoftFiles() const { return softFiles; }
    void SetSoftFiles(uint32_t count) { softFiles = count; }
    uint32_t GetHardFiles() const { return hardFiles; }
    void SetHardFiles(uint32_t count) { hardFiles = count; }
    uint32_t GetLowIDUsers() const { return lowIDUsers; }
    void SetLowIDUsers(uint32_t count) { lowIDUsers = count; }

    uint32_t GetPreference() const { return preference; }
    void SetPreference(uint32_t value) { preference = value; }
    uint32_t GetPing() const { return ping; }
    void SetPing(uint32_t milliseconds) { ping = milliseconds; }
    uint32_t GetFailedCount() const { return failedCount; }
    void SetFailedCount(uint32_t count) { failedCount = count; }
    void AddFailedCount() { ++failedCount; }
    bool IsStaticMember() const { return staticMember; }
    void SetIsStaticMember(bool on) { staticMember = on; }

    uint32_t GetChallenge() const { return challenge; }
    void SetChallenge(uint32_t value) { challenge = value; }
    uint32_t GetDescReqChallenge() const { return descChallenge; }
    void SetDescReqChallenge(uint32_t value) { descChallenge = value; }
    uint32_t GetLastPinged() const { return pingSentTick; }
    void SetLastPinged(uint32_t tick) { pingSentTick = tick; }
    uint32_t GetLastPingedTime() const { return lastPingTime; }
    void SetLastPingedTime(uint32_t seconds) { lastPingTime = seconds; }
    uint32_t GetRealLastPingedTime() const { return realLastPingTime; }
    void SetRealLastPingedTime(uint32_t seconds) { realLastPingTime = seconds; }
    uint32_t GetLastDescPingedCount() const { return descRequestCounter; }
    void SetLastDescPingedCount(uint32_t count) { descRequestCounter = count; }
    bool GetCryptPingReplyPending() const { return cryptPingPending; }
    void SetCryptPingReplyPending(bool pending) { cryptPingPending = pending; }

    uint32_t GetTCPFlags() const { return tcpFlags; }
    void SetTCPFlags(uint32_t flags) { tcpFlags = flags; }
    uint32_t GetUDPFlags() const { return udpFlags; }
    void SetUDPFlags(uint32_t flags) { udpFlags = flags; }

    // The key only while our public address is the one it was given for, unless forced.
    uint32_t GetServerKeyUDP(bool force = false) const;
    // Takes the key for our public address as it is now.
    void SetServerKeyUDP(uint32_t key);
    uint32_t GetServerKeyUDPIP() const { return udpKeyIP; }
    uint16_t GetObfuscationPortTCP() const { return obfuscationPortTCP; }
    void SetObfuscationPortTCP(uint16_t value) { obfuscationPortTCP = value; }
    uint16_t GetObfuscationPortUDP() const { return obfuscationPortUDP; }
    void SetObfuscationPortUDP(uint16_t value) { obfuscationPortUDP = value; }
    bool SupportsObfuscatedTCP() const;

private:
    uint32_t challenge = 0;
    uint32_t descChallenge = 0;
    uint32_t pingSentTick = 0;
    uint32_t lastPingTime = 0;
    uint32_t descRequestCounter = 0;
    uint32_t files = 0;
    uint32_t users = 0;
    uint32_t maxUsers = 0;
    uint32_t softFiles = 0;
    uint32_t hardFiles = 0;
    uint32_t preference = SRV_PR_NORMAL;
    uint32_t ping = 0;
    QString description;
    QString listName;
    QString dynIP;
    QString ipText;
    uint32_t ip = 0;
    uint16_t port = 0;
    bool staticMember = false;
    bool cryptPingPending = false;
    uint32_t failedCount = 0;
    QString version;
    uint32_t tcpFlags = 0;
    uint32_t udpFlags = 0;
    uint32_t lowIDUsers = 0;
    uint32_t udpKey = 0;
    uint32_t udpKeyIP = 0;
    uint16_t obfuscationPortTCP = 0;
    uint16_t obfuscationPortUDP = 0;
    uint32_t realLastPingTime = 0;
};
