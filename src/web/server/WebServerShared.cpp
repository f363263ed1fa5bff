/*
 * Builds the web page of shared files. BuildSharedFilesPage reads the URL parameters and runs one
 * closure on the main thread, which applies the requested changes and copies the files and view
 * settings into a SharedPageState. Sorting and filling in the templates then use that copy, so no
 * live file object is touched off the main thread. Sort keys are positions in SHARED_SORT and
 * column numbers are positions in the COLUMNS table; the comparison, the header links and the
 * hidden flags depend on these two orders.
 */
#include "web/server/WebServer.h"

#include "core/registry/ServiceRegistry.h"
#include "core/registry/MainDialog.h"
#include "core/crypto/HashCoding.h"
#include "core/net/AddressText.h"
#include "core/text/Formatting.h"
#include "core/text/UrlCoding.h"
#include "files/known/KnownFile.h"
#include "files/partfile/PartFile.h"
#include "files/shared/SharedFileIndex.h"
#include "servers/connection/ServerConnect.h"
#include "web/net/WebConnection.h"
#include "web/server/WebHost.h"
#include "web/server/WebListPage.h"

#include <algorithm>
#include <memory>

namespace
{
constexpr int SHARED_COLUMNS = 7;

// One row of the shared-files page, copied from the shared-file index on the main thread.
struct SharedFiles
{
    bool partFile = false;
    QString state;
    QString name;
    QString typeWord;
    uint64_t size = 0;
    uint64_t transferred = 0;
    uint64_t transferredAllTime = 0;
    uint32_t requests = 0;
    uint32_t requestsAllTime = 0;
    uint32_t accepts = 0;
    uint32_t acceptsAllTime = 0;
    QString completeSources;
    // Number behind completeSources, kept for sorting because the text has three forms.
    double completeSourcesValue = 0;
    uint8_t upPriority = PR_NORMAL;
    QString priorityText;
    bool autoPriority = false;
    QString hash;
    QString link;
};

// Carries the results from the main thread to the request. Both the closure and the page builder
// own it through a shared_ptr, so it outlives whichever finishes first.
struct SharedPageState
{
    std::vector<SharedFiles> rows;
    int32_t sortKey = 2;
    bool sortReverse = true;
    int hidden[SHARED_COLUMNS] = {};
    QString message;
};

// The position of a word is its sort key, from 0 for state to 11 for priority. Each all-time key
// must directly follow its session key, as the header links reach it by adding 1.
const SortWord SHARED_SORT[] = {{"state", false},       {"type", false},
                                {"name", true},         {"size", false},
                                {"transferred", false}, {"alltimetransferred", false},
                                {"requests", false},    {"alltimerequests", false},
                                {"accepts", false},     {"alltimeaccepts", false},
                                {"completes", false},   {"priority", false}};

// Release is the highest upload priority, very low the lowest.
int PriorityRank(uint8_t priority)
{
    // Sorting uses this rank and not the raw PR_ value; very low and any unknown value share rank
    // 0.
    switch (priority)
    {
    case PR_VERYHIGH:
        return 4;
    case PR_HIGH:
        return 3;
    case PR_NORMAL:
        return 2;
    case PR_LOW:
        return 1;
    default:
        return 0;
    }
}

// The natural order of the key's values; the state and the type run the other way round: their first click lists
// them from A to Z.
int CompareShared(const SharedFiles& a, const SharedFiles& b, int key)
{
    switch (key)
    {
    // With the operands swapped, "file" counts as greater than "filedown", so complete files lead
    // when the order is reversed.
    case 0:
        return b.state.compare(a.state, Qt::CaseInsensitive);
    case 1:
        return b.typeWord.compare(a.typeWord, Qt::CaseInsensitive);
    case 2:
        return a.name.compare(b.name, Qt::CaseInsensitive);
    case 3:
        return CompareValues(a.size, b.size);
    case 4:
        return CompareValues(a.transferred, b.transferred);
    case 5:
        return CompareValues(a.transferredAllTime, b.transferredAllTime);
    case 6:
        return CompareValues(a.requests, b.requests);
    case 7:
        return CompareValues(a.requestsAllTime, b.requestsAllTime);
    case 8:
        return CompareValues(a.accepts, b.accepts);
    case 9:
        return CompareValues(a.acceptsAllTime, b.acceptsAllTime);
    // Uses the middle of the range: "< 9" counts as 4.5 and so ranks below "5 - 7", which counts
    // as 6.
    case 10:
        return CompareValues(a.completeSourcesValue, b.completeSourcesValue);
    case 11:
        return CompareValues(PriorityRank(a.upPriority), PriorityRank(b.upPriority));
    // An unknown key makes all rows equal, so the stable sort leaves them in the order of the
    // index.
    default:
        return 0;
    }
}

// The automatic choice hides the actual level. These words are for the page; SetUploadPriority
// expects its own lower-case ones.
QString PriorityWord(uint8_t priority, bool automatic)
{
    if (automatic)
        return QStringLiteral("Auto");
    switch (priority)
    {
    case PR_LOW:
        return QStringLiteral("Low");
    case PR_NORMAL:
        return QStringLiteral("Normal");
    case PR_HIGH:
        return QStringLiteral("High");
    case PR_VERYHIGH:
        return QStringLiteral("Release");
    default:
        return QStringLiteral("VeryLow");
    }
}

SharedFiles MakeSharedRow(const CKnownFile& file, bool ownSourceLink)
{
    // Reads the live file, so it has to run on the main thread; the row keeps copies and no
    // pointer to the file.
    SharedFiles row;
    row.partFile = file.IsPartFile();
    row.state = row.partFile ? QStringLiteral("filedown") : QStringLiteral("file");
    row.name = file.GetFileName();
    row.typeWord = GetFileTypeKeyword(row.name);
    row.size = file.GetFileSize();
    const FileTransferStats& stats = file.Statistic();
    row.transferred = stats.GetTransferred();
    row.transferredAllTime = stats.GetAllTimeTransferred();
    row.requests = stats.GetRequests();
    row.requestsAllTime = stats.GetAllTimeRequests();
    row.accepts = stats.GetAccepts();
    row.acceptsAllTime = stats.GetAllTimeAccepts();
    const uint16_t low = file.GetCompleteSourcesCountLo();
    const uint16_t high = file.GetCompleteSourcesCountHi();
    // The bounds 0 and 5 give "< 5", 4 and 4 give "4", 3 and 8 give "3 - 8". Zero is tested first,
    // so 0 and 0 give "< 0".
    if (low == 0)
        row.completeSources = QStringLiteral("< %1").arg(high);
    else if (low == high)
        row.completeSources = QString::number(low);
    else
        row.completeSources = QStringLiteral("%1 - %2").arg(low).arg(high);
    // The middle of the estimate orders the rows; a bound of "< n" counts as its half.
    row.completeSourcesValue = (double(low) + double(high)) / 2;
    row.upPriority = file.GetUpPriority();
    row.autoPriority = file.IsAutoUpPriority();
    row.priorityText = file.GetUploadPriorityText();
    row.hash = HashToHexString(file.GetFileHash().data()).toUpper();
    row.link = ownSourceLink ? theApp.MakeEd2kLinkWithOwnSource(file)
                             : MakeEd2kFileLink(row.name, row.size, file.GetFileHash().data(), true);
    return row;
}

// Sets the upload priority the word names; another word only ends the automatic choice.
void SetUploadPriority(CKnownFile& file, const QString& word)
{
    // The automatic choice is switched off first so that it cannot override the fixed level set
    // below; "auto" switches it back on at the end.
    file.SetAutoUpPriority(false);
    static const std::pair<const char*, uint8_t> WORDS[] = {
        {"verylow", PR_VERYLOW}, {"low", PR_LOW}, {"normal", PR_NORMAL}, {"high", PR_HIGH}, {"release", PR_VERYHIGH}};
    for (const auto& [text, priority] : WORDS)
        if (word == QLatin1String(text))
        {
            file.SetUpPriority(priority);
            // A file still being downloaded also has its own record saved, so the new level is
            // stored at once.
            if (auto* download = dynamic_cast<CPartFile*>(&file))
                download->SavePartMet();
            return;
        }
    if (word == u"auto")
    {
        file.SetAutoUpPriority(true);
        file.UpdateAutoUploadPriority();
    }
}
} // namespace

