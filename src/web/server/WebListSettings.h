#pragma once

#include <QString>

#include <cstdint>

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
