#include "web/server/WebServer.h"

#include "core/registry/ServiceRegistry.h"
#include "core/crypto/HashCoding.h"
#include "core/fs/FileTypes.h"
#include "core/net/AddressText.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/UrlCoding.h"
#include "files/partfile/DownloadServices.h"
#include "files/partfile/PartFile.h"
#include "files/queue/DownloadQueue.h"
#include "files/shared/SharedFileIndex.h"
#include "peers/client/UpDownClient.h"
#include "peers/friends/FriendRegistry.h"
#include "peers/list/ClientList.h"
#include "peers/credits/ClientCredits.h"
#include "peers/upload/UploadQueue.h"
#include "servers/connection/ServerConnect.h"
#include "web/net/WebConnection.h"
#include "web/server/TemplateFill.h"
#include "web/server/WebHost.h"
#include "web/server/WebListPage.h"
#include "web/server/WebTransfer.h"

#include <algorithm>
#include <memory>

namespace
{
constexpr int CATEGORY_FILTERS = 15;

// By key: the index is the list's sort key.
const SortWord DOWNLOAD_SORTS[] = {
    {"dstate", false}, {"dtype", false},     {"dname", true},     {"dsize", false},     {"dtransferred", false},
    {"dspeed", false}, {"dprogress", false}, {"dsources", false}, {"dpriority", false}, {"dcategory", true}};
const SortWord UPLOAD_SORTS[] = {{"uclient", false},  {"uuser", true},         {"uversion", false},
                                 {"ufilename", true}, {"utransferred", false}, {"uspeed", false}};
const SortWord QUEUE_SORTS[] = {
    {"qclient", false}, {"quser", true}, {"qversion", false}, {"qfilename", true}, {"qscore", false}};

struct Column
{
    const char* marker; // without brackets and suffix
    uint32_t label;
    int key;
};

const Column DOWNLOAD_COLUMNS[] = {{"DFilename", 254, 2}, {"DSize", 255, 3},    {"DTransferred", 788, 4},
                                   {"DProgress", 258, 6}, {"DSpeed", 257, 5},   {"DSources", 259, 7},
                                   {"DPriority", 231, 8}, {"DCategory", 802, 9}};
const Column UPLOAD_COLUMNS[] = {
    {"UUser", 264, 1}, {"UVersion", 453, 2}, {"UFilename", 254, 3}, {"UTransferred", 977, 4}, {"USpeed", 257, 5}};

const char* const DOWNLOAD_SORT_MARKERS[] = {
    "[SortDState]", "[SortDType]",     "[SortDName]",    "[SortDSize]",     "[SortDTransferred]",
    "[SortDSpeed]", "[SortDProgress]", "[SortDSources]", "[SortDPriority]", "[SortDCategory]"};
const char* const UPLOAD_SORT_MARKERS[] = {"[SortUClient]",   "[SortUUser]",        "[SortUVersion]",
                                           "[SortUFilename]", "[SortUTransferred]", "[SortUSpeed]"};

// What the main thread hands back: the rows and the list settings as the commands left them.
struct STransferState
{
    std::vector<DownloadFiles> downloads;
    std::vector<UploadUsers> uploads;
    WebListSettings list;
    int downloadHidden[8] = {};
    int uploadHidden[5] = {};
};

int ParseNumber(const QString& text, bool* ok = nullptr)
{
    return text.trimmed().toInt(ok, 10);
}

void ApplyShowFlag(const QString& value, bool& flag)
{
    if (value == u"true")
        flag = true;
    else if (value == u"false")
        flag = false;
}

QString Shortened(const QString& text, qsizetype longest, qsizetype kept)
{
    return text.size() > longest ? EscapeScriptText(text.left(kept)) + QStringLiteral("...") : EscapeScriptText(text);
}

QString DownloadState(CPartFile& file)
{
    QString state = file.GetDownloadRate() > 0 ? QStringLiteral("downloading") : QStringLiteral("waiting");
    switch (file.GetStatus())
    {
    case StatusWaitingForHash:
        return QStringLiteral("waitinghash");
    case StatusHashing:
        return QStringLiteral("hashing");
    case StatusError:
        return QStringLiteral("error");
    case StatusPaused:
        return file.IsStopped() ? QStringLiteral("stopped") : QStringLiteral("paused");
    case StatusCompleting:
        return QStringLiteral("completing");
    case StatusComplete:
        return QStringLiteral("complete");
    default:
        return state;
    }
}

DownloadFiles MakeDownloadRow(CWebServer& server, CPartFile& file, bool withBar)
{
    DownloadFiles row;
    const QString name = file.GetFileName();
    row.name = EscapeScriptText(name);
    row.displayName = row.name;
    row.shortName = Shortened(name, 60, 57);
    row.typeWord = GetFileTypeKeyword(name);
    row.state = DownloadState(file);
    row.statusRank = file.GetStatusSortRank();
    const Category_Struct* category = CPreferenceStore::GetCategory(file.GetCategory());
    row.categoryTitle = category ? EscapeScriptText(category->title) : QString();
    row.complete = !file.IsPartFile();
    row.size = file.GetFileSize();
    row.completed = row.complete ? row.size : file.GetCompletedSize();
    row.speed = int32_t(file.GetDownloadRate());
    row.sources = int32_t(file.GetSourceCount());
    row.inactiveSources = int32_t(file.GetInactiveSourceCount());
    row.transferringSources = int32_t(file.GetTransferringSrcCount());
    row.percent = row.complete ? 100.0 : double(file.GetPercentCompleted());
    row.priority = file.GetDownPriority();
    row.hash = HashToHexString(file.GetFileHash().data());
    const bool highId =
        theApp.serverconnect && theApp.serverconnect->IsConnected() && !IsLowID(theApp.serverconnect->GetClientID());
    row.link = EscapeScriptText(highId ? theApp.MakeEd2kLinkWithOwnSource(file)
                                       : MakeEd2kFileLink(name, file.GetFileSize(), file.GetFileHash().data(), true));
    // The text is written for the list's tool-tip, which draws its "<br_head>" line as a rule below the file's
    // header; on the page that rule is a blank line.
    QString info = file.BuildInfoText();
    info.replace(QStringLiteral("\n<br_head>\n"), QStringLiteral("\n\n"));
    row.info = CWebServer::EscapePageText(info);
    row.autoPriority = file.IsAutoDownPriority();
    row.canPreview = file.CanPreview();
    row.firstAndLastFirst = file.GetPreviewPrio();
    if (file.HasComment() || file.GetUserRating() != 0)
        row.commentState = file.GetUserRating() == 1 ? 2 : 1;
    if (withBar)
        row.progressBar = server.BuildProgressBar(row.hash);
    return row;
}

QString SoftwareText(const CUpDownClient& client)
{
    return client.GetClientSoftVer();
}

UploadUsers MakeUploadRow(const CUpDownClient& client)
{
    UploadUsers row;
    const bool sending = client.GetUploadDatarate() > 0;
    row.uploadState = sending ? QStringLiteral("uploading") : QStringLiteral("connecting");
    row.userHash = HashToHexString(client.GetUserHash());
    row.peerState = sending ? QStringLiteral("downloading") : QStringLiteral("waiting");
    QString info = CWebServer::EscapePageText(CWebServer::BuildClientInfoText(client));
    info.replace(u'\\', QStringLiteral("\\\\"));
    info.replace(u'\n', QStringLiteral("<br />"));
    info.replace(u'\'', QStringLiteral("&#8217;"));
    row.info = info;
    row.software = GetClientSoftwareCode(client);
    const CClientCredits* credits = client.Credits();
    if (client.IsBanned())
        row.kind = QStringLiteral("banned");
    else if (client.IsFriend())
        row.kind = QStringLiteral("friend");
    else if (credits && credits->GetScoreRatio(client.GetIP()) > 1.0f)
        row.kind = QStringLiteral("credit");
    else
        row.kind = QStringLiteral("none");
    row.userName = Shortened(client.GetUserName() ? *client.GetUserName() : QString(), 30, 27);
    const CKnownFile* requested =
        theApp.sharedfiles ? theApp.sharedfiles->FindFileByHash(client.GetUploadFileID()) : nullptr;
    row.fileName = requested ? EscapeScriptText(requested->GetFileName()) : CWebServer::LoadWebString(501);
    row.received = client.GetTransferredDown();
    row.sent = client.GetTransferredUp();
    row.speed = int32_t(std::max<int64_t>(0, int64_t(client.GetUploadDatarate())));
    row.version = EscapeScriptText(SoftwareText(client));
    return row;
}

// Whether the first row goes before the second in the list's key and direction.
bool DownloadBefore(const DownloadFiles& a, const DownloadFiles& b, int key, bool reverse)
{
    const auto text = [](const QString& x, const QString& y) { return x.compare(y, Qt::CaseInsensitive); };
    int order = 0;
    switch (key)
    {
    case 0:
        order = CompareValues(a.statusRank, b.statusRank);
        break;
    case 1:
        order = text(a.typeWord, b.typeWord);
        break;
    case 2:
        order = text(a.name, b.name);
        break;
    case 3:
        order = CompareValues(a.size, b.size);
        break;
    case 4:
        order = CompareValues(a.completed, b.completed);
        break;
    case 5:
        order = CompareValues(a.speed, b.speed);
        break;
    case 6:
        order = CompareValues(a.percent, b.percent);
        break;
    case 7:
        order = CompareValues(a.sources, b.sources);
        break;
    case 8:
        order = CompareValues(a.priority, b.priority);
        break;
    case 9:
        order = text(a.categoryTitle, b.categoryTitle);
        break;
    default:
        return false;
    }
    return ListRowBefore(order, reverse);
}

bool UploadBefore(const UploadUsers& a, const UploadUsers& b, int key, bool reverse)
{
    const auto text = [](const QString& x, const QString& y) { return x.compare(y, Qt::CaseInsensitive); };
    int order = 0;
    switch (key)
    {
    case 0:
        order = text(a.software, b.software);
        break;
    case 1:
        order = text(a.userName, b.userName);
        break;
    case 2:
        order = text(a.version, b.version);
        break;
    case 3:
        order = text(a.fileName, b.fileName);
        break;
    case 4:
        order = CompareValues(a.sent, b.sent);
        break;
    case 5:
        order = CompareValues(a.speed, b.speed);
        break;
    default:
        return false;
    }
    return ListRowBefore(order, reverse);
}

} // namespace

