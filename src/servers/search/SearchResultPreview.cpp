/*
 * Asks the peer named by a search result for preview frames. The address is checked step by step,
 * from its form over the IP filter to the rules for download sources, and a client object is made
 * only after the last check. The request goes out once that client is merged with a known one or
 * added to the client list.
 */
#include "servers/search/SearchResultPreview.h"

#include "core/log/Log.h"
#include "core/net/AddressText.h"
#include "core/registry/ServiceRegistry.h"
#include "files/partfile/PartFile.h"
#include "files/partfile/SourceAddress.h"
#include "peers/client/UpDownClient.h"
#include "peers/list/ClientList.h"
#include "servers/search/SearchFile.h"

bool RequestSearchResultPreview(const CSearchFile& result)
{
    const uint32_t userID = result.GetClientID();
    const uint16_t port = result.GetClientPort();
    if (!theApp.clientlist || !IsValidSearchResultClient(userID, port))
        return false;
    // A low ID is not an IP address, so the address filter is not asked about it.
    if (!IsLowID(userID) &&
        !IsAcceptableSourceAddress(userID, "Ignored preview of a search result (IP=%s) - IP filter (%s)"))
        return false;
    if (!CPartFile::CanAddSource(userID, port, result.GetClientServerIP(), result.GetClientServerPort(), nullptr, true))
        return false;
    auto* client =
        new CUpDownClient(nullptr, port, userID, result.GetClientServerIP(), result.GetClientServerPort(), true);
    // A peer the list knows already is asked as that one.
    if (!theApp.clientlist->MergeWithKnownClient(client, nullptr))
        theApp.clientlist->AddClient(client);
    client->RequestPreview(result);
    WriteLogFlags(LogFlagStatusBar, QStringLiteral("Preview Requested - Please wait"));
    return true;
}
