/*
 * Keeps the results of the open searches, merges answers for one file, counts them, and stores and
 * restores them across restarts. Answers from servers, peers and Kademlia each become a
 * CSearchFile and go through AddToList, which picks the list by search id and the file by hash and
 * sums further answers up in a parent entry. Server answers are filed under the search NewSearch
 * made current, or the pending mobile one, so NewSearch has to come before them. LoadSearches has
 * to run before StoreSearches, which otherwise writes nothing.
 */
#include "servers/search/SearchResults.h"

#include "core/registry/ServiceRegistry.h"
#include "core/crypto/HashCoding.h"
#include "core/fs/AtomicFile.h"
#include "core/fs/FileTypes.h"
#include "files/hashing/AICHHashTree.h"
#include "core/io/FileException.h"
#include "core/io/SafeBufferedFile.h"
#include "core/io/SafeMemFile.h"
#include "core/io/Tag.h"
#include "core/log/Log.h"
#include "core/net/AddressText.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/ErrorText.h"
#include "files/known/KnownFile.h"
#include "files/partfile/PartFile.h"
#include "files/queue/DownloadQueue.h"
#include "files/shared/SharedFileIndex.h"
#include "kademlia/node/KadEngine.h"
#include "kademlia/node/KadNode.h"
#include "kademlia/search/SearchManager.h"
#include "kademlia/store/Entry.h"
#include "peers/client/UpDownClient.h"
#include "servers/search/Ed2kSearch.h"
#include "web/mobile/MVServer.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>

namespace
{
// The pieces of a name between the characters ".[]()!-'_ " (split by hand: every result's name goes through it).
QStringList NamePieces(const QString& text)
{
    // The loop runs one step past the last character so that the end closes the last piece like a
    // separator does. Separators in a row leave no empty pieces: "a..b (c)" gives a, b and c.
    static const QString separators = QStringLiteral(".[]()!-'_ ");
    QStringList pieces;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i)
        if (i == text.size() || separators.contains(text[i]))
        {
            if (i > start)
                pieces.append(text.mid(start, i - start));
            start = i + 1;
        }
    return pieces;
}

// Only A to Z: the words of a search are compared the way servers compare them.
QString LowerAscii(QString text)
{
    for (QChar& c : text)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + 32);
    return text;
}

// hash must point to as many bytes as a file hash has; the comparison takes its length from the
// file's side alone.
bool SameHash(const CSearchFile& file, const uint8_t* hash)
{
    return std::equal(file.GetFileHash().begin(), file.GetFileHash().end(), hash);
}

QString StoredSearchesName()
{
    return QString::fromLatin1(CSearchResults::STORED_SEARCHES_FILE);
}

} // namespace

CSearchResults::CSearchResults(QString configFolder) : folder(std::move(configFolder)) {}

CSearchResults::~CSearchResults() = default;

void CSearchResults::SetSearchWindow(ISearchWindow* searchWindow)
{
    // Null brings the headless window back, so the calls through window need no null test.
    window = searchWindow ? searchWindow : &headlessWindow;
}

SearchListsStruct* CSearchResults::FindList(uint32_t searchID)
{
    for (SearchListsStruct& list : searchLists)
        if (list.searchID == searchID)
            return &list;
    return nullptr;
}

const SearchListsStruct* CSearchResults::FindList(uint32_t searchID) const
{
    for (const SearchListsStruct& list : searchLists)
        if (list.searchID == searchID)
            return &list;
    return nullptr;
}

// Sets the type filter and starts the counts again from zero. Results already in a list of this id
// stay, which is why a mobile search removes them before it opens its list.
void CSearchResults::OpenList(uint32_t searchID, const QByteArray& fileType)
{
    FindOrAddList(searchID).fileType = fileType;
    foundFiles[searchID] = 0;
    resultCount[searchID] = 0;
    receivedUDPAnswers[searchID] = 0;
    requestedUDPAnswers[searchID] = 0;
}

// A new list goes to the head, so searchLists runs from the newest search to the oldest. Lookups
// by hash therefore meet the newest search first, and storing walks the list backwards.
SearchListsStruct& CSearchResults::FindOrAddList(uint32_t searchID)
{
    if (SearchListsStruct* list = FindList(searchID))
        return *list;
    searchLists.emplace_front();
    searchLists.front().searchID = searchID;
    return searchLists.front();
}

// Asking for an id that has no list creates an empty one without a file type, which takes results
// of every type.
std::list<std::unique_ptr<CSearchFile>>& CSearchResults::GetResultListForSearch(uint32_t searchID)
{
    return FindOrAddList(searchID).results;
}

// A child has the same hash as its parent and finds the same entry, so the entry's parent is
// compared as well; a child gets the empty list.
const std::vector<CSearchFile*>& CSearchResults::ChildrenOf(const CSearchFile& parent) const
{
    static const std::vector<CSearchFile*> none;
    const SearchListsStruct* search = FindList(parent.GetSearchID());
    if (!search)
        return none;
    const auto entry = search->files.find(parent.GetFileHash());
    return entry != search->files.end() && entry->second.parent == &parent ? entry->second.children : none;
}

// Two limits apply: the number of answers taken in, and the sum of sources they reported. A few
// files with very many sources can fill a search long before the number of answers does.
bool CSearchResults::IsFull(const SearchListsStruct& search) const
{
    return search.answers >= MAX_RESULT_COUNT || GetResultCount(search.searchID) > MAX_RESULT_COUNT;
}