QString EscapeScriptText(const QString& text)
{
    // Doubled first: inside an attribute an entity would turn back into the backslash before the script runs.
    QString out = text;
    out.replace(u'\\', QStringLiteral("\\\\"));
    out = CWebServer::EscapeHtml(out, true);
    out.replace(u'[', QStringLiteral("&#91;"));
    return out;
}

bool IsInTransferCategory(CPartFile& file, int category)
{
    if (category == 0 || category < -CATEGORY_FILTERS)
        return true;
    if (category > 0)
        return file.GetCategory() == uint32_t(category);
    const PartFileStatus status = file.GetStatus();
    const bool ready = status == StatusReady || status == StatusEmpty;
    const int type = GetFileTypeIdFromName(file.GetFileName());
    switch (category)
    {
    case -1:
        return file.GetCategory() == 0;
    case -2:
        return file.IsPartFile();
    case -3:
        return !file.IsPartFile();
    case -4:
        return ready && file.GetTransferringSrcCount() == 0;
    case -5:
        return ready && file.GetTransferringSrcCount() > 0;
    case -6:
        return status == StatusError;
    case -7:
        return status == StatusPaused || file.IsStopped();
    case -8:
        return file.GetLastSeenComplete() != 0;
    case -9:
        return type == ED2KFT_VIDEO;
    case -10:
        return type == ED2KFT_AUDIO;
    case -11:
        return file.IsArchiveFile(false);
    case -12:
        return type == ED2KFT_CDIMAGE;
    case -13:
        return type == ED2KFT_DOCUMENT;
    case -14:
        return type == ED2KFT_IMAGE;
    default:
        return type == ED2KFT_PROGRAM;
    }
}

