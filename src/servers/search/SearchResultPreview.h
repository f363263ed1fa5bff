#pragma once

class CSearchFile;

// Asks the peer that offered the result for its preview frames, through the client list. False, with nothing
// asked, when the peer's address is one no download source may have: invalid, not routable, IP-filtered, banned,
// our own, or a low ID we cannot reach.
bool RequestSearchResultPreview(const CSearchFile& result);