bool CSearchResults::IsSearchFull(uint32_t searchID) const
{
    // Without a list there are no answers to count, and only the sum of sources can decide.
    const SearchListsStruct* search = FindList(searchID);
    return search ? IsFull(*search) : GetResultCount(searchID) > MAX_RESULT_COUNT;
}

// ---- A new search

void CSearchResults::NewSearch(ISearchListView* list, const QByteArray& fileType, uint32_t searchID, int searchType,
                               const QString& expression, bool mobile)
{
    // A null view keeps the one already set.
    if (list)
        outputList = list;
    if (mobile)
    {
        // The phone's searches share one ID: what a search it gave up on received later is no answer to this one.
        RemoveResults(searchID);
        OpenList(searchID, fileType);
        // From now on the next server answer belongs to the mobile search. The return leaves
        // currentSearchID, the search words and the server lists alone, so the search running on
        // the desktop goes on as it was.
        mobileSearchActive = true;
        return;
    }
    OpenList(searchID, fileType);
    // A Kademlia search does not become current, because its results bring their own id. For a
    // server search the lists of asked and answered servers start empty, so a late UDP answer to
    // the previous search is ignored unless that server has been asked again.
    if (searchType == SearchTypeEd2kServer || searchType == SearchTypeEd2kGlobal)
    {
        currentSearchID = searchID;
        requestedServers.clear();
        answeredServers.clear();
    }

    // A "related:" search leaves the word list empty, so nothing is taken out of the names of its
    // results.
    searchWords.clear();
    if (LowerAscii(expression).startsWith(QStringLiteral("related:")))
        return;
    QString rest = expression;
    // A quoted phrase is one word.
    for (qsizetype open = rest.indexOf(u'"'); open >= 0; open = rest.indexOf(u'"', open))
    {
        // The phrase is cut out together with its quotes, and the search for the next quote goes
        // on at the same position, where the following text has moved up. A quote without a
        // partner ends the loop.
        const qsizetype close = rest.indexOf(u'"', open + 1);
        if (close < 0)
            break;
        const QString phrase = LowerAscii(rest.mid(open + 1, close - open - 1));
        if (!phrase.isEmpty())
            searchWords.append(phrase);
        rest.remove(open, close - open + 1);
    }
    // The operators are written in capitals; lower-case "and" is a word like any other.
    for (const char* op : {"AND", "OR", "NOT"})
        rest.remove(QLatin1String(op), Qt::CaseSensitive);
    searchWords += NamePieces(LowerAscii(rest));
}

QString CSearchResults::NameWithoutKeywords(const CSearchFile& file, bool useSearchWords) const
{
    // Whole pieces are compared, not parts of them. With the search word linux,
    // "Linux-Mint_21.iso" splits into linux, mint, 21 and iso and becomes "mint 21 iso".
    QStringList pieces = NamePieces(file.GetFileName().toLower());
    if (useSearchWords)
        pieces.removeIf([this](const QString& piece) { return searchWords.contains(piece); });
    return pieces.join(u' ');
}

// ---- Keeping a result

