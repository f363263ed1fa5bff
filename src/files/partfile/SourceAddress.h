#pragma once

#include <cstdint>

// Whether a high-ID source address may be taken before anything is asked of it: routable, not IP-filtered (a
// filtered one is logged with the format, given the address and the filter's range, when filtered IPs are
// logged) and not banned.
bool IsAcceptableSourceAddress(uint32_t ed2kID, const char* filteredFormat);
