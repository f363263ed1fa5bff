#include "files/queue/DeadSource.h"

#include "core/net/AddressText.h"

#include <algorithm>
#include <cstring>

CDeadSource::CDeadSource(const uint8_t* hash)
{
    std::memcpy(userHash.data(), hash, userHash.size());
}

bool CDeadSource::Matches(const CDeadSource& probe) const
{
    if (clientID != 0 && clientID == probe.clientID &&
        ((port != 0 && port == probe.port) || (kadPort != 0 && kadPort == probe.kadPort)) &&
        (serverIP == probe.serverIP || !IsLowID(clientID)))
        return true;
    if (!IsLowID(clientID) || std::all_of(userHash.begin(), userHash.end(), [](uint8_t b) { return b == 0; }))
        return false;
    return userHash == probe.userHash;
}

size_t CDeadSource::HashValue() const
{
    if (clientID != 0)
        return !IsLowID(clientID) ? clientID : (clientID ^ serverIP);
    size_t value = 1;
    for (size_t i = 0; i < userHash.size(); ++i)
        value += (size_t(userHash[i]) + 1) * (i * i + 1);
    return value;
}