bool CSearchResults::AddToList(std::unique_ptr<CSearchFile> file, bool clientResponse, uint32_t fromUDPServer)
{
    // False means the result was dropped, and it is destroyed on return: its type is not the one
    // asked for, the search is full, or its file has had too many answers. True covers a new file
    // as well as an answer merged into a known one.
    const uint32_t searchID = file->GetSearchID();
    SearchListsStruct& search = FindOrAddList(searchID);
    // An empty type lets every file through. A peer's list of shared files is not filtered, since
    // it was not asked for by type.
    if (!clientResponse && !search.fileType.isEmpty() && file->GetFileType() != QString::fromLatin1(search.fileType))
        return false;
    if (IsFull(search))
        return false;
    std::list<std::unique_ptr<CSearchFile>>& list = search.results;
    file->SetNameWithoutKeywords(NameWithoutKeywords(*file, !clientResponse && searchID == currentSearchID));

    // A peer's list names the peer as the one source; its own count, when it gives one, is shown as received.
    uint32_t count = file->GetSourceCount();
    if (clientResponse && count == 0)
        count = file->AddSources(1);

    const auto indexed = search.files.find(file->GetFileHash());
    if (indexed == search.files.end())
    {
        // file is empty after the move, so added stands for the result from here on. The list owns
        // it, and the entry in files only points to it.
        CSearchFile& added = *list.emplace_back(std::move(file));
        added.SetListParent(nullptr);
        search.files.emplace(added.GetFileHash(), SearchListsStruct::FileEntry{&added, {}, 1});
        ++search.answers;
        foundFiles[searchID] += 1;
        // The rating comes before the count, because AddResultCount may count fewer sources for a
        // file that is rated as spam.
        DoSpamRating(added, clientResponse, false, false, fromUDPServer);
        AddResultCount(searchID, added.GetFileHash().data(), count, added.IsConsideredSpam());
        if (outputList && !mobileSearchActive)
            outputList->AddResult(added);
        return true;
    }
    SearchListsStruct::FileEntry& entry = indexed->second;
    if (entry.answers >= MAX_ANSWERS_PER_FILE)
        return false;
    ++entry.answers;
    ++search.answers;
    CSearchFile* parent = entry.parent;

    // The first other answer for the file: the parent's own answer becomes its first child.
    if (entry.children.empty())
    {
        // The copy is needed because RecomputeParent soon overwrites the parent with sums over its
        // children; without it, the first answer's name and sources would be lost.
        auto first = std::make_unique<CSearchFile>(*parent);
        first->SetListParent(parent);
        // In a child this number holds the sources reported under its name, while in a parent it
        // is the number of child rows. A first answer that reported no sources counts as one here.
        first->SetListChildCount(std::max<uint32_t>(parent->GetSourceCount(), 1));
        entry.children.push_back(first.get());
        list.push_back(std::move(first));
        parent->SetListChildCount(1);
    }

    uint32_t complete = 0;
    const bool hasComplete = file->TryGetUInt32Tag(FT_COMPLETE_SOURCES, complete);
    CSearchFile* sameName = nullptr;
    // Names that differ only in case share one child row.
    for (CSearchFile* child : entry.children)
        if (child->GetFileName().compare(file->GetFileName(), Qt::CaseInsensitive) == 0)
        {
            sameName = child;
            break;
        }
    CSearchFile& answer = *file;
    // With a child of the same name the new result is not kept. Its count goes to that child, its
    // peer and server go to the parent below, and it is destroyed on return.
    if (sameName)
    {
        // Kademlia answers can report the same sources again, so the larger number stands, while
        // server answers are added up: 5 and then 3 give 5 for Kademlia and 8 for servers.
        sameName->SetListChildCount(file->IsKademlia() ? std::max(sameName->GetListChildCount(), count)
                                                       : sameName->GetListChildCount() + count);
        sameName->AddSources(count);
        if (hasComplete)
            sameName->AddCompleteSources(complete);
    }
    else
    {
        file->SetListParent(parent);
        file->SetListChildCount(count);
        parent->AddListChildCount(1);
    }

    // The peer is noted only if it could be a download source, and only once for the same address,
    // port and server.
    if (answer.GetClientID() != 0 && answer.GetClientPort() != 0 &&
        IsValidSearchResultClient(answer.GetClientID(), answer.GetClientPort()) &&
        CPartFile::CanAddSource(answer.GetClientID(), answer.GetClientPort(), answer.GetClientServerIP(),
                                answer.GetClientServerPort(), nullptr, true))
    {
        const SearchSourceEntry source{answer.GetClientID(), answer.GetClientServerIP(), answer.GetClientPort(),
                                       answer.GetClientServerPort()};
        const std::vector<SearchSourceEntry>& known = parent->GetSources();
        if (std::find(known.begin(), known.end(), source) == known.end())
            parent->AddSource(source);
    }
    if (answer.GetClientServerIP() != 0 && answer.GetClientServerPort() != 0)
    {
        std::vector<SearchServerEntry>& servers = parent->GetServers();
        auto same = std::find_if(servers.begin(), servers.end(),
                                 [&answer](const SearchServerEntry& server) {
                                     return server.ip == answer.GetClientServerIP() &&
                                            server.port == answer.GetClientServerPort();
                                 });
        // A server that listed the file before gets the count added to its entry, which keeps the
        // UDP mark of its first answer.
        if (same != servers.end())
            same->availability += count;
        else
            servers.push_back(
                {answer.GetClientServerIP(), answer.GetClientServerPort(), count, answer.IsServerUDPAnswer()});
    }

    if (!sameName)
    {
        // The plain pointer is taken before the move, after which file no longer holds the result.
        entry.children.push_back(file.get());
        list.push_front(std::move(file));
    }
    // The parent is summed up first, so that the rating sees its new name and sources. Only this
    // answer's count is added to the search, because the parent's sum contains sources that were
    // counted with earlier answers.
    RecomputeParent(entry.children, *parent);
    DoSpamRating(*parent, clientResponse, false, false, fromUDPServer);
    AddResultCount(parent->GetSearchID(), parent->GetFileHash().data(), count, parent->IsConsideredSpam());
    if (outputList && !mobileSearchActive)
        outputList->UpdateSources(*parent);
    return true;
}

// Rebuilds the parent from its children alone, so it can be called again after any change to them
// and does not add up twice. The child with the most sources gives name, size, type and tags; on a
// tie the earlier child stays.
void CSearchResults::RecomputeParent(const std::vector<CSearchFile*>& children, CSearchFile& parent)
{
    uint32_t sources = 0;
    uint32_t complete = 0;
    uint32_t highCounter = 0;
    uint32_t middleCounter = 0;
    uint64_t lowSum = 0;
    uint32_t published = 0;
    const CSearchFile* best = nullptr;
    for (const CSearchFile* child : children)
    {
        if (!best || child->GetListChildCount() > best->GetListChildCount())
            best = child;
        // Kademlia takes the largest source count where servers take the sum, and its complete
        // count stays 0. Children without publish information are left out, so they do not pull
        // the average down.
        if (parent.IsKademlia())
        {
            sources = std::max(sources, child->GetListChildCount());
            if (const uint32_t info = child->GetKadPublishInfo())
            {
                highCounter = std::max(highCounter, info >> 24);
                middleCounter = std::max(middleCounter, (info >> 16) & 0xFF);
                lowSum += info & 0xFFFF;
                ++published;
            }
        }
        else
        {
            sources += child->GetListChildCount();
            complete += child->GetCompleteSourceCount();
        }
    }
    // Without children the parent keeps the values it had.
    if (!best)
        return;
    parent.SetFileSize(best->GetFileSize());
    parent.SetFileName(best->GetFileName(), false, true, false);
    parent.SetFileType(best->GetFileType());
    parent.ClearTags();
    parent.CopyTags(best->GetTags());
    // Set after the copy, because the copied tags may include the best child's own counts, which
    // these sums have to replace.
    parent.SetUInt32Tag(FT_SOURCES, sources);
    parent.SetUInt32Tag(FT_COMPLETE_SOURCES, complete);
    // The upper two bytes are the largest of each kind and the lower 16 bits are the average:
    // 0x02030064 and 0x010500C8 give 2, 5 and (100 + 200) / 2 = 150, so 0x02050096. The test for
    // published avoids a division by zero.
    const uint32_t average = published != 0 ? uint32_t(lowSum / published) : 0;
    parent.SetKadPublishInfo(highCounter << 24 | middleCounter << 16 | (average & 0xFFFF));
}

