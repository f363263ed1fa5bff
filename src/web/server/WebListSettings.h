#pragma once

#include <QString>

#include <cstdint>
#include <memory>

// How the web pages sort and show their lists, kept in section "WebServer" of the preferences file. A reversal
// flag inverts the natural order of the chosen column.
struct WebListSettings
{
    int32_t downloadSort = 2;
    bool downloadSortReverse = true;
    int32_t uploadSort = 3;
    bool uploadSortReverse = true;
    int32_t queueSort = 3;
    bool queueSortReverse = true;
    int32_t serverSort = 1;
    bool serverSortReverse = true;
    int32_t sharedSort = 2;
    bool sharedSortReverse = true;
    bool showUploadQueue = false;
    bool showUploadQueueBanned = false;
    bool showUploadQueueFriend = false;
    // The search page's sort: never saved, so that each run starts with the newest results' default.
    int32_t searchSort = 3;
    bool searchSortAscending = false;

    static WebListSettings Load(const QString& iniFile);
    void Save(const QString& iniFile) const;
};

// Which columns of each list are hidden (1), process-wide; a page that changes one writes it back at once.
inline int downloadColumnHidden[8] = {};
inline int uploadColumnHidden[5] = {};
inline int queueColumnHidden[4] = {};
inline int searchColumnHidden[4] = {};
inline int sharedColumnHidden[7] = {};
inline int serverColumnHidden[10] = {};

// Reads the six arrays from their comma-separated keys (missing items 0).
void LoadColumnHiddenArrays(const QString& iniFile);
// Writes one array under its key; nothing for a count below 1.
void SaveColumnHiddenArray(const QString& iniFile, const int* array, int count, const QString& key);

// A guest's own view of the lists: a copy of the process-wide one taken when his pages first need it.
struct WebListView
{
    WebListSettings lists;
    int download[8] = {};
    int upload[5] = {};
    int queue[4] = {};
    int search[4] = {};
    int shared[7] = {};
    int server[10] = {};

    static WebListView CopyOfGlobal(const WebListSettings& lists);
};

// What a session's list pages read and change, on the main thread only: the process-wide view, saved with the
// preferences, for the administrator; a guest's own, never saved, for a guest, so that he cannot change what the
// administrator sees.
struct WebListViewAccess
{
    std::shared_ptr<WebListView> guest; // keeps a guest's view alive while a page uses it
    WebListSettings* lists = nullptr;
    int* download = nullptr;
    int* upload = nullptr;
    int* queue = nullptr;
    int* search = nullptr;
    int* shared = nullptr;
    int* server = nullptr;
    bool saved = false;
};
