#include "web/server/WebServer.h"

#include "core/registry/ServiceRegistry.h"
#include "core/crypto/HashCoding.h"
#include "core/log/Log.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Formatting.h"
#include "core/text/Localisation.h"
#include "core/text/TextHelpers.h"
#include "files/known/KnownFilesStore.h"
#include "files/queue/DownloadQueue.h"
#include "files/shared/SharedFileIndex.h"
#include "kademlia/node/KadNode.h"
#include "servers/connection/ServerConnect.h"
#include "servers/search/Ed2kSearch.h"
#include "servers/search/SearchParameters.h"
#include "servers/search/SearchResults.h"
#include "web/net/WebConnection.h"
#include "web/server/WebHost.h"
#include "web/server/WebListPage.h"
#include "web/server/WebStrings.h"

#include <algorithm>
#include <limits>
#include <memory>

#include <poll.h>

namespace
{
constexpr int SEARCH_COLUMNS = 4;
constexpr uint64_t MB = 1048576;
constexpr uint32_t MAX_AVAILABILITY = 1000000;
// The first answers of a server search come within this; the page waits for them on its own thread.
constexpr int FIRST_RESULTS_WAIT_MS = 2000;

enum class EResultColour
{
    None,
    Downloading,
    Known,
};

struct SearchRow
{
    SearchFileStruct result;
    EResultColour colour = EResultColour::None;
};

struct SearchPageState
{
    std::vector<SearchRow> rows;
    int sortColumn = 3;
    bool ascending = false;
    int hidden[SEARCH_COLUMNS] = {};
    size_t categoryCount = 0;
};

// What the search form asked for, as text.
struct SearchForm
{
    QString expression;
    QString type;
    QString method;
    QString min;
    QString max;
    QString availability;
    QString extension;
};

struct Started
{
    QString message;
    bool wait = false;
};

// A search the connected network refused (an expression that does not parse, a keyword Kademlia cannot take):
// the page says "Error", the log why.
void Refused(Started& started, const QString& reason)
{
    started.message = CWebServer::LoadWebString(828);
    if (!reason.isEmpty())
        WriteLogWarning(reason);
}

uint64_t MegabytesToBytes(const QString& text)
{
    const uint64_t megabytes = text.toULongLong();
    return std::min<uint64_t>(megabytes, std::numeric_limits<uint64_t>::max() / MB) * MB;
}

std::unique_ptr<SearchParameters> MakeSearchParameters(const SearchForm& form)
{
    static const char* const TYPES[] = {"Arc", "Audio", "Iso", "Doc", "Image", "Pro", "Video", "OvrixCollection"};
    auto parameters = std::make_unique<SearchParameters>();
    parameters->expression = form.expression;
    for (const char* type : TYPES)
        if (form.type == QLatin1String(type))
            parameters->fileType = QByteArray(type);
    parameters->minSize = MegabytesToBytes(form.min);
    parameters->maxSize = MegabytesToBytes(form.max);
    if (parameters->maxSize < parameters->minSize)
        parameters->maxSize = 0;
    parameters->availability = uint32_t(std::min<qulonglong>(form.availability.toULongLong(), MAX_AVAILABILITY));
    parameters->extension = form.extension;
    parameters->searchType = form.method == u"kademlia" ? SearchTypeKademlia
                             : form.method == u"global" ? SearchTypeEd2kGlobal
                                                        : SearchTypeEd2kServer;
    return parameters;
}

QString SourceBucket(uint32_t sources)
{
    if (sources < 5)
        return QStringLiteral("0");
    if (sources < 10)
        return QStringLiteral("5");
    if (sources < 25)
        return QStringLiteral("10");
    if (sources < 50)
        return QStringLiteral("25");
    return QStringLiteral("50");
}

// The results named by their hashes, as the result list's spam command takes its selection.
void MarkResultsAsSpam(const QString& hashes)
{
    if (!theApp.searchlist)
        return;
    std::vector<CSearchFile*> selected;
    for (const QString& piece : hashes.split(u'|', Qt::SkipEmptyParts))
    {
        FileHash hash{};
        if (!DecodeHashFromHex(piece, hash.data()))
            continue;
        if (CSearchFile* result = theApp.searchlist->GetSearchFileByHash(hash.data()))
            selected.push_back(result);
    }
    theApp.searchlist->ToggleSpam(selected);
}

void ReadSearchRows(SearchPageState& state)
{
    if (!theApp.searchlist)
        return;
    std::vector<SearchFileStruct> results;
    theApp.searchlist->GetWebList(results, state.sortColumn);
    for (SearchFileStruct& result : results)
    {
        SearchRow row;
        FileHash hash{};
        if (DecodeHashFromHex(result.fileHash, hash.data()))
        {
            if (theApp.downloadqueue && theApp.downloadqueue->FindFileByHash(hash.data()))
                row.colour = EResultColour::Downloading;
            else if ((theApp.sharedfiles && theApp.sharedfiles->FindFileByHash(hash.data())) ||
                     (theApp.knownfiles && theApp.knownfiles->FindByHash(hash)))
                row.colour = EResultColour::Known;
        }
        row.result = std::move(result);
        state.rows.push_back(std::move(row));
    }
}
} // namespace

