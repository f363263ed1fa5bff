/*
 * Moves the web pages' list settings between the "WebServer" section of an ini file and memory.
 * Sort and display choices travel in a WebListSettings value, while the column flags go straight
 * into the process-wide arrays of the header, so loading them changes what every reader of those
 * arrays sees. CWebServer loads both together and saves the WebListSettings when it is destroyed;
 * a column array is written separately, by its own call. CopyOfGlobal joins the two halves into
 * one independent view.
 */
#include "web/server/WebListSettings.h"

#include "core/settings/Ini.h"

#include <QStringList>

#include <algorithm>

namespace
{
const QString SECTION = QStringLiteral("WebServer");

// Fills all count elements, so no old value survives a reload. Missing, empty or non-numeric items
// become 0 and surplus items are ignored: "1,0, 1" with a count of 5 gives 1, 0, 1, 0, 0.
void LoadArray(CIni& ini, int* array, int count, const char* key)
{
    const QStringList items = ini.GetString(QString::fromLatin1(key)).split(u',');
    for (int i = 0; i < count; ++i)
        array[i] = i < items.size() ? items[i].trimmed().toInt() : 0;
}
} // namespace

WebListSettings WebListSettings::Load(const QString& iniFile)
{
    // The member initialisers serve as the fallbacks below, so a default is changed in the header
    // alone. searchSort and searchSortAscending are not read and keep theirs.
    WebListSettings s;
    CIni ini(iniFile, SECTION);
    s.showUploadQueue = ini.GetBool(QStringLiteral("ShowUploadQueue"), s.showUploadQueue);
    s.showUploadQueueBanned = ini.GetBool(QStringLiteral("ShowUploadQueueBanned"), s.showUploadQueueBanned);
    s.showUploadQueueFriend = ini.GetBool(QStringLiteral("ShowUploadQueueFriend"), s.showUploadQueueFriend);
    s.downloadSortReverse = ini.GetBool(QStringLiteral("DownloadSortReverse"), s.downloadSortReverse);
    s.uploadSortReverse = ini.GetBool(QStringLiteral("UploadSortReverse"), s.uploadSortReverse);
    s.queueSortReverse = ini.GetBool(QStringLiteral("QueueSortReverse"), s.queueSortReverse);
    s.serverSortReverse = ini.GetBool(QStringLiteral("ServerSortReverse"), s.serverSortReverse);
    s.sharedSortReverse = ini.GetBool(QStringLiteral("SharedSortReverse"), s.sharedSortReverse);
    s.downloadSort = ini.GetInt(QStringLiteral("DownloadSort"), s.downloadSort);
    s.uploadSort = ini.GetInt(QStringLiteral("UploadSort"), s.uploadSort);
    s.queueSort = ini.GetInt(QStringLiteral("QueueSort"), s.queueSort);
    s.serverSort = ini.GetInt(QStringLiteral("ServerSort"), s.serverSort);
    s.sharedSort = ini.GetInt(QStringLiteral("SharedSort"), s.sharedSort);
    return s;
}

void WebListSettings::Save(const QString& iniFile) const
{
    CIni ini(iniFile, SECTION);
    ini.WriteBool(QStringLiteral("ShowUploadQueue"), showUploadQueue);
    ini.WriteBool(QStringLiteral("ShowUploadQueueBanned"), showUploadQueueBanned);
    ini.WriteBool(QStringLiteral("ShowUploadQueueFriend"), showUploadQueueFriend);
    // The reversal flags are written as 1 or 0 but read back with GetBool, so both sides must go
    // on agreeing on that form.
    ini.WriteInt(QStringLiteral("DownloadSortReverse"), downloadSortReverse ? 1 : 0);
    ini.WriteInt(QStringLiteral("UploadSortReverse"), uploadSortReverse ? 1 : 0);
    ini.WriteInt(QStringLiteral("QueueSortReverse"), queueSortReverse ? 1 : 0);
    ini.WriteInt(QStringLiteral("ServerSortReverse"), serverSortReverse ? 1 : 0);
    ini.WriteInt(QStringLiteral("SharedSortReverse"), sharedSortReverse ? 1 : 0);
    ini.WriteInt(QStringLiteral("DownloadSort"), downloadSort);
    ini.WriteInt(QStringLiteral("UploadSort"), uploadSort);
    ini.WriteInt(QStringLiteral("QueueSort"), queueSort);
    ini.WriteInt(QStringLiteral("ServerSort"), serverSort);
    ini.WriteInt(QStringLiteral("SharedSort"), sharedSort);
}

void LoadColumnHiddenArrays(const QString& iniFile)
{
    CIni ini(iniFile, SECTION);
    // Each count repeats the array's length in the header, and LoadArray writes that many elements
    // unchecked: a larger count would run past the end.
    LoadArray(ini, downloadColumnHidden, 8, "downloadColumnHidden");
    LoadArray(ini, uploadColumnHidden, 5, "uploadColumnHidden");
    LoadArray(ini, queueColumnHidden, 4, "queueColumnHidden");
    LoadArray(ini, searchColumnHidden, 4, "searchColumnHidden");
    LoadArray(ini, sharedColumnHidden, 7, "sharedColumnHidden");
    LoadArray(ini, serverColumnHidden, 10, "serverColumnHidden");
}

void SaveColumnHiddenArray(const QString& iniFile, const int* array, int count, const QString& key)
{
    // Returning before the file is opened leaves a stored list as it was, instead of replacing it
    // with an empty one.
    if (count < 1)
        return;
    QStringList items;
    for (int i = 0; i < count; ++i)
        items << QString::number(array[i]);
    CIni ini(iniFile, SECTION);
    // The key must be spelled as in LoadColumnHiddenArrays, or the list is not found at the next
    // load.
    ini.WriteString(key, items.join(u','));
}

WebListView WebListView::CopyOfGlobal(const WebListSettings& lists)
{
    WebListView view;
    view.lists = lists;
    // The length comes from the global array, so each array of the view must be at least as long
    // as its source.
    std::copy(std::begin(downloadColumnHidden), std::end(downloadColumnHidden), view.download);
    std::copy(std::begin(uploadColumnHidden), std::end(uploadColumnHidden), view.upload);
    std::copy(std::begin(queueColumnHidden), std::end(queueColumnHidden), view.queue);
    std::copy(std::begin(searchColumnHidden), std::end(searchColumnHidden), view.search);
    std::copy(std::begin(sharedColumnHidden), std::end(sharedColumnHidden), view.shared);
    std::copy(std::begin(serverColumnHidden), std::end(serverColumnHidden), view.server);
    return view;
}
