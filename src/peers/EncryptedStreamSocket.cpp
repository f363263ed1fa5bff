#include "peers/EncryptedStreamSocket.h"

#include "core/registry/ServiceRegistry.h"
#include "core/net/AddressText.h"
#include "peers/list/ClientList.h"
#include "servers/connection/ServerConnect.h"

CEncryptedStreamSocket::CEncryptedStreamSocket() = default;

CEncryptedStreamSocket::~CEncryptedStreamSocket() = default;

int CEncryptedStreamSocket::Send(const void* buffer, int length, int /*flags*/)
{
    return obfuscator.Send(static_cast<const uint8_t*>(buffer), length);
}

int CEncryptedStreamSocket::Receive(void* buffer, int length, int flags)
{
    const int count = CAsyncSocketEx::Receive(buffer, length, flags);
    return obfuscator.Receive(static_cast<uint8_t*>(buffer), count, length);
}

void CEncryptedStreamSocket::OnSend(int error)
{
    if (error == 0)
        obfuscator.OnSend();
}

int CEncryptedStreamSocket::SendRaw(const uint8_t* data, int length)
{
    return CAsyncSocketEx::Send(data, length);
}

uint32_t CEncryptedStreamSocket::GetPeerIP() const
{
    sockaddr_in address{};
    if (!GetPeerName(address))
        return 0;
    return address.sin_addr.s_addr; // network order: the first byte of the dotted form lowest
}

QString CEncryptedStreamSocket::DbgGetIPString() const
{
    return IPToString(GetPeerIP());
}

bool CEncryptedStreamSocket::IsExpectingServerPortTest(uint32_t ip) const
{
    // Answers false while there is no server connection object.
    return theApp.serverconnect && theApp.serverconnect->IsExpectingServerPortTest(ip);
}

bool CEncryptedStreamSocket::IsKadFirewallCheckIP(uint32_t ip) const
{
    return theApp.clientlist && theApp.clientlist->IsKadFirewallCheckIP(ip);
}