// Returns an empty page when the request has no server or when the main thread did not run the
// closure.
QString CWebServer::BuildSharedFilesPage(const WebRequest& request)
{
    if (!request.server)
        return {};
    const QString& url = request.url;
    const QString session = RequestSessionText(request);
    const bool admin = IsSessionAdmin(request, session);
    const QString sort = GetUrlParameter(url, QStringLiteral("sort"));
    const QString sortReverse = GetUrlParameter(url, QStringLiteral("sortreverse"));
    const QString hashText = GetUrlParameter(url, QStringLiteral("hash"));
    const QString priority = GetUrlParameter(url, QStringLiteral("prio"));
    const bool menu = GetUrlParameter(url, QStringLiteral("c")).compare(u"menu", Qt::CaseInsensitive) == 0;
    const QString column = GetUrlParameter(url, QStringLiteral("m"));
    const bool hide = GetUrlParameter(url, QStringLiteral("v")).toLongLong() != 0;
    const bool reload = GetUrlParameter(url, QStringLiteral("reload")) == u"true";
    const int64_t maxMB = GetSettings().maxFileUploadSizeMB;

    auto state = std::make_shared<SharedPageState>();
    const bool ran = mainThread->Run(
        [this, state, admin, session, sort, sortReverse, hashText, priority, menu, column, hide, reload]
        {
            const WebListViewAccess view = ListViewOf(session);
            // Writes through to the stored sort of the view, so a later request without sort
            // parameters can keep it; the result is read back below.
            ApplySortParameters(sort, sortReverse, SHARED_SORT, int(std::size(SHARED_SORT)), view.lists->sharedSort,
                                view.lists->sharedSortReverse);
            // A file hash is 16 bytes, so only a text of 32 hex digits can name one; other lengths
            // leave the array empty and the priority change is skipped.
            const QByteArray hash = hashText.size() == 32 ? ParseFileHash(hashText) : QByteArray();
            if (admin && !priority.isEmpty() && !hash.isEmpty() && theApp.sharedfiles)
            {
                CKnownFile* file =
                    theApp.sharedfiles->FindFileByHash(reinterpret_cast<const uint8_t*>(hash.constData()));
                if (file)
                {
                    SetUploadPriority(*file, priority);
                    SWebAction refresh(EWebAction::UpdateSharedFile);
                    refresh.file = file;
                    Act(refresh);
                }
            }
            // ApplyColumnMenu must stand before view.saved in the condition: the change then takes
            // effect in the view even when nothing is to be written to the settings file.
            if (menu && ApplyColumnMenu(column, hide, view.shared, SHARED_COLUMNS) && view.saved)
                SaveColumnHiddenArray(listSettingsFile, view.shared, SHARED_COLUMNS,
                                      QStringLiteral("sharedColumnHidden"));
            if (reload)
            {
                Act(SWebAction(EWebAction::ReloadSharedFiles));
                // The last log line serves as the reply to the reload. It is escaped here because
                // it goes into [Message] as it stands.
                state->message = EscapeHtml(IMainDialog::ReadLastLogLine(), true);
            }
            state->sortKey = view.lists->sharedSort;
            state->sortReverse = view.lists->sharedSortReverse;
            // Copied after the changes above, since view.shared points at settings that other
            // requests can alter once this closure ends.
            std::copy(view.shared, view.shared + SHARED_COLUMNS, std::begin(state->hidden));
            if (!theApp.sharedfiles)
                return;
            // A link naming this client as a source is of use only when others can connect to it,
            // which a low id rules out.
            const bool ownSource = theApp.serverconnect && theApp.serverconnect->IsConnected() &&
                                   !IsLowID(theApp.serverconnect->GetClientID());
            for (size_t i = 0; i < theApp.sharedfiles->GetCount(); ++i)
                if (const CKnownFile* file = theApp.sharedfiles->GetFileByIndex(i))
                    state->rows.push_back(MakeSharedRow(*file, ownSource));
        },
        RequestStopFd(request));
    if (!ran)
        return {};

    // Holding t keeps one set of templates for the whole page, even if ReloadTemplates installs
    // another meanwhile.
    const auto t = GetTemplates();
    const int key = state->sortKey;
    const bool reverse = state->sortReverse;
    // The opposite of the present direction, so that a click on the active header turns the order
    // round.
    const QString suffix = reverse ? QStringLiteral("false") : QStringLiteral("true");
    MarkerValues markers;
    static const std::pair<const char*, int> PLAIN_SORTS[] = {{"State", 0}, {"Type", 1},       {"Name", 2},
                                                              {"Size", 3},  {"Completes", 10}, {"Priority", 11}};
    // The marker word in lower case is also the word in SHARED_SORT. Sorted by size in reverse,
    // [SortSize] becomes "sort=size&sortreverse=false" and [SortName] just "sort=name".
    for (const auto& [word, sortKey] : PLAIN_SORTS)
    {
        const QString lower = QString::fromLatin1(word).toLower();
        markers.emplace_back(QStringLiteral("[Sort") + QString::fromLatin1(word) + u']',
                             QStringLiteral("sort=") + lower +
                                 (sortKey == key ? QStringLiteral("&sortreverse=") + suffix : QString()));
    }
    // A click on the header of a column with two values steps from the session value to the all-time one.
    static const std::tuple<const char*, const char*, int> PAIRED_SORTS[] = {
        {"Transferred", "transferred", 4}, {"Requests", "requests", 6}, {"Accepts", "accepts", 8}};
    // Repeated clicks on Transferred go through four states: session value ascending (key 4,
    // reverse false), session value descending, all-time value ascending (key 5), all-time value
    // descending, and back to the first.
    for (const auto& [marker, word, sessionKey] : PAIRED_SORTS)
    {
        const QString thisRun = QString::fromLatin1(word);
        const QString allTime = QStringLiteral("alltime") + thisRun;
        QString value;
        if (key == sessionKey)
            value = QStringLiteral("sort=") + (reverse ? allTime : thisRun) + QStringLiteral("&sortreverse=") + suffix;
        else if (key == sessionKey + 1)
            value = QStringLiteral("sort=") + (reverse ? thisRun : allTime) + QStringLiteral("&sortreverse=") + suffix;
        else
            value = QStringLiteral("&sort=") + thisRun + QStringLiteral("&sortreverse=false");
        markers.emplace_back(QStringLiteral("[Sort") + QString::fromLatin1(marker) + u']', value);
    }
    markers.emplace_back(QStringLiteral("[Message]"), state->message);

    struct SharedColumn
    {
        const char* marker;
        uint32_t label;
        int firstKey;
        int allTimeKey; // -1: none
    };
    // The order here sets the column index used by state->hidden and by shown() below, so Size is
    // column 4 although its sort key is 3.
    static const SharedColumn COLUMNS[SHARED_COLUMNS] = {{"Filename", 254, 2, -1},    {"FileTransferred", 505, 4, 5},
                                                         {"FileRequests", 503, 6, 7}, {"FileAccepts", 504, 8, 9},
                                                         {"Size", 255, 3, -1},        {"Completes", 1102, 10, -1},
                                                         {"Priority", 231, 11, -1}};
    for (int i = 0; i < SHARED_COLUMNS; ++i)
    {
        const SharedColumn& c = COLUMNS[i];
        QString arrow;
        // A single arrow marks the session value and a double one the all-time value. Sorting by
        // state or type, keys 0 and 1, puts no arrow on any column.
        if (key == c.firstKey)
            arrow = reverse ? t->sUpArrow : t->sDownArrow;
        else if (key == c.allTimeKey)
            arrow = reverse ? t->strUpDoubleArrow : t->strDownDoubleArrow;
        const QString name = QString::fromLatin1(c.marker);
        AddColumnMarkers(markers, name, name, LoadWebString(c.label), state->hidden[i] != 0, arrow);
    }
    markers.emplace_back(QStringLiteral("[Actions]"), LoadWebString(855));
    markers.emplace_back(QStringLiteral("[Reload]"), LoadWebString(374));
    markers.emplace_back(QStringLiteral("[SharedList]"), LoadWebString(289));
    markers.emplace_back(QStringLiteral("[Session]"), session);

    std::vector<SharedFiles>& rows = state->rows;
    std::stable_sort(rows.begin(), rows.end(),
                     [key, reverse](const SharedFiles& a, const SharedFiles& b)
                     { return ListRowBefore(CompareShared(a, b, key), reverse); });

    const QString adminText = admin ? QStringLiteral("admin") : QString();
    const QString requestHash = hashText;
    QString lines;
    for (const SharedFiles& row : rows)
    {
        // A hidden column keeps its marker with an empty value, so the marker text itself is still
        // replaced. The index is the position in COLUMNS.
        const auto shown = [&state](int index, const QString& value)
        { return state->hidden[index] != 0 ? QString() : value; };
        // Part files are excluded, and 0 means no size limit. With a limit of 10, a file must be
        // smaller than 10485760 bytes.
        const bool downloadable = !row.partFile && (maxMB == 0 || row.size < uint64_t(maxMB) * 1048576);
        const QString name = EscapeHtml(row.name, true);
        // Names of up to 40 characters stay whole; longer ones keep 37 plus the dots. The cut
        // comes before the escaping, as cutting escaped text could split an entity in the middle.
        const QString shortName =
            row.name.size() > 40 ? EscapeHtml(row.name.left(37), true) + QStringLiteral("...") : name;
        // The row whose hash the URL names is marked "checked", whether or not its priority was
        // changed. For a file that is not downloadable, the [IFDOWNLOADABLE] pair becomes the
        // opening and closing signs of an HTML comment, which hides the part of the template
        // between them.
        const MarkerValues line = {
            {QStringLiteral("[LastChangedDataset]"), requestHash.compare(row.hash, Qt::CaseInsensitive) == 0
                                                         ? QStringLiteral("checked")
                                                         : QStringLiteral("checked_no")},
            {QStringLiteral("[hash]"), row.hash},
            {QStringLiteral("[FileIsPriority]"),
             row.upPriority == PR_VERYHIGH ? QStringLiteral("release") : QStringLiteral("none")},
            {QStringLiteral("[admin]"), adminText},
            {QStringLiteral("[ed2k]"), EscapeHtml(row.link, true)},
            {QStringLiteral("[fname]"), name},
            {QStringLiteral("[session]"), session},
            {QStringLiteral("[shared-priority]"), PriorityWord(row.upPriority, row.autoPriority)},
            {QStringLiteral("[FileName]"), name},
            {QStringLiteral("[FileType]"), row.typeWord},
            {QStringLiteral("[FileState]"), row.state},
            {QStringLiteral("[Downloadable]"), downloadable ? QStringLiteral("yes") : QStringLiteral("no")},
            {QStringLiteral("[IFDOWNLOADABLE]"), downloadable ? QString() : QStringLiteral("<!--")},
            {QStringLiteral("[/IFDOWNLOADABLE]"), downloadable ? QString() : QStringLiteral("-->")},
            {QStringLiteral("[ShortFileName]"), shown(0, shortName)},
            {QStringLiteral("[FileTransferred]"), shown(1, FormatByteSize64(row.transferred))},
            {QStringLiteral("[FileAllTimeTransferred]"),
             shown(1, QStringLiteral(" (") + FormatByteSize64(row.transferredAllTime) + u')')},
            {QStringLiteral("[FileRequests]"), shown(2, QString::number(row.requests))},
            {QStringLiteral("[FileAllTimeRequests]"),
             shown(2, QStringLiteral(" (") + QString::number(row.requestsAllTime) + u')')},
            {QStringLiteral("[FileAccepts]"), shown(3, QString::number(row.accepts))},
            {QStringLiteral("[FileAllTimeAccepts]"),
             shown(3, QStringLiteral(" (") + QString::number(row.acceptsAllTime) + u')')},
            {QStringLiteral("[FileSize]"), shown(4, FormatByteSize64(row.size))},
            {QStringLiteral("[Completes]"), shown(5, row.completeSources)},
            {QStringLiteral("[Priority]"), shown(6, row.priorityText)},
            {QStringLiteral("[FileHash]"), row.hash},
        };
        lines += ReplaceMarkers(t->sSharedLine, line);
    }
    markers.emplace_back(QStringLiteral("[SharedFilesList]"), lines);
    return ReplaceMarkers(t->sSharedList, markers);
}
