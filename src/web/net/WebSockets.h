#pragma once

#include <cstdint>

class CWebServer;

// The transport of the web interface: one listener thread on the web port and one thread per accepted connection,
// each serving one request. One transport per process.

// Starts the listener for the server; nothing happens when it runs already.
void StartWebSockets(CWebServer* server);
// Tells the listener and every connection thread to end and waits until each has ended by itself: every blocking
// point of those threads also watches the stop event, so none is ever ended forcibly.
void StopWebSockets();
// The port the listener is bound to, 0 while none listens (the setting may name 0 for any free port).
uint16_t GetWebSocketsPort();
// The number of connection threads alive.
int GetWebConnectionCount();

struct WebAcceptInfo
{
    CWebServer* server = nullptr;
    int socket = -1;
    uint32_t clientIp = 0; // network byte order
    uint64_t acceptTick = 0; // the clock at the accept, from which the request's time runs
};

void WebListenThread(CWebServer* server);
void WebConnectionThread(WebAcceptInfo acceptInfo);
