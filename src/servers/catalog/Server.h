#pragma once

#include "core/net/AddressText.h"

#include <QString>

#include <arpa/inet.h>

#include <cstdint>

// One eD2k server of the catalog: its address (first byte lowest) or host name, its ports, the names and
// counts it reported and the capabilities it announced at login. The catalog subsystem fills in the rest.
class CServer final
{
public:
    // A dotted address becomes the IP; anything else is a host name, resolved when connecting.
    CServer(uint16_t serverPort, const QString& address) : port(serverPort)
    {
        in_addr parsed{};
        if (inet_pton(AF_INET, address.toLatin1().constData(), &parsed) == 1)
            ip = parsed.s_addr;
        else
            dynIP = address;
    }
    CServer(uint32_t serverIP, uint16_t serverPort) : ip(serverIP), port(serverPort) {}

    uint32_t GetIP() const { return ip; }
    void SetIP(uint32_t value) { ip = value; }
    uint16_t GetPort() const { return port; }
    // The host name of a server known by name, else the dotted IP.
    QString GetAddress() const { return dynIP.isEmpty() ? IPToString(ip) : dynIP; }
    const QString& GetDynIP() const { return dynIP; }
    void SetDynIP(const QString& name) { dynIP = name; }
    const QString& GetListName() const { return listName; }
    void SetListName(const QString& name) { listName = name; }
    const QString& GetDescription() const { return description; }
    void SetDescription(const QString& text) { description = text; }
    const QString& GetVersion() const { return version; }
    void SetVersion(const QString& text) { version = text; }
    uint32_t GetUsers() const { return users; }
    void SetUserCount(uint32_t count) { users = count; }
    uint32_t GetFiles() const { return files; }
    void SetFileCount(uint32_t count) { files = count; }
    uint32_t GetSoftFiles() const { return softFiles; }
    void SetSoftFiles(uint32_t count) { softFiles = count; }
    uint32_t GetFailedCount() const { return failedCount; }
    void SetFailedCount(uint32_t count) { failedCount = count; }
    void AddFailedCount() { ++failedCount; }
    bool IsStaticMember() const { return staticMember; }
    void SetIsStaticMember(bool value) { staticMember = value; }
    uint32_t GetPreference() const { return preference; }
    void SetPreference(uint32_t value) { preference = value; }
    uint32_t GetTCPFlags() const { return tcpFlags; }
    void SetTCPFlags(uint32_t flags) { tcpFlags = flags; }
    uint32_t GetUDPFlags() const { return udpFlags; }
    void SetUDPFlags(uint32_t flags) { udpFlags = flags; }
    uint16_t GetObfuscationPortTCP() const { return obfuscationPortTCP; }
    void SetObfuscationPortTCP(uint16_t value) { obfuscationPortTCP = value; }
    bool SupportsObfuscatedTCP() const { return obfuscationPortTCP != 0 && ((udpFlags | tcpFlags) & 0x400) != 0; }

private:
    uint32_t files = 0;
    uint32_t users = 0;
    uint32_t softFiles = 0;
    uint32_t preference = 0;
    QString description;
    QString listName;
    QString dynIP;
    uint32_t ip = 0;
    uint16_t port = 0;
    bool staticMember = false;
    uint32_t failedCount = 0;
    QString version;
    uint32_t tcpFlags = 0;
    uint32_t udpFlags = 0;
    uint16_t obfuscationPortTCP = 0;
};