void CWebServer::RunTransferCommands(const STransferCommands& commands, const WebListViewAccess& view)
{
    const int category = commands.category;
    if (commands.admin && !commands.clearCompleted.isEmpty() && host)
    {
        if (commands.clearCompleted == u"all")
            host->OnWebClearCompleted(category);
        else if (const QByteArray hash = ParseFileHash(commands.clearCompleted); !hash.isEmpty())
            host->OnWebClearCompletedFile(hash);
    }
    // A view filter is no category a new download could go to.
    if (commands.admin && !commands.ed2k.isEmpty() && host)
        host->OnWebEd2kLink(commands.ed2k, uint32_t(std::max(category, 0)));

    const QString& menu = commands.menu;
    if (menu == u"menudown" || menu == u"menuup" || menu == u"menuqueue")
    {
        int* array = menu == u"menudown" ? view.download : menu == u"menuup" ? view.upload : view.queue;
        const int count = menu == u"menudown" ? 8 : menu == u"menuup" ? 5 : 4;
        const QString key = menu == u"menudown" ? QStringLiteral("downloadColumnHidden")
                            : menu == u"menuup" ? QStringLiteral("uploadColumnHidden")
                                                : QStringLiteral("queueColumnHidden");
        // An index outside the table names no column.
        if (ApplyColumnMenu(commands.menuIndex.trimmed(), ParseNumber(commands.menuValue) != 0, array, count) &&
            view.saved)
            SaveColumnHiddenArray(listSettingsFile, array, count, key);
    }
    if (menu == u"menuprio" && commands.admin && host)
    {
        const QString& p = commands.priority;
        const int value = p == u"low" ? 0 : p == u"high" ? 2 : p == u"auto" ? 5 : 1;
        host->OnWebDownloadQueueUpdate(category, value);
    }

    const QByteArray hash = ParseFileHash(commands.file);
    CPartFile* file = commands.admin && !commands.op.isEmpty() && !hash.isEmpty() && theApp.downloadqueue
                          ? theApp.downloadqueue->FindFileByHash(reinterpret_cast<const uint8_t*>(hash.constData()))
                          : nullptr;
    // A download that is being moved into place, or is there already, is no longer the queue's to change.
    const PartFileStatus status = file ? file->GetStatus(true) : StatusEmpty;
    if (file && status != StatusCompleting && status != StatusComplete)
    {
        const QString& op = commands.op;
        if (op == u"stop")
            file->StopFile();
        else if (op == u"pause")
            file->PauseFile();
        else if (op == u"resume")
            file->ResumeFile();
        else if (op == u"cancel")
        {
            file->DeleteDownload();
            if (host)
                host->OnWebAction({EWebAction::UpdateCategoryTabs});
        }
        else if (op == u"rename")
        {
            if (host)
                host->OnWebFileRename(*file, commands.name);
        }
        else if (op == u"priolow" || op == u"prionormal" || op == u"priohigh")
            file->SetDownloadPriority(false, op == u"priolow" ? PR_LOW : op == u"priohigh" ? PR_HIGH : PR_NORMAL, true);
        else if (op == u"prioauto")
            file->SetDownloadPriority(true, PR_HIGH, true);
        else if (op == u"setcat" && !commands.fileCategory.isEmpty())
        {
            bool ok = false;
            const int target = ParseNumber(commands.fileCategory, &ok);
            if (ok && target >= 0 && size_t(target) < std::max<size_t>(CPreferenceStore::GetCategoryCount(), 1))
                file->SetCategory(uint32_t(target));
        }
    }

    // Without a download, a client by its user hash: friends are made and dropped.
    const QByteArray userHash = commands.file.isEmpty() ? ParseFileHash(commands.userHash) : QByteArray();
    CUpDownClient* client =
        commands.admin && host && !userHash.isEmpty() && theApp.clientlist
            ? theApp.clientlist->FindClientByUserHash(reinterpret_cast<const uint8_t*>(userHash.constData()))
            : nullptr;
    if (client && commands.op == u"addfriend")
        host->OnWebAddFriend(*client);
    else if (client && commands.op == u"removefriend" && theApp.friendlist)
    {
        if (CFriend* entry =
                theApp.friendlist->SearchFriend(reinterpret_cast<const uint8_t*>(userHash.constData()), 0, 0))
            host->OnWebRemoveFriend(*entry);
    }

    WebListSettings& list = *view.lists;
    // Without a sort word the directions stay as they are. Each list's words begin with its letter.
    const QString word = commands.sort.toLower();
    if (word.startsWith(u'd'))
        ApplySortParameters(word, commands.sortReverse, DOWNLOAD_SORTS, int(std::size(DOWNLOAD_SORTS)),
                            list.downloadSort, list.downloadSortReverse);
    else if (word.startsWith(u'u'))
        ApplySortParameters(word, commands.sortReverse, UPLOAD_SORTS, int(std::size(UPLOAD_SORTS)), list.uploadSort,
                            list.uploadSortReverse);
    else if (word.startsWith(u'q'))
        ApplySortParameters(word, commands.sortReverse, QUEUE_SORTS, int(std::size(QUEUE_SORTS)), list.queueSort,
                            list.queueSortReverse);
    ApplyShowFlag(commands.showQueue, list.showUploadQueue);
    ApplyShowFlag(commands.showQueueBanned, list.showUploadQueueBanned);
    ApplyShowFlag(commands.showQueueFriend, list.showUploadQueueFriend);
}