void CSearchResults::AddResultCount(uint32_t searchID, const uint8_t* fileHash, uint32_t count, bool spam)
{
    // What the user has or fetches already is no news.
    if (theApp.sharedfiles && theApp.sharedfiles->FindFileByHash(fileHash))
        return;
    if (theApp.downloadqueue && theApp.downloadqueue->FindFileByHash(fileHash))
        return;
    // The limit applies only while the spam filter is on, and it lowers what is counted for the
    // search, not the sources shown on the file.
    if (spam && thePrefs.GetBool(EPref::EnableSearchResultSpamFilter))
        count = std::min(count, SPAM_RESULT_COUNT_LIMIT);
    resultCount[searchID] += count;
}

// ---- The kinds of answers

namespace
{
// The list shows one answer's results together, in place of placing each on its own.
class CResultBatch
{
public:
    // The end is told by the destructor, so the list is released even when a short record throws
    // out of the reading loop.
    explicit CResultBatch(CSearchResults& results) : store(results) { store.BeginResults(); }
    ~CResultBatch() { store.EndResults(); }
    CResultBatch(const CResultBatch&) = delete;
    CResultBatch& operator=(const CResultBatch&) = delete;

private:
    CSearchResults& store;
};
} // namespace

void CSearchResults::BeginResults()
{
    // The list told is the one told at the end, whatever shows the results by then.
    batchLists.push_back(outputList);
    if (outputList)
        outputList->BeginResults();
}

void CSearchResults::EndResults()
{
    // A call without a matching BeginResults does nothing.
    if (batchLists.empty())
        return;
    ISearchListView* list = batchLists.back();
    batchLists.pop_back();
    if (list)
        list->EndResults();
}

// The packet holds a 32-bit number of results, the records themselves and, from some servers, one
// more byte that tells whether further results can be asked for. A packet that ends too early
// throws, and the results read before that stay in the list.
uint32_t CSearchResults::ProcessSearchAnswer(const uint8_t* data, uint32_t size, uint32_t serverIP, uint16_t serverPort,
                                             bool* moreResultsAvailable)
{
    // The answer is the pending mobile search's, which ends with it.
    const bool mobile = mobileSearchActive;
    const uint32_t searchID = mobile ? MOBILE_SEARCH_ID : currentSearchID;
    // Cleared before the packet is read, so an answer that throws ends the mobile search as well.
    mobileSearchActive = false;
    CSafeMemFile packet(data, size);
    const uint32_t results = packet.ReadUInt32();
    const CResultBatch batch(*this);
    // A full search ends the reading early, because results beyond the limit would only be
    // dropped.
    for (uint32_t i = 0; i < results && !IsSearchFull(searchID); ++i)
        AddToList(std::make_unique<CSearchFile>(packet, true, searchID, serverIP, serverPort), false, 0);
    if (mobile && theApp.mvserver)
        theApp.mvserver->SearchFinished(false);
    if (moreResultsAvailable)
    {
        *moreResultsAvailable = false;
        // The byte is recognised only if it is exactly what is left after the records; with
        // anything else the answer is no.
        if (packet.GetLength() - packet.GetPosition() == 1)
        {
            const uint8_t more = packet.ReadUInt8();
            *moreResultsAvailable = more == 1;
        }
    }
    return GetResultCount(currentSearchID);
}

uint32_t CSearchResults::ProcessUDPSearchAnswer(CFileDataIO& packet, uint32_t serverIP, uint16_t serverPort)
{
    // The record is read before the server is checked, so the caller's packet stands behind it
    // even when the result is ignored.
    auto result =
        std::make_unique<CSearchFile>(packet, true, currentSearchID, serverIP, serverPort, nullptr, false, true);
    // An answer counts only if SentUDPRequestNotification noted its server for the current search.
    // The address alone is compared, not the port.
    if (std::find(requestedServers.begin(), requestedServers.end(), serverIP) == requestedServers.end())
    {
        WriteDebugLogError("Unrequested or delayed Server UDP Searchresult received from IP %s, ignoring",
                           IPToString(serverIP));
        return 0;
    }
    // One server may send several results; it counts once among the servers that answered, while
    // its record below counts every result.
    if (std::find(answeredServers.begin(), answeredServers.end(), serverIP) == answeredServers.end())
    {
        receivedUDPAnswers[currentSearchID] += 1;
        answeredServers.push_back(serverIP);
    }
    udpServerRecords[serverIP].results += 1;
    AddToList(std::move(result), false, serverIP);
    return GetResultCount(currentSearchID);
}

