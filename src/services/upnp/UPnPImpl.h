#pragma once

#include <QEvent>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>

// The answer of a port-mapping attempt, posted (never sent) to the window that was named for it, so that it is
// always handled on that window's thread.
class CUPnPResultEvent final : public QEvent
{
public:
    CUPnPResultEvent(uint32_t resultMessage, int resultWParam, int resultLParam)
        : QEvent(EventType()), message(resultMessage), wParam(resultWParam), lParam(resultLParam)
    {
    }
    static QEvent::Type EventType();

    const uint32_t message;
    const int wParam; // 0 success, 1 failure, 2 time-out
    const int lParam; // 1 the result of a re-check, 0 of a new attempt
};

// One way of asking the home router to forward our ports. Every attempt is asynchronous: a request returns at once
// and the implementation posts exactly one result to the window named for it.
class CUPnPImpl
{
public:
    class UPnPError final : public std::exception
    {
    };
    enum EMappingState : int32_t
    {
        NotMapped = 0,
        Mapping = 1,
        Mapped = 2,
    };

    virtual ~CUPnPImpl() = default;
    CUPnPImpl(const CUPnPImpl&) = delete;
    CUPnPImpl& operator=(const CUPnPImpl&) = delete;

    // Begins an attempt to map the ports (a web port of 0: none); returns at once.
    virtual void StartDiscovery(uint16_t tcpPort, uint16_t udpPort, uint16_t webPort) = 0;
    // Begins a re-check of the existing mappings; true when one was started (its result arrives like any other).
    virtual bool RefreshMappings() = 0;
    // Stops a running attempt without posting a result.
    virtual void StopAsyncFind() = 0;
    // Removes the mappings that this program made.
    virtual void DeletePorts() = 0;
    // Whether an attempt can be started now.
    virtual bool IsReady() = 0;
    // What "LastWorkingImplementation" stores.
    virtual int32_t GetImplementationID() const = 0;

    // The next result goes to this window as this message; one request yields at most one result.
    void SetResultTarget(QObject* window, uint32_t message);
    void PostResult() { PostResult(*state); }
    // The user turned on UPnP for the web interface while the program runs: mapped through a re-check.
    void LateEnableWebServerPort(uint16_t port);

    int32_t GetMappingState() const { return state->mappingState; }
    uint16_t GetTCPPort() const { return state->tcpPort; }
    uint16_t GetUDPPort() const { return state->udpPort; }
    uint16_t GetWebPort() const { return state->webPort; }

protected:
    CUPnPImpl() = default;

    // What a worker thread shares with its implementation; it may outlive the implementation.
    struct SState
    {
        std::atomic<int32_t> mappingState = NotMapped;
        std::atomic<uint16_t> udpPort = 0;
        std::atomic<uint16_t> tcpPort = 0;
        std::atomic<uint16_t> webPort = 0;
        std::atomic<bool> refreshRun = false;
        std::mutex targetLock;
        QPointer<QObject> resultWindow;
        uint32_t resultMessage = 0;
    };
    static void PostResult(SState& shared);

    const std::shared_ptr<SState> state = std::make_shared<SState>();
};

// Stands in when both real implementations are switched off: it is never ready and posts nothing.
class CUPnPImplNone final : public CUPnPImpl
{
public:
    void StartDiscovery(uint16_t, uint16_t, uint16_t) override {}
    bool RefreshMappings() override { return false; }
    void StopAsyncFind() override {}
    void DeletePorts() override {}
    bool IsReady() override { return false; }
    int32_t GetImplementationID() const override { return 2; }
};