QString CWebServer::BuildTransferPage(const WebRequest& request)
{
    if (!request.server)
        return {};
    const auto t = GetTemplates();
    const QString& url = request.url;
    const int32_t sessionId = ParseSessionId(GetUrlParameter(url, QStringLiteral("ses")));
    const QString session = SessionText(sessionId);
    const auto parameter = [&url](const char* name) { return GetUrlParameter(url, QString::fromLatin1(name)); };

    STransferCommands commands;
    commands.admin = IsSessionAdmin(request, session);
    const QString categoryText = parameter("cat");
    if (categoryText.isEmpty())
        commands.category = GetLastCategory(request, sessionId);
    else
    {
        commands.category = ParseSessionId(categoryText);
        SetLastCategory(request, sessionId, commands.category);
    }
    const int category = commands.category;
    commands.clearCompleted = parameter("clearcompleted");
    commands.ed2k = parameter("ed2k");
    commands.menu = parameter("c").toLower();
    commands.menuIndex = parameter("m");
    commands.menuValue = parameter("v");
    commands.priority = parameter("p").toLower();
    commands.op = parameter("op").toLower();
    commands.file = parameter("file");
    commands.name = parameter("name");
    commands.fileCategory = parameter("filecat");
    commands.userHash = parameter("userhash");
    commands.sort = parameter("sort");
    commands.sortReverse = parameter("sortreverse");
    commands.showQueue = parameter("showuploadqueue").toLower();
    commands.showQueueBanned = parameter("showuploadqueuebanned").toLower();
    commands.showQueueFriend = parameter("showuploadqueuefriend").toLower();

    // The commands act on the downloads, which the main thread owns; the rows are read there right after, so the
    // page shows what the commands left. What the call shares lives in the state, which outlives a stop.
    auto state = std::make_shared<STransferState>();
    mainThread->Run(
        [this, state, session, commands]
        {
            const WebListViewAccess view = ListViewOf(session);
            RunTransferCommands(commands, view);
            state->list = *view.lists;
            std::copy(view.download, view.download + std::size(state->downloadHidden), state->downloadHidden);
            std::copy(view.upload, view.upload + std::size(state->uploadHidden), state->uploadHidden);
            std::vector<CPartFile*> files;
            DownloadListView().GetAllFiles(files);
            for (CPartFile* file : files)
                if (IsInTransferCategory(*file, commands.category))
                    state->downloads.push_back(MakeDownloadRow(*this, *file, state->downloadHidden[3] == 0));
            if (theApp.uploadqueue)
                for (const CUpDownClient* client : theApp.uploadqueue->GetUploadingList())
                    state->uploads.push_back(MakeUploadRow(*client));
        },
        RequestStopFd(request));
    const WebListSettings& list = state->list;

    const auto sortRows = [](auto& rows, auto before, int key, bool reverse)
    {
        std::stable_sort(rows.begin(), rows.end(),
                         [&](const auto& a, const auto& b) { return before(a, b, key, reverse); });
    };
    sortRows(state->downloads, DownloadBefore, list.downloadSort, list.downloadSortReverse);
    sortRows(state->uploads, UploadBefore, list.uploadSort, list.uploadSortReverse);

    // The template's own sections first; every value then goes in in one pass.
    const WebTemplates& sections = *t;
    MarkerValues parts = {
        {QStringLiteral("[DownloadHeader]"), sections.sTransferDownHeader},
        {QStringLiteral("[DownloadFooter]"), sections.sTransferDownFooter},
        {QStringLiteral("[UploadHeader]"), sections.sTransferUpHeader},
        {QStringLiteral("[UploadFooter]"), sections.sTransferUpFooter},
    };
    AddWaitingQueueSections(parts, sections, list);
    const QString page = ReplaceMarkers(sections.sTransferImages + sections.sTransferList, parts);

    const QString catSel = category != 0 ? QString::asprintf("&cat=%i", category) : QString();
    MarkerValues markers;
    AddCategoryBoxMarkers(markers, request, category, t->sCatArrow, true, true, session, QString(), false, catSel);

    const auto sortLinks = [&markers](const char* const* names, int count, int current, bool reverse)
    {
        const QString suffix = reverse ? QStringLiteral("&sortreverse=false") : QStringLiteral("&sortreverse=true");
        for (int key = 0; key < count; ++key)
            markers.emplace_back(QString::fromLatin1(names[key]), key == current ? suffix : QString());
    };
    sortLinks(DOWNLOAD_SORT_MARKERS, 10, list.downloadSort, list.downloadSortReverse);
    sortLinks(UPLOAD_SORT_MARKERS, 6, list.uploadSort, list.uploadSortReverse);

    const auto headers = [&markers, &t](const Column* columns, int count, const int* hidden, int current, bool reverse)
    {
        const QString arrow = reverse ? t->sUpArrow : t->sDownArrow;
        for (int i = 0; i < count; ++i)
        {
            const QString name = QString::fromLatin1(columns[i].marker);
            AddColumnMarkers(markers, name, name, LoadWebString(columns[i].label), hidden[i] != 0,
                             columns[i].key == current ? arrow : QString());
        }
    };
    headers(DOWNLOAD_COLUMNS, 8, state->downloadHidden, list.downloadSort, list.downloadSortReverse);
    headers(UPLOAD_COLUMNS, 5, state->uploadHidden, list.uploadSort, list.uploadSortReverse);

    markers.insert(markers.end(), {
                                      {QStringLiteral("[DownloadList]"), LoadWebString(351)},
                                      {QStringLiteral("[UploadList]"), LoadWebString(350)},
                                      {QStringLiteral("[Actions]"), LoadWebString(855)},
                                      {QStringLiteral("[TotalDown]"), LoadWebString(867)},
                                      {QStringLiteral("[TotalUp]"), LoadWebString(868)},
                                      {QStringLiteral("[admin]"), commands.admin ? QStringLiteral("admin") : QString()},
                                      {QStringLiteral("[Session]"), session},
                                      {QStringLiteral("[CatSel]"), catSel},
                                  });
    AddTransferListMarkers(markers, request, state->downloads, state->uploads, commands.admin, session, catSel);
    return ReplaceMarkers(page, markers);
}