QString CWebServer::GetUrlParameterList(const QString& url, const QString& name)
{
    const qsizetype question = url.indexOf(u'?');
    if (question < 0)
        return {};
    QString list;
    const QString prefix = name + u'=';
    // Views: a large form is not copied whole for the pieces asked of it.
    for (const QStringView item : QStringView(url).sliced(question + 1).split(u'&'))
    {
        if (!item.startsWith(prefix, Qt::CaseInsensitive))
            continue;
        const QString value = GetUrlParameter(u'?' + item.toString(), item.first(name.size()).toString());
        if (value.isEmpty())
            break;
        list += value + u'|';
    }
    return list;
}

QString CWebServer::BuildSearchPage(const WebRequest& request)
{
    if (!request.server)
        return {};
    const QString& url = request.url;
    const QString session = RequestSessionText(request);
    const bool admin = IsSessionAdmin(request, session);
    const int category = GetUrlParameter(url, QStringLiteral("cat")).toInt();
    const QString downloads = GetUrlParameterList(url, QStringLiteral("downloads"));
    const QString spam = GetUrlParameterList(url, QStringLiteral("spam"));
    const bool menu = GetUrlParameter(url, QStringLiteral("c")).compare(u"menu", Qt::CaseInsensitive) == 0;
    const QString column = GetUrlParameter(url, QStringLiteral("m"));
    const bool hide = GetUrlParameter(url, QStringLiteral("v")).toLongLong() != 0;
    SearchForm form;
    form.expression = GetUrlParameter(url, QStringLiteral("tosearch"));
    form.type = GetUrlParameter(url, QStringLiteral("type"));
    form.method = GetUrlParameter(url, QStringLiteral("method"));
    form.min = GetUrlParameter(url, QStringLiteral("min"));
    form.max = GetUrlParameter(url, QStringLiteral("max"));
    form.availability = GetUrlParameter(url, QStringLiteral("avail"));
    form.extension = GetUrlParameter(url, QStringLiteral("ext"));
    const QString sort = GetUrlParameter(url, QStringLiteral("sort"));
    const QString sortAscending = GetUrlParameter(url, QStringLiteral("sortAsc"));

    QString message;
    if (form.expression.isEmpty())
        message = LoadWebString(914);
    else if (!admin)
        message = LoadWebString(STRING_WEB_ACCESS_DENIED);
    auto started = std::make_shared<Started>();
    const bool ran = mainThread->Run(
        [this, started, admin, session, category, downloads, spam, menu, column, hide, form]
        {
            const WebListViewAccess view = ListViewOf(session);
            if (admin && host)
                for (const QString& piece : downloads.split(u'|', Qt::SkipEmptyParts))
                    if (piece.size() == 32)
                        host->OnWebEd2kLink(piece, uint32_t(category));
            if (admin)
                MarkResultsAsSpam(spam);
            if (menu && ApplyColumnMenu(column, hide, view.search, SEARCH_COLUMNS) && view.saved)
                SaveColumnHiddenArray(listSettingsFile, view.search, SEARCH_COLUMNS,
                                      QStringLiteral("searchColumnHidden"));
            if (!admin || form.expression.isEmpty())
                return;
            Act(SWebAction(EWebAction::DeleteAllSearches));
            started->message = LoadWebString(924);
            try
            {
                std::unique_ptr<SearchParameters> parameters = MakeSearchParameters(form);
                QString reason;
                const int type = parameters->searchType;
                if (type == SearchTypeKademlia)
                {
                    if (!theApp.kademlia || !theApp.kademlia->GetEngine().IsRunning() ||
                        !theApp.kademlia->GetEngine().IsConnected() || !theApp.ed2kSearch)
                        started->message = LoadWebString(1229);
                    else if (!theApp.ed2kSearch->StartNewSearch(std::move(parameters), &reason))
                        Refused(*started, reason);
                    return;
                }
                if (!theApp.serverconnect || !theApp.serverconnect->IsConnected() || !theApp.ed2kSearch)
                    started->message = LoadWebString(279);
                else if (!theApp.ed2kSearch->StartNewSearch(std::move(parameters), &reason))
                    Refused(*started, reason);
                else
                    started->wait = true;
            }
            catch (...)
            {
                started->message = LoadWebString(828);
            }
        },
        RequestStopFd(request));
    if (!ran)
        return {};
    if (!started->message.isEmpty())
        message = started->message;
    if (started->wait)
    {
        // The connection's own thread waits; a stop of the interface ends the wait.
        pollfd stop{RequestStopFd(request), POLLIN, 0};
        ::poll(&stop, stop.fd >= 0 ? 1 : 0, FIRST_RESULTS_WAIT_MS);
    }

    auto state = std::make_shared<SearchPageState>();
    if (!mainThread->Run(
            [this, state, session, sort, sortAscending]
            {
                // Held while read: a guest's logout on his other connection may drop the session's own copy.
                const WebListViewAccess view = ListViewOf(session);
                if (!sort.isEmpty())
                    view.lists->searchSort = sort.toInt();
                if (!sortAscending.isEmpty())
                    view.lists->searchSortAscending = sortAscending.toLongLong() != 0;
                state->sortColumn = view.lists->searchSort;
                state->ascending = view.lists->searchSortAscending;
                std::copy(view.search, view.search + SEARCH_COLUMNS, std::begin(state->hidden));
                state->categoryCount = CPreferenceStore::GetCategoryCount();
                ReadSearchRows(*state);
            },
            RequestStopFd(request)))
        return {};

    const auto t = GetTemplates();
    std::vector<SearchRow>& rows = state->rows;
    const bool ascending = state->ascending;
    std::stable_sort(rows.begin(), rows.end(),
                     [ascending](const SearchRow& a, const SearchRow& b)
                     {
                         return ListRowBefore(a.result.sortKey.compare(b.result.sortKey, Qt::CaseInsensitive),
                                              ascending);
                     });

    MarkerValues markers;
    struct SearchColumn
    {
        const char* marker;
        uint32_t label;
    };
    static const SearchColumn COLUMNS[SEARCH_COLUMNS] = {
        {"Filename", 254}, {"Filesize", 255}, {"Filehash", 915}, {"Sources", 259}};
    const QString arrow = ascending ? t->sUpArrow : t->sDownArrow;
    for (int i = 0; i < SEARCH_COLUMNS; ++i)
    {
        const QString name = QString::fromLatin1(COLUMNS[i].marker);
        AddColumnMarkers(markers, name, name + u'H', LoadWebString(COLUMNS[i].label), state->hidden[i] != 0,
                         i == state->sortColumn ? arrow : QString());
    }
    for (int i = 0; i <= 5; ++i)
        markers.emplace_back(QStringLiteral("[SORTASCVALUE%1]").arg(i),
                             i == state->sortColumn && ascending ? QStringLiteral("0") : QStringLiteral("1"));
    markers.emplace_back(QStringLiteral("[Session]"), session);

    QString list = ReplaceMarkers(t->sSearchHeader, markers);
    for (const SearchRow& row : rows)
    {
        const SearchFileStruct& r = row.result;
        const QString colour = row.colour == EResultColour::Downloading ? QStringLiteral("<font color=#ff8080>")
                               : row.colour == EResultColour::Known     ? QStringLiteral("<font color=#80ff80>")
                                                                        : QStringLiteral("<font color=#ffffff>");
        const auto cell = [&state, &colour](int index, const QString& value)
        { return state->hidden[index] != 0 ? QString() : colour + value + QStringLiteral("</font>"); };
        QString linkName = r.fileName;
        linkName.replace(u'\'', QStringLiteral("\\'"));
        const QString link = QStringLiteral("ed2k://|file|") + linkName + u'|' + QString::number(r.size) + u'|' +
                             r.fileHash + QStringLiteral("|/");
        list += FillTemplateSlots(
            t->sSearchResultLine,
            {SourceBucket(r.sourceCount), EscapeHtml(link), QStringLiteral("none"), GetFileTypeKeyword(r.fileName),
             cell(0, EscapeHtml(AbbreviateMiddle(r.fileName, 70))), cell(1, FormatByteSize64(r.size)),
             cell(2, r.fileHash), cell(3, QStringLiteral("%1(%2)").arg(r.sourceCount).arg(r.completeSourceCount)),
             r.fileHash});
    }

    const QString catSel = category != 0 ? QString::number(category) : QString();
    if (state->categoryCount > 1)
        AddCategoryBoxMarkers(markers, request, 0, t->sCatArrow, false, false, session, QString(), false, catSel);
    else
        markers.emplace_back(QStringLiteral("[CATBOX]"), QString());
    markers.emplace_back(QStringLiteral("[Message]"), message);
    markers.emplace_back(QStringLiteral("[SEARCHINFOMSG]"), QString());
    markers.emplace_back(QStringLiteral("[RESULTLIST]"), list);
    markers.emplace_back(QStringLiteral("[Result]"), LoadResourceString(361));
    static const std::pair<const char*, uint32_t> LABELS[] = {
        {"[Name]", 354},         {"[Type]", 196},      {"[Any]", 270},     {"[Audio]", 271},   {"[Image]", 272},
        {"[Video]", 274},        {"[Document]", 1247}, {"[CDImage]", 275}, {"[Program]", 273}, {"[Archive]", 276},
        {"[Search]", 430},       {"[Unicode]", 1332},  {"[Size]", 255},    {"[Start]", 358},   {"[USESSERVER]", 495},
        {"[USEKADEMLIA]", 1191}, {"[METHOD]", 876},    {"[SizeMin]", 551}, {"[SizeMax]", 552}, {"[Availabl]", 750},
        {"[Extention]", 749},    {"[Global]", 355},    {"[MB]", 536},      {"[Apply]", 427},   {"[Ed2klink]", 357},
        {"[Download]", 199}};
    AddLabelMarkers(markers, LABELS, &LoadWebString);
    markers.emplace_back(QStringLiteral("[CatSel]"), catSel);
    return ReplaceMarkers(t->sSearch, markers);
}
