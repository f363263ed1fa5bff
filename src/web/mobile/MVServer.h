#pragma once

#include <QByteArray>
#include <QImage>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class CKnownFile;
class CListenMVSocket;
class CMVData;
class CMVPacket;
class CMVSocket;
class CPartFile;
class CSearchFile;

// Request and answer opcodes of the mobile remote control: the first byte of every body.
enum : uint8_t
{
    MVOP_LOGIN_REQUEST = 1,
    MVOP_LOGIN_ANSWER = 2,
    MVOP_SESSION_ERROR = 3,
    MVOP_BAD_REQUEST = 4,
    MVOP_STATUS_REQUEST = 5,
    MVOP_STATUS_ANSWER = 6,
    MVOP_DOWNLOAD_LIST_REQUEST = 7,
    MVOP_DOWNLOAD_LIST_ANSWER = 8,
    MVOP_FILE_COMMAND = 9,
    MVOP_FILE_COMMAND_ANSWER = 16,
    MVOP_DETAIL_REQUEST = 17,
    MVOP_DETAIL_ANSWER = 18,
    MVOP_PROGRAM_COMMAND = 19,
    MVOP_PROGRAM_COMMAND_ANSWER = 20,
    MVOP_SEARCH_REQUEST = 21,
    MVOP_SEARCH_ANSWER = 22,
    MVOP_SEARCH_DOWNLOAD_REQUEST = 23,
    MVOP_SEARCH_DOWNLOAD_ANSWER = 24,
    MVOP_PREVIEW_REQUEST = 25,
    MVOP_PREVIEW_ANSWER = 32,
    MVOP_FINISHED_LIST_REQUEST = 33,
    MVOP_FINISHED_LIST_ANSWER = 34,
    MVOP_CHANGE_LIMIT_REQUEST = 35,
    MVOP_CHANGE_LIMIT_ANSWER = 36,
    MVOP_STATISTICS_REQUEST = 37,
    MVOP_STATISTICS_ANSWER = 38,
};

// The mobile remote control: logs one phone in, answers its questions about transfers and status and carries out
// its commands on the program's services, on the main thread. Settings: section "MobileVrix" ("Enabled", "Port",
// "Password"). One object, owned by the application object.
class CMVServer final
{
public:
    static constexpr uint8_t PROTOCOL_VERSION = 155;
    static constexpr uint8_t MAX_FAILED_LOGINS = 3;
    static constexpr uint32_t LOGIN_LOCK_MS = 600000;
    static constexpr uint32_t CLOSE_DELAY_MS = 5000;
    static constexpr uint32_t ANSWER_TIMEOUT_MS = 20000;
    static constexpr uint8_t MAX_SEARCH_RESULTS = 20;
    static constexpr uint8_t MAX_FINISHED_ENTRIES = 30;
    static constexpr uint16_t MAX_PREVIEW_WIDTH = 140;

    // What the command timer will do.
    enum EPendingCommand : uint8_t
    {
        CommandNone = 0,
        CommandCloseProgram = 1,
        CommandShutDownComputer = 2,
        CommandSearchAnswer = 48,
        CommandPreviewAnswer = 64,
    };

    CMVServer();
    ~CMVServer();
    CMVServer(const CMVServer&) = delete;
    CMVServer& operator=(const CMVServer&) = delete;

    // Starts listening when "Enabled" is set; logs the port or the failure.
    bool StartServer();
    void StopServer();
    bool IsRunning() const { return listenSocket != nullptr; }
    // The port listened on, 0 while stopped.
    uint16_t GetPort() const;
    // Every second from the main timer: the connections' housekeeping and the command timer.
    void Process();

    // Whether the body's session passes; a body that fails has been answered (3 or 4).
    bool CheckSession(CMVSocket& socket, const QByteArray& body);
    QByteArray GetContentType() const;
    // A socket that closes or goes is never answered later.
    void ForgetSocket(const CMVSocket* socket);
    // A download finished since the start: the finished list shows it.
    void AddFinishedFile(const CKnownFile& file);

    // The server answered the mobile search (the result store calls this), or the time for it ran out.
    void SearchFinished(bool timedOut);
    // The frame grab of a preview ended: its pictures, none when it failed or the time ran out.
    void PreviewFinished(const std::vector<QImage>& images);
    // The command timer has run out.
    void CommandTimer();

    void ProcessLoginRequest(CMVSocket& socket, CMVData& data);
    void ProcessStatusRequest(CMVSocket& socket);
    void ProcessDownloadListRequest(CMVSocket& socket);
    void ProcessFileCommand(CMVSocket& socket, CMVData& data);
    void ProcessDetailRequest(CMVSocket& socket, CMVData& data);
    void ProcessProgramCommand(CMVSocket& socket, CMVData& data);
    void ProcessSearchRequest(CMVSocket& socket, CMVData& data);
    void ProcessSearchDownloadRequest(CMVSocket& socket, CMVData& data);
    void ProcessPreviewRequest(CMVSocket& socket, CMVData& data);
    void ProcessFinishedListRequest(CMVSocket& socket);
    void ProcessChangeLimitRequest(CMVSocket& socket, CMVData& data);
    void ProcessStatisticsRequest(CMVSocket& socket, CMVData& data);

    uint16_t GetSessionID() const { return sessionID; }

private:
    void SendError(CMVSocket& socket, uint8_t opcode);
    void WriteStatusBlock(CMVPacket& packet) const;
    void WriteCategories(CMVPacket& packet) const;
    // The downloads in the order of the last list the phone saw, those added since at the end: a command that
    // follows a list addresses the download at its index there, so the order must not change under the phone. A
    // null entry stands for a download missing at an index the queue counts.
    std::vector<CPartFile*> StableDownloadOrder() const;
    // False when a download is missing at an index the queue counts.
    bool WriteDownloadList(CMVPacket& packet);
    void WriteFileInfo(CMVPacket& packet, CPartFile& file) const;
    // The download of the last list at the index, when it is still in the queue.
    CPartFile* GetShownDownload(uint8_t index) const;
    void StartCommandTimer(EPendingCommand command, uint32_t milliseconds);
    void KillCommandTimer();

    uint64_t commandDue = 0; // tick at which the command timer runs out, 0 when none runs
    EPendingCommand pendingCommand = CommandNone;
    CMVSocket* waitingSocket = nullptr;
    std::unique_ptr<CListenMVSocket> listenSocket;
    uint16_t sessionID = 0;
    std::vector<std::array<uint8_t, 16>> shownDownloads; // the last list's downloads by hash: a cancelled one is gone
    std::vector<std::unique_ptr<CSearchFile>> searchResults;
    std::vector<const CKnownFile*> finishedFiles;
    uint8_t failedLogins = 0;
    uint64_t lockUntil = 0; // tick until which logins are refused, 0 when not locked
    bool wapPictures = false;
    uint16_t maxListEntries = 0;
    uint16_t maxDetailEntries = 0;
    bool clientFlag = false;
};