uint32_t CSearchResults::ProcessSharedFilesAnswer(const uint8_t* data, uint32_t size, const CUpDownClient& client,
                                                  const QString* directory)
{
    // The same peer gets the same id each time, so the answers for its several directories come
    // together in one search.
    const uint32_t searchID = PeerSearchID(client);
    auto parameters = std::make_unique<SearchParameters>();
    parameters->expression = client.GetUserName() ? *client.GetUserName() : QString();
    parameters->searchID = searchID;
    parameters->clientSharedFiles = true;
    // Only a newly opened tab starts the counts again; a further answer from the peer adds to
    // those it has.
    if (window->CreateNewTab(parameters, true))
    {
        foundFiles[searchID] = 0;
        resultCount[searchID] = 0;
    }

    CSafeMemFile packet(data, size);
    const uint32_t results = packet.ReadUInt32();
    const CResultBatch batch(*this);
    for (uint32_t i = 0; i < results; ++i)
    {
        auto result = std::make_unique<CSearchFile>(packet, client.GetUnicodeSupport(), searchID, 0, 0, directory);
        // The record has been read in full by now, so skipping it leaves the packet at the next
        // one.
        if (result->GetFileSize() > OLD_MAX_FILE_SIZE && !client.SupportsLargeFiles())
        {
            WriteDebugLogWarning("Client offers large file (%s) but doesn't announced support for it - ignoring file",
                                 result->GetFileName());
            continue;
        }
        // The address comes from the connected client and replaces what the record carried, so the
        // source AddToList notes is the peer that sent the list.
        result->SetClientID(client.GetIP());
        result->SetClientPort(client.GetUserPort());
        result->SetClientServerIP(client.GetServerIP());
        result->SetClientServerPort(client.GetServerPort());
        if (client.GetServerIP() != 0 && client.GetServerPort() != 0)
            result->AddServer({client.GetServerIP(), client.GetServerPort(), 1, false});
        // Preview needs both a peer that supports it and a name whose type is video.
        result->SetPreviewPossible(client.GetPreviewSupport() &&
                                   GetFileTypeIdFromName(result->GetFileName()) == ED2KFT_VIDEO);
        // Marked as a peer's answer, the result passes the type filter and counts at least one
        // source, the peer itself.
        AddToList(std::move(result), true, 0);
    }
    return GetResultCount(searchID);
}

uint32_t CSearchResults::PeerSearchID(const CUpDownClient& client)
{
    // One id per peer, by its user hash (or address, before it told one), from a range no other search uses.
    const QByteArray key = client.HasValidHash() ? QByteArray(reinterpret_cast<const char*>(client.GetUserHash()), 16)
                                                 : IPPortToString(client.GetIP(), client.GetUserPort()).toLatin1();
    // The next number is used only if the key is new; a known peer keeps its id and nothing moves
    // on.
    const auto [entry, added] = peerSearchIDs.try_emplace(key, nextPeerSearchID);
    // The numbers stay in the peers' range: after 0x7FFFFFFF comes 0x70000000 again, since
    // 0x80000000 already belongs to server searches.
    if (added)
        nextPeerSearchID = nextPeerSearchID + 1 < SERVER_SEARCH_ID_BASE ? nextPeerSearchID + 1 : PEER_SEARCH_ID_BASE;
    return entry->second;
}

void CSearchResults::KadSearchKeywordResult(uint32_t searchID, const uint8_t* fileHash, const QString& name,
                                            uint64_t size, const QString& type, uint32_t kadPublishInfo,
                                            const std::vector<CTag>& extraTags, const KadResultFilter& filter)
{
    // The answer is written as the result record every other answer comes as, and read back by the one reader.
    CSafeMemFile record(250);
    record.WriteHash16(fileHash);
    record.WriteUInt32(0);
    record.WriteUInt16(0);
    // The number of tags is known only after the empty ones are left out, so a zero holds the
    // place here and the real number is written over it at the end.
    const uint64_t countAt = record.GetPosition();
    record.WriteUInt32(0);
    uint32_t tagCount = 0;
    CTag::CTagString(FT_FILENAME, name).WriteTagToFile(record, StrEncodingRawUtf8);
    CTag::CTagIntById(FT_FILESIZE, size, true).WriteTagToFile(record);
    tagCount += 2;
    if (!type.isEmpty())
    {
        CTag::CTagString(0x03, type).WriteTagToFile(record, StrEncodingRawUtf8);
        ++tagCount;
    }
    for (const CTag& tag : extraTags)
    {
        // Empty texts, zero numbers and tags of other kinds are left out and not counted; the
        // reader relies on the count matching the tags that follow.
        if ((tag.IsStr() && !tag.GetStr().isEmpty()) || (tag.IsInt() && tag.GetInt() != 0))
        {
            tag.WriteTagToFile(record, StrEncodingRawUtf8);
            ++tagCount;
        }
    }
    record.Seek(int64_t(countAt), CFileDataIO::begin);
    record.WriteUInt32(tagCount);

    // A result the filter refuses never reaches the list. Without a filter every result is taken.
    if (filter && !filter(name, size, extraTags))
    {
        WriteDebugLogWarning("Kad Searchresult failed sanitize check against search query, ignoring. (%s)", name);
        return;
    }
    // Writing the count left the position in the middle of the record; the reader has to start at
    // the hash.
    record.Seek(0, CFileDataIO::begin);
    auto result = std::make_unique<CSearchFile>(record, true, searchID, 0, 0, nullptr, true, false);
    // The record has no place for this value, so it is set on the finished result, before
    // AddToList merges it.
    result->SetKadPublishInfo(kadPublishInfo);
    AddToList(std::move(result), false, 0);
}

// Has to be called for each server asked, or ProcessUDPSearchAnswer ignores what it sends.
// Requests of a search that is no longer current are not noted.
void CSearchResults::SentUDPRequestNotification(uint32_t searchID, uint32_t serverIP)
{
    if (searchID != currentSearchID)
        return;
    requestedServers.push_back(serverIP);
    requestedUDPAnswers[searchID] = uint32_t(requestedServers.size());
}

