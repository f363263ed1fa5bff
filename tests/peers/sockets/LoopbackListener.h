#pragma once

#include "TestServices.h"
#include "core/settings/PreferenceStore.h"
#include "peers/list/ClientList.h"
#include "peers/sockets/ListenSocket.h"
#include "peers/upload/UploadBandwidthThrottler.h"

#include <cstdint>
#include <memory>

// Our own program's side of peer connections, in this process: a client port of its own on 127.0.0.1 and a listen
// socket that listens there, with the upload throttler (which sends every answer) and the client list as the
// program has them, or without them for a test of the bare listen socket. The listen socket is the application's
// when the code under test looks for it there. Stop, or the destructor, takes down what Start set up, the clients
// first.
class CLoopbackListener final
{
public:
    enum EParts : unsigned
    {
        BareSocket = 0,
        Throttler = 1,
        ClientList = 2,
        InApplication = 4,
        Program = Throttler | ClientList,
    };

    CLoopbackListener() = default;
    ~CLoopbackListener() { Stop(); }
    CLoopbackListener(const CLoopbackListener&) = delete;
    CLoopbackListener& operator=(const CLoopbackListener&) = delete;

    // Sets the port and the bind address in the settings (the rest stays as the test has it) and listens.
    bool Start(unsigned parts = Program)
    {
        thePrefs.SetValue(EPref::Port, CPreferenceStore::GetRandomTCPPort());
        thePrefs.SetValue(EPref::BindAddr, QStringLiteral("127.0.0.1"));
        if (parts & Throttler)
        {
            services.Make(&CServiceRegistry::uploadBandwidthThrottler);
            ownsThrottler = true;
        }
        if (parts & ClientList)
        {
            services.Make(&CServiceRegistry::clientlist);
            ownsClientList = true;
        }
        if (parts & InApplication)
        {
            services.Make(&CServiceRegistry::listensocket);
            inApplication = true;
        }
        else
            own = std::make_unique<CListenSocket>();
        return Socket().StartListening();
    }

    void Stop()
    {
        if (ownsClientList)
            services.Remove(&CServiceRegistry::clientlist);
        ownsClientList = false;
        own.reset();
        if (inApplication)
            services.Remove(&CServiceRegistry::listensocket);
        inApplication = false;
        if (ownsThrottler)
            services.Remove(&CServiceRegistry::uploadBandwidthThrottler);
        ownsThrottler = false;
    }

    CListenSocket& Socket() const { return inApplication ? *theApp.listensocket : *own; }
    CListenSocket* operator->() const { return &Socket(); }
    uint16_t Port() const { return Socket().GetConnectedPort(); }

private:
    CTestServices services;
    std::unique_ptr<CListenSocket> own;
    bool inApplication = false;
    bool ownsThrottler = false;
    bool ownsClientList = false;
};
