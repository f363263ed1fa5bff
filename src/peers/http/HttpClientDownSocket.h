#pragma once

#include "peers/http/HttpClientReqSocket.h"

// The HTTP connection of a URL download source: answers and body bytes go to the client that owns it.
class CHttpClientDownSocket final : public CHttpClientReqSocket
{
public:
    explicit CHttpClientDownSocket(CListenSocket& owner);
    ~CHttpClientDownSocket() override;

    bool ProcessHttpResponse() override;
    bool ProcessHttpResponseBody(const uint8_t* data, uint32_t length) override;
    bool ProcessHttpRequest() override;
};