namespace
{
uint32_t CountOf(const std::map<uint32_t, uint32_t>& counts, uint32_t searchID)
{
    // Looked up with find so that asking about an unknown search gives 0 and adds no entry.
    const auto found = counts.find(searchID);
    return found != counts.end() ? found->second : 0;
}
} // namespace

// Counts each file once, when its hash first arrives, while GetResultCount sums sources: three
// files with 10 sources each give 3 here and 30 there, unless they are already shared, being
// downloaded or limited as spam.
uint32_t CSearchResults::GetFoundFileCount(uint32_t searchID) const
{
    return CountOf(foundFiles, searchID);
}

uint32_t CSearchResults::GetResultCount(uint32_t searchID) const
{
    return CountOf(resultCount, searchID);
}

uint32_t CSearchResults::GetReceivedUDPAnswers(uint32_t searchID) const
{
    return CountOf(receivedUDPAnswers, searchID);
}

uint32_t CSearchResults::GetRequestedUDPAnswers(uint32_t searchID) const
{
    return CountOf(requestedUDPAnswers, searchID);
}

// ---- Results by hash and by search

std::unique_ptr<CSearchFile> CSearchResults::DetachBestResult()
{
    SearchListsStruct* search = FindList(MOBILE_SEARCH_ID);
    if (!search)
        return nullptr;
    // Ties go to the later result.
    CSearchFile* best = nullptr;
    // Only parents and single answers are compared; a parent already holds the sum over its
    // children, so the children need no look of their own.
    for (const std::unique_ptr<CSearchFile>& result : search->results)
        if (!result->GetListParent() && (!best || result->GetSourceCount() >= best->GetSourceCount()))
            best = result.get();
    if (!best)
        return nullptr;
    // The file leaves the list with the answers listed under it.
    const auto entry = search->files.find(best->GetFileHash());
    // Taken out before the entry is erased, since erasing destroys its vector and the pointers are
    // needed to find the children in the list.
    const std::vector<CSearchFile*> children = std::move(entry->second.children);
    search->files.erase(entry);
    std::unique_ptr<CSearchFile> detached;
    search->results.remove_if(
        [&](std::unique_ptr<CSearchFile>& kept)
        {
            if (kept.get() == best)
            {
                // The result is moved out before its list element goes, so it survives and passes
                // to the caller, while the children are destroyed with theirs.
                detached = std::move(kept);
                return true;
            }
            return std::find(children.begin(), children.end(), kept.get()) != children.end();
        });
    return detached;
}

// Gives the parent from the newest search that holds the hash, never a child, and null if none
// does. The search keeps ownership, so the pointer ends with the result's removal.
CSearchFile* CSearchResults::GetSearchFileByHash(const uint8_t* fileHash) const
{
    FileHash key;
    std::copy(fileHash, fileHash + key.size(), key.begin());
    for (const SearchListsStruct& search : searchLists)
        if (const auto entry = search.files.find(key); entry != search.files.end())
            return entry->second.parent;
    return nullptr;
}

void CSearchResults::SetNotesSearchRunning(const uint8_t* fileHash, bool running)
{
    // The same file can stand in several searches and under several names, and every one of these
    // rows gets the mark.
    for (SearchListsStruct& search : searchLists)
        for (std::unique_ptr<CSearchFile>& result : search.results)
            if (SameHash(*result, fileHash))
                result->SetNotesSearchRunning(running);
}

bool CSearchResults::AddNotes(const Kademlia::CEntry& note, const uint8_t* fileHash)
{
    bool taken = false;
    for (SearchListsStruct& search : searchLists)
        for (std::unique_ptr<CSearchFile>& result : search.results)
            if (SameHash(*result, fileHash))
            {
                // Each matching result gets a copy of its own. The answer is true as soon as one
                // of them takes the note.
                std::unique_ptr<Kademlia::CEntry> copy = note.Copy();
                if (result->AddKadNote(copy))
                    taken = true;
            }
    return taken;
}

void CSearchResults::DownloadByHash(const uint8_t* fileHash, uint32_t category)
{
    // Without a result for the hash or without a download queue nothing happens.
    if (CSearchFile* result = GetSearchFileByHash(fileHash); result && theApp.downloadqueue)
        theApp.downloadqueue->AddFromSearchResult(*result, 2, category);
}

// The pointer is dead after this call, and for a parent so are the pointers to its children.
void CSearchResults::RemoveResult(CSearchFile* result)
{
    SearchListsStruct* search = FindList(result->GetSearchID());
    if (!search)
        return;
    const auto entry = search->files.find(result->GetFileHash());
    if (entry == search->files.end())
        return;
    // A file goes with the answers listed under it; an answer leaves its file's sums.
    std::vector<CSearchFile*> doomed{result};
    if (entry->second.parent == result)
    {
        doomed.insert(doomed.end(), entry->second.children.begin(), entry->second.children.end());
        search->files.erase(entry);
    }
    else
    {
        // The child leaves first, so the new sums no longer contain its sources. When the last
        // child goes, the parent keeps the values it had and a child count of 0.
        std::vector<CSearchFile*>& children = entry->second.children;
        const auto child = std::find(children.begin(), children.end(), result);
        if (child == children.end())
            return;
        children.erase(child);
        entry->second.parent->SetListChildCount(uint32_t(children.size()));
        RecomputeParent(children, *entry->second.parent);
    }
    // The window hears of each result while it still exists; only then does the list destroy them.
    for (CSearchFile* gone : doomed)
        window->RemoveResult(*gone);
    search->results.remove_if([&doomed](const std::unique_ptr<CSearchFile>& kept)
                              { return std::find(doomed.begin(), doomed.end(), kept.get()) != doomed.end(); });
}

