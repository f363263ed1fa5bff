#pragma once

#include <QByteArray>

#include <vector>

struct WebRequest;

// Whether the request's "Host" names this interface: an address, "localhost" or one of the allowed names (lower
// case). Any other name may belong to a page whose domain was made to resolve to this machine, so that its script
// reads the interface as its own site. A request without the field (no browser sends one) passes.
bool IsRequestForThisInterface(const WebRequest& request, const std::vector<QByteArray>& allowedHostNames);

// Whether the request comes from a page of the interface itself, or was typed or bookmarked: the site it names as
// its origin is the host it asks, and the browser's fetch verdict is "same-origin" or "none". Another site's page
// must not log in, fail a login or give commands through the browser of a user who is logged in.
bool IsRequestFromThisInterface(const WebRequest& request);
