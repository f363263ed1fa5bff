#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

class CFriend;
class CKnownFile;
class CPartFile;
class CServer;
class CUpDownClient;

// The codes of the main window's web actions.
enum class EWebAction : int
{
    UpdateMyInfo = 1,
    ShutdownComputer = 2, // argument 1 shut down, 2 restart
    UpdateCategoryTabs = 3,
    UpdateSharedFile = 4,
    UpdateServer = 5,
    StopConnecting = 6,
    ConnectToServer = 7, // no server: any server
    Disconnect = 8,      // argument 1 the server network, 2 Kademlia, other values both
    RemoveServer = 9,
    ReloadSharedFiles = 10,
    AddToStatic = 11,
    RemoveFromStatic = 12,
    UpdateServerMetFromUrl = 13, // text: the address
    UpdateStatistics = 14,
    DeleteAllSearches = 15,
    KadBootstrap = 16, // text: "host:port"
    KadStart = 17,
    KadStop = 18,
    KadRecheckFirewall = 19,
};

struct SWebAction
{
    SWebAction(EWebAction action, int64_t value = 0) : code(action), argument(value) {}

    EWebAction code = EWebAction::UpdateMyInfo;
    int64_t argument = 0;
    QString text;
    CServer* server = nullptr;
    CKnownFile* file = nullptr;
};

// What the web interface asks of the main window. Every call runs on the GUI thread; the connection thread that
// asked waits for it (but for the close, which ends the program).
class IWebHost
{
public:
    virtual ~IWebHost() = default;
    virtual void OnWebAction(const SWebAction& action) = 0;
    // A link (or a 32-digit file hash of a search result) to download into the category; false when the text held
    // something that is no file link (or no result has the hash).
    virtual bool OnWebEd2kLink(const QString& link, uint32_t category) = 0;
    virtual void OnWebClose() = 0;
    // The download list drops its finished downloads: those it shows in the category (-1 every category, -2 the
    // list's current one), or the one with the 16-byte hash.
    virtual void OnWebClearCompleted(int /*category*/) {}
    virtual void OnWebClearCompletedFile(const QByteArray& /*fileHash*/) {}
    // Renames the download to the name as typed (refused when it cannot be a file name), saves it and shows it.
    virtual void OnWebFileRename(CPartFile& /*file*/, const QString& /*name*/) {}
    // Every download of the category (0 every download) gets the priority: 0 low, 1 normal, 2 high, 5 automatic.
    virtual void OnWebDownloadQueueUpdate(int /*category*/, int /*priority*/) {}
    // Makes a friend of the client, or removes the friend.
    virtual void OnWebAddFriend(CUpDownClient& /*client*/) {}
    virtual void OnWebRemoveFriend(CFriend& /*entry*/) {}
};