void CSearchResults::RemoveResults(uint32_t searchID)
{
    // Told first, so that whoever still shows one of the results lets go of it while it exists.
    window->SearchRemoved(searchID);
    searchLists.remove_if([searchID](const SearchListsStruct& search) { return search.searchID == searchID; });
}

void CSearchResults::RemoveAllSearches()
{
    // The window must not change searchLists while it is being told, because the loop is still
    // walking it.
    for (const SearchListsStruct& search : searchLists)
        window->SearchRemoved(search.searchID);
    searchLists.clear();
}

void CSearchResults::ShowResults(uint32_t searchID)
{
    const SearchListsStruct* search = FindList(searchID);
    if (!outputList || !search)
        return;
    // The rows arrive in the list as one batch. Children are not added themselves: UpdateSources
    // on an expanded parent brings them in.
    const CResultBatch batch(*this);
    for (const std::unique_ptr<CSearchFile>& result : search->results)
    {
        if (result->GetListParent())
            continue;
        outputList->AddResult(*result);
        if (result->IsListExpanded() && result->GetListChildCount() > 0)
            outputList->UpdateSources(*result);
    }
}

void CSearchResults::GetWebList(std::vector<SearchFileStruct>& rows, int sortColumn) const
{
    for (const SearchListsStruct& search : searchLists)
        for (const std::unique_ptr<CSearchFile>& result : search.results)
        {
            // Children are left out, since their parent stands for them, and so are results
            // without a size or a name.
            if (result->GetListParent() || result->GetFileSize() == 0 || result->GetFileName().isEmpty())
                continue;
            SearchFileStruct row;
            row.fileName = result->GetFileName();
            row.fileType = result->GetFileTypeDisplayName();
            row.fileHash = HashToHexString(result->GetFileHash().data());
            row.size = result->GetFileSize();
            row.sourceCount = result->GetSourceCount();
            row.completeSourceCount = result->GetCompleteSourceCount();
            // The caller sorts by text, so each column turns into a text key; an unknown column
            // leaves the key empty.
            switch (sortColumn)
            {
            case 0:
                row.sortKey = row.fileName;
                break;
            case 1:
                row.sortKey = QStringLiteral("%1").arg(row.size, 10);
                break;
            case 2:
                row.sortKey = row.fileHash;
                break;
            case 3:
                // Zeros in front make text order follow number order: 42 becomes 000000042 and
                // sorts before 000000100.
                row.sortKey = QStringLiteral("%1").arg(row.sourceCount, 9, 10, QLatin1Char('0'));
                break;
            case 4:
                row.sortKey = row.fileType;
                break;
            default:
                break;
            }
            rows.push_back(std::move(row));
        }
}

// ---- StoredSearches.met

void CSearchResults::StoreSearches()
{
    // Nothing is written until LoadSearches has run, nor after it failed to set an unreadable file
    // aside, so the stored searches are not overwritten unread.
    if (!thePrefs.GetBool(EPref::StoreSearches) || !storedSearchesLoaded)
        return;
    CSafeMemFile out(16384);
    out.WriteUInt8(STORED_SEARCHES_HEADER);
    out.WriteUInt8(STORED_SEARCHES_VERSION);
    // Holds the place of the number of searches, which is known only after those without
    // parameters are skipped. It sits at offset 2, behind the header and version bytes, where the
    // Seek below returns to it.
    out.WriteUInt16(0);
    uint16_t stored = 0;
    // Oldest first: new searches are at the head.
    for (auto search = searchLists.rbegin(); search != searchLists.rend() && stored < 0xFFFF; ++search)
    {
        const SearchParameters* parameters = window->GetSearchParams(search->searchID);
        if (!parameters)
            continue;
        // A parent is the sum of its children and is built from them again on loading; written as well, every
        // source of it would count twice after each restart.
        auto isAnswer = [](const std::unique_ptr<CSearchFile>& result)
        { return result->GetListParent() != nullptr || result->GetListChildCount() == 0; };
        parameters->WriteStoredForm(out);
        // The count and the loop use the same test, because the reader takes exactly this many
        // records. A file with two names writes its two children and not the parent; a file with
        // one answer writes itself.
        out.WriteUInt32(uint32_t(std::count_if(search->results.begin(), search->results.end(), isAnswer)));
        for (const std::unique_ptr<CSearchFile>& result : search->results)
            if (isAnswer(result))
                result->StoreToFile(out);
        ++stored;
    }
    out.Seek(2, CFileDataIO::begin);
    out.WriteUInt16(stored);

    QString error;
    const QByteArray bytes(reinterpret_cast<const char*>(out.GetBuffer()), qsizetype(out.GetLength()));
    if (WriteFileAtomically(QDir(folder).filePath(StoredSearchesName()), bytes, &error))
        WriteDebugLog("Stored %u open search for restoring on next start", unsigned(stored));
    else
        WriteDebugLogError("Failed to save %s, %s", StoredSearchesName(), error);
}

