#pragma once

#include "web/server/TemplateFill.h"

#include <QString>

#include <cstdint>

class CPartFile;
struct WebListSettings;
struct WebTemplates;

inline constexpr uint32_t STRING_WEB_SHOW_QUEUE = 62470;
inline constexpr uint32_t STRING_WEB_SHOW_QUEUE_BANNED = 62471;
inline constexpr uint32_t STRING_WEB_SHOW_QUEUE_FRIENDS = 62472;
inline constexpr uint32_t STRING_WEB_RENAME_REFUSED = 62473;

// One row of the transfer page's download list, read from a download on the main thread. The texts are made for
// the page already.
struct DownloadFiles
{
    QString name;        // escaped for a script
    QString displayName; // the same text
    QString shortName;   // the name cut for its column, then escaped
    QString typeWord;
    QString state;
    int32_t statusRank = 0;
    QString categoryTitle; // escaped
    uint64_t size = 0;
    uint64_t completed = 0;
    int32_t speed = 0; // bytes per second
    int32_t sources = 0;
    int32_t inactiveSources = 0;
    int32_t transferringSources = 0;
    double percent = 0;
    int32_t priority = 1;
    QString hash; // 32 upper-case hex digits
    QString link; // escaped for a script
    QString info; // escaped
    bool autoPriority = false;
    bool complete = false;
    bool canPreview = false;
    bool firstAndLastFirst = false;
    int32_t commentState = 0; // 0 none, 1 comments or ratings, 2 rated as fake
    QString progressBar;      // the bar's markup
};

// One client being uploaded to.
struct UploadUsers
{
    QString uploadState; // "uploading" or "connecting"
    QString userHash;
    QString peerState; // "downloading" or "waiting"
    QString info;      // escaped, for an attribute
    QString software;  // the one-letter code
    QString kind;      // "banned", "friend", "credit" or "none"
    QString userName;  // escaped for a script
    QString fileName;  // escaped for a script
    uint64_t received = 0;
    uint64_t sent = 0;
    int32_t speed = 0;
    QString version; // escaped for a script
};

// One client of the waiting queue.
struct QueueUsers
{
    QString state;
    QString specialState;
    QString userHash;
    QString softwareCode;
    QString kind; // "banned", "friend" or "none"
    QString userName;
    QString fileName;
    QString version;
    int32_t score = 0;
    QString sortKey;
    bool secure = false; // the credits are identified for the client's address
};

// What a request asks of the transfer page: its commands, menus, sort words and queue switches.
struct STransferCommands
{
    bool admin = false;
    int category = 0;
    QString clearCompleted;
    QString ed2k;
    QString menu;
    QString menuIndex;
    QString menuValue;
    QString priority;
    QString op;
    QString file;
    QString name;
    QString fileCategory;
    QString userHash;
    QString sort;
    QString sortReverse;
    QString showQueue;
    QString showQueueBanned;
    QString showQueueFriend;
};

// The waiting queue's three parts as the page's sections: each part's box, shown or hidden as the list says.
void AddWaitingQueueSections(MarkerValues& sections, const WebTemplates& templates, const WebListSettings& list);

class CUpDownClient;
// The one-letter code of the client's software for the page's icons.
QString GetClientSoftwareCode(const CUpDownClient& client);

// Text from a download or a peer for a page: escaped for a script string, its brackets as entities as EscapePageText
// writes them, and every backslash doubled, so that none can end the string early.
QString EscapeScriptText(const QString& text);

// Whether the transfer page shows the download under the category: 0 (and anything below -15) every download, a
// positive number its category, -1 to -15 the view filters. Main thread.
bool IsInTransferCategory(CPartFile& file, int category);