void CSearchResults::LoadSearches()
{
    // Set before the file is opened, so a first start without a file can still store its searches
    // at the end.
    storedSearchesLoaded = true;
    const QString path = QDir(folder).filePath(StoredSearchesName());
    CSafeBufferedFile file;
    if (!file.Open(path, "rb"))
    {
        // A file that does not exist is normal and goes unreported.
        if (errno != ENOENT)
        {
            const QString reason = GetSystemErrorText(errno);
            WriteDebugLogError(reason.isEmpty() ? QStringLiteral("Failed to load StoredSearches.met file")
                                                : QStringLiteral("Failed to load StoredSearches.met file - ") + reason);
        }
        return;
    }

    // A file that does not read to its end is kept aside, never replaced at exit by the searches that did read.
    const auto setAside = [&](const QString& reason, const QString& lost)
    {
        // If the file cannot be set aside, storing is switched off for this run.
        if (!SetAsideUnreadableStateFile(path, reason, lost))
            storedSearchesLoaded = false;
    };
    uint32_t highestKadID = 0;
    uint32_t highestServerID = 0;
    unsigned restored = 0;
    bool kadRead = false;
    bool serverRead = false;
    try
    {
        if (file.ReadUInt8() != STORED_SEARCHES_HEADER)
        {
            WriteDebugLogError("Failed to load %s, invalid first byte", StoredSearchesName());
            setAside(QStringLiteral("invalid first byte"), QStringLiteral("the stored searches"));
            return;
        }
        if (const uint8_t version = file.ReadUInt8(); version != STORED_SEARCHES_VERSION)
        {
            setAside(QStringLiteral("unknown version %1").arg(version), QStringLiteral("the stored searches"));
            return;
        }
        const uint16_t searches = file.ReadUInt16();
        for (uint16_t i = 0; i < searches; ++i, ++restored)
        {
            std::unique_ptr<SearchParameters> parameters = SearchParameters::FromStoredForm(file);
            const uint32_t results = file.ReadUInt32();
            // A stored automatic search counts as a server search. A global search with an id
            // below the server range can only have got it from Kademlia, so it becomes a Kademlia
            // search.
            if (parameters->searchType == SearchTypeAutomatic)
                parameters->searchType = SearchTypeEd2kServer;
            else if (parameters->searchType == SearchTypeEd2kGlobal && parameters->searchID < SERVER_SEARCH_ID_BASE)
                parameters->searchType = SearchTypeKademlia;
            // An id of all ones is no search's and moves no counter.
            if (parameters->clientSharedFiles)
            {
                // Peers that answer later are numbered after the restored lists, so their results
                // do not end up in one of them.
                if (parameters->searchID >= PEER_SEARCH_ID_BASE && parameters->searchID < SERVER_SEARCH_ID_BASE)
                    nextPeerSearchID = std::max(nextPeerSearchID, parameters->searchID + 1);
            }
            else if (parameters->searchID != NO_SEARCH_ID)
            {
                if (parameters->searchType == SearchTypeKademlia)
                {
                    highestKadID = std::max(highestKadID, parameters->searchID);
                    kadRead = true;
                }
                else
                {
                    highestServerID = std::max(highestServerID, parameters->searchID);
                    serverRead = true;
                }
            }
            // A stored "Pro" type would find nothing: servers no longer send it.
            if (parameters->fileType == "Pro")
                parameters->fileType.clear();

            // Copied out because CreateNewTab is handed the parameters, and the loop over the
            // results still needs these values afterwards.
            const uint32_t searchID = parameters->searchID;
            const int searchType = parameters->searchType;
            const bool clientSharedFiles = parameters->clientSharedFiles;
            // A search started before the restore keeps its ID and its results; the stored one of that ID is
            // read past. The restored ones are not made current: a running search goes on receiving.
            const bool taken = window->GetSearchParams(searchID) != nullptr;
            if (taken)
                WriteDebugLogWarning("Stored search %u \"%s\" is not restored: a new search took its ID", searchID,
                                     parameters->expression);
            else
            {
                OpenList(searchID, parameters->fileType);
                window->CreateNewTab(parameters, false);
            }
            // The records are read even if the search is not restored, or the next search would be
            // read from the middle of this one. AddToList builds the parents again as the answers
            // come in.
            for (uint32_t r = 0; r < results; ++r)
            {
                auto result = std::make_unique<CSearchFile>(file, true, searchID, 0, 0, nullptr,
                                                            searchType == SearchTypeKademlia, false);
                if (!taken)
                    AddToList(std::move(result), clientSharedFiles, 0);
            }
        }
    }
    catch (const CFileException& error)
    {
        // The searches read so far stay. If two were complete and the third broke off, restored is
        // 2 and the message names search 3.
        const QString reason = error.GetCause() == CFileException::endOfFile
                                   ? QStringLiteral("corrupt")
                                   : GetSystemErrorText(error.GetOsError());
        WriteDebugLogError("Failed to load %s, %s", StoredSearchesName(), reason);
        setAside(reason, QStringLiteral("the stored searches from search %1 on").arg(restored + 1));
    }
    WriteDebugLog("Restored %u open searches from %s", restored, StoredSearchesName());
    // New searches are numbered after the restored ones, which keep their ids.
    if (kadRead)
    {
        // This also runs after a read error, so the ids of the searches restored before it are not
        // given out again. The window and the Kademlia engine number searches separately and both
        // have to be told.
        window->SetNextKadSearchID(highestKadID + 1);
        if (theApp.kademlia)
            theApp.kademlia->GetEngine().GetSearchManager().SetNextSearchID(highestKadID + 1);
    }
    if (serverRead)
    {
        // Never below the server range: a highest id of 0x80000004 gives 0x80000005, while a
        // highest id of 500 gives 0x80000000.
        const uint32_t next = std::max(highestServerID + 1, SERVER_SEARCH_ID_BASE);
        window->SetNextServerSearchID(next);
        if (theApp.ed2kSearch)
            theApp.ed2kSearch->SetNextSearchID(next);
    }
}
