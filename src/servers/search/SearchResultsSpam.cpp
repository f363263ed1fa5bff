/*
 * Scores search results for spam from what was learned from marked files and from the UDP servers'
 * share of spam answers, and keeps that learning on disk. Learning and rating share the same
 * lists: marking a file fills them, and a rating looks the file's hash, names, size, servers and
 * sources up in them and adds the points. The points go to a top-level result and its children
 * together, and a result that becomes or stops being spam moves the counts of the servers that
 * reported it, which feed later ratings. The stored learning must be loaded before anything is
 * added, because loading empties the lists first.
 */
#include "servers/search/SearchResults.h"

#include "core/fs/AtomicFile.h"
#include "core/fs/FileTypes.h"
#include "core/io/FileException.h"
#include "core/io/SafeBufferedFile.h"
#include "core/io/SafeMemFile.h"
#include "core/io/Tag.h"
#include "core/log/Log.h"
#include "core/net/AddressText.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/ErrorText.h"

#include <QDir>

#include <algorithm>
#include <cerrno>

namespace
{
// Tag ids of the records in the filter file, used by both the loader and the saver. Renumbering
// one would make files already written load wrongly; an id the loader does not know is skipped.
enum : uint8_t
{
    SP_FILEFULLNAME = 0x01,
    SP_FILEHASHSPAM = 0x02,
    SP_FILEHASHNOSPAM = 0x03,
    SP_FILESOURCEIP = 0x04,
    SP_FILESERVERIP = 0x05,
    SP_FILESIMILARNAME = 0x06,
    SP_FILESIZE = 0x07,
    // A blob of three 32-bit values: the server's address, its results and its spam results.
    SP_UDPSERVERSPAMRATIO = 0x08,
};

// 5 MiB. A learned size must be nearer than this and also less than 5 percent off, so the
// percentage decides for small files and this limit for large ones.
constexpr uint64_t SIMILAR_SIZE_LIMIT = 5242880;

// Unit costs, characters compared exactly; two rows of the table.
uint32_t EditDistance(const QString& a, const QString& b)
{
    // One column more than b has characters, for the empty prefix, so the row is not empty even
    // when b is. With an empty b the result is the length of a.
    std::vector<uint32_t> previous(size_t(b.size()) + 1);
    std::vector<uint32_t> current(previous.size());
    for (size_t j = 0; j < previous.size(); ++j)
        previous[j] = uint32_t(j);
    for (qsizetype i = 1; i <= a.size(); ++i)
    {
        current[0] = uint32_t(i);
        for (qsizetype j = 1; j <= b.size(); ++j)
            current[size_t(j)] = std::min({previous[size_t(j)] + 1, current[size_t(j - 1)] + 1,
                                           previous[size_t(j - 1)] + (a[i - 1] == b[j - 1] ? 0u : 1u)});
        // The finished row becomes the previous one, which is why the answer is read from previous
        // after the loop. The other row is overwritten in the next round.
        std::swap(previous, current);
    }
    return previous.back();
}

bool SameSubnet(uint32_t a, uint32_t b)
{
    // The first three bytes of the address; the first is the lowest.
    return (a & 0x00FFFFFF) == (b & 0x00FFFFFF);
}
} // namespace

// A full name that was learned decides at once; otherwise the name without its search keywords is
// compared with the learned ones, first for equality and then by edit distance. With markAsNotSpam
// the same walk removes the matches instead of returning at the first. The index then stays where
// it is, because the next entry has moved into the gap.
uint32_t CSearchResults::GetSpamFilenameRatings(const CSearchFile& file, bool markAsNotSpam)
{
    const QString& name = file.GetFileName();
    for (qsizetype i = 0; i < spamFileNames.size();)
    {
        if (spamFileNames[i].compare(name, Qt::CaseInsensitive) != 0)
        {
            ++i;
            continue;
        }
        // A name longer than 10 characters is spam by itself with 80. A shorter one gets 50 and
        // needs support: a similar size adds 10 and just reaches the limit of 60.
        if (!markAsNotSpam)
            return name.size() > 10 ? 80 : 50;
        spamFileNames.removeAt(i);
    }

    uint32_t points = 0;
    const QString similar = file.GetNameWithoutKeywords();
    // A name made up of keywords alone leaves nothing to compare. Without this check it would
    // equal a learned empty name and earn points.
    if (spamSimilarNames.isEmpty() || similar.isEmpty())
        return points;
    for (qsizetype i = 0; i < spamSimilarNames.size();)
    {
        const QString& learned = spamSimilarNames[i];
        if (similar == learned)
        {
            if (!markAsNotSpam)
                return similar.size() > 10 ? 60 : 40;
            spamSimilarNames.removeAt(i);
            continue;
        }
        if (similar.size() > 10)
        {
            const qsizetype difference = std::abs(similar.size() - learned.size());
            // Skips the costly comparison when it cannot succeed: the edit distance is at least
            // the difference in length, so a quotient below 3 here stays below 3 there. For 24
            // characters a learned name of 32 is compared (24 / 8 = 3), one of 33 is not (24 / 9 =
            // 2).
            if (difference == 0 || similar.size() / difference >= 3)
            {
                const uint32_t distance = EditDistance(similar, learned);
                const uint32_t closeness = distance != 0 ? uint32_t(similar.size()) / distance : 0;
                if (closeness >= 3)
                {
                    if (markAsNotSpam)
                    {
                        spamSimilarNames.removeAt(i);
                        continue;
                    }
                    // The walk goes on after a near match, since a later name may be closer or
                    // equal. A 24-character name at distance 4 has closeness 6 and gets 50 points;
                    // at distance 8 it has closeness 3 and gets 40.
                    points = closeness >= 6 ? 50 : std::max<uint32_t>(points, 40);
                }
            }
        }
        ++i;
    }
    return points;
}

// The score is a sum of independent points, and one rating is given to the whole group of parent
// and children. The hash is taken from the file itself, the name from the worst of the group, and
// servers and sources from the top-level result. fromUDPServer is the server whose answer is being
// rated, 0 when the rating has another cause.
void CSearchResults::DoSpamRating(CSearchFile& file, bool clientFile, bool markAsNotSpam, bool updateRow,
                                  uint32_t fromUDPServer)
{
    // With the filter switched off the call has no effect: ratings, learned hashes and server
    // counts stay as they are.
    if (!thePrefs.GetBool(EPref::EnableSearchResultSpamFilter))
        return;
    if (!spamFilterLoaded)
        LoadSpamFilter();

    uint32_t score = 0;
    uint32_t hashPoints = 0;
    uint32_t namePoints = 0;
    uint32_t sizePoints = 0;
    uint32_t serverPoints = 0;
    uint32_t sourcePoints = 0;
    uint32_t heuristicPoints = 0;
    uint32_t onlySpamServerPoints = 0;
    QString details;

    // A hash known as good outweighs the other evidence: the points are not even computed and the
    // rating becomes 0.
    bool surelyNotSpam = false;
    if (const auto known = knownHashes.find(file.GetFileHash()); known != knownHashes.end())
    {
        if (!known->second)
            surelyNotSpam = true;
        else if (!markAsNotSpam)
            score = hashPoints = 100;
        else
            knownHashes.erase(known);
    }

    // Null for a result that stands alone. A result with children is its own parent here, so
    // rating it reaches them too.
    CSearchFile* parent = file.GetListParent() ? file.GetListParent() : file.GetListChildCount() > 0 ? &file : nullptr;
    const CSearchFile& top = file.GetListParent() ? *file.GetListParent() : file;
    static const std::vector<CSearchFile*> noChildren;
    const std::vector<CSearchFile*>& siblings = parent ? ChildrenOf(*parent) : noChildren;

    if (markAsNotSpam)
    {
        // A hash known as spam was erased above and now comes back as good, so later ratings of
        // the file end at 0.
        if (!surelyNotSpam)
            knownHashes[file.GetFileHash()] = false;
        WriteDebugLog("Marked file as No Spam, Old Rating: %u.", file.GetSpamRating());
    }
    else if (!surelyNotSpam)
    {
        if (parent)
        {
            // The highest name rating in the group counts, not the sum, so many answers with the
            // same learned name do not add up.
            namePoints = GetSpamFilenameRatings(*parent, false);
            for (const CSearchFile* child : siblings)
                namePoints = std::max(namePoints, GetSpamFilenameRatings(*child, false));
        }
        else
            namePoints = GetSpamFilenameRatings(file, false);
        score += namePoints;

        if (const uint64_t size = file.GetFileSize(); size != 0)
            for (const uint64_t learned : spamFileSizes)
            {
                const uint64_t difference = size > learned ? size - learned : learned - size;
                // The distance check comes first and keeps the multiplication small. For a size of
                // 1000000, a learned 1040000 is 4 percent off and hits, while 1060000 is 6 percent
                // off and does not.
                if (difference < SIMILAR_SIZE_LIMIT && difference * 100 / size < 5)
                {
                    sizePoints = 10;
                    break;
                }
            }
        score += sizePoints;

        // The first flag is cleared when the servers of the result all look like spammers, the
        // second when they do so without regard to a good share of the server now answering. The
        // second is set only together with the first, so a cleared first flag implies a cleared
        // second. For a peer's file both stay true.
        bool notAllSpam = true;
        bool notAllSpamWithoutCurrent = true;
        if (!clientFile)
        {
            for (const SearchServerEntry& server : top.GetServers())
                if (server.ip != 0 && server.udpAnswer && spamServerIPs.count(server.ip) != 0)
                {
                    const bool single = file.GetServers().size() == 1;
                    // A single reporting server weighs more, and more still while few servers are
                    // learned. 21 together with the 39 of a learned source makes exactly 60, which
                    // is spam; 15 with 39 makes 54, which is not.
                    serverPoints = single && spamServerIPs.size() <= 10 ? 21 : single ? 15 : 10;
                    details += QStringLiteral(" (Serverhit: %1)").arg(IPToString(server.ip));
                    break;
                }
            score += serverPoints;

            notAllSpam = notAllSpamWithoutCurrent = top.GetServers().empty();
            for (const SearchServerEntry& server : top.GetServers())
            {
                // One server that gave the result other than by UDP is enough to clear it of this
                // suspicion, whatever the rest look like.
                if (!server.udpAnswer)
                {
                    notAllSpam = notAllSpamWithoutCurrent = true;
                    break;
                }
                const auto record = udpServerRecords.find(server.ip);
                if (record == udpServerRecords.end())
                    continue;
                const UDPServerRecord& answers = record->second;
                // A record without results, or with more spam than results, counts as 100 percent,
                // which also avoids dividing by 0. Otherwise 5 spam answers of 12 give 41 and
                // clear the result, and 6 of 12 give 50 and do not.
                const uint32_t share = answers.results < answers.spamResults || answers.results == 0
                                           ? 100
                                           : uint32_t(uint64_t(answers.spamResults) * 100 / answers.results);
                if (share < 50)
                {
                    notAllSpam = true;
                    if (server.ip != fromUDPServer)
                        notAllSpamWithoutCurrent = true;
                }
            }
            if (!notAllSpam)
            {
                onlySpamServerPoints = 30;
                score += 30;
                details += QStringLiteral(" (AllSpamServers)");
            }
            else if (!notAllSpamWithoutCurrent)
                details += QStringLiteral(" (AllSpamServersWoCurrent)");

            // Applied only once enough servers have answered or been asked, so that a popular file
            // had the chance to be reported by a better server.
            if (!notAllSpamWithoutCurrent &&
                (GetReceivedUDPAnswers(top.GetSearchID()) >= 3 || GetRequestedUDPAnswers(top.GetSearchID()) >= 5) &&
                top.GetSourceCount() > 100)
            {
                bool subnetHit = false;
                for (const SearchServerEntry& server : top.GetServers())
                {
                    // An address of 0 would match a client ID of 0 as the same subnet.
                    if (server.ip == 0)
                        continue;
                    if (SameSubnet(server.ip, top.GetClientID()))
                    {
                        subnetHit = true;
                        details += QStringLiteral(" (Server: %1 - Source: %2 Hit)")
                                       .arg(IPToString(server.ip), IPToString(top.GetClientID()));
                        break;
                    }
                    for (const SearchSourceEntry& source : top.GetSources())
                        if (SameSubnet(server.ip, source.ip))
                        {
                            subnetHit = true;
                            details += QStringLiteral(" (Server: %1 - Source: %2 Hit)")
                                           .arg(IPToString(server.ip), IPToString(source.ip));
                        }
                }
                const int type = GetFileTypeIdFromName(top.GetFileName());
                // Larger than 100 KiB and smaller than 10 MiB, both limits excluded.
                const bool smallProgram = (type == ED2KFT_PROGRAM || type == ED2KFT_ARCHIVE) &&
                                          top.GetFileSize() > 102400 && top.GetFileSize() < 10485760;
                // 60 is spam by itself. 39 is not, but with the 30 points for servers that are all
                // spammers it makes 69.
                heuristicPoints = smallProgram || subnetHit ? 60 : 39;
                score += heuristicPoints;
            }
        }

        // A client ID is compared as an address only from LOW_ID_LIMIT up; a low ID is a number
        // given out by a server, not an address. The further sources are looked at only when this
        // one does not hit, so the 39 points count once.
        if (IsValidSearchResultClient(top.GetClientID(), top.GetClientPort()) && top.GetClientID() >= LOW_ID_LIMIT &&
            spamSourceIPs.count(top.GetClientID()) != 0)
        {
            sourcePoints = 39;
            details += QStringLiteral(" (Sourceshit: %1)").arg(IPToString(top.GetClientID()));
        }
        else
            for (const SearchSourceEntry& source : top.GetSources())
                if (source.ip != 0 && spamSourceIPs.count(source.ip) != 0)
                {
                    sourcePoints = 39;
                    details += QStringLiteral(" (Sources: %1)").arg(IPToString(source.ip));
                    break;
                }
        score += sourcePoints;

        if (score > 0)
            WriteDebugLog("Spamrating Result: %u. Details: Hash: %u, Name: %u, Size: %u, Server: %u, Sources: %u, "
                          "Heuristic: %u, OnlySpamServers: %u. %s Filename: %s",
                          score, hashPoints, namePoints, sizePoints, serverPoints, sourcePoints, heuristicPoints,
                          onlySpamServerPoints, details, file.GetFileName());
    }

    // Read before the rating is replaced, since the server counts below depend on the change.
    const bool wasSpam = file.IsConsideredSpam();
    const uint32_t rating = markAsNotSpam || surelyNotSpam ? 0 : score;
    if (parent)
    {
        parent->SetSpamRating(rating);
        for (CSearchFile* child : siblings)
            child->SetSpamRating(rating);
    }
    else
        file.SetSpamRating(rating);

    const bool isSpam = file.IsConsideredSpam();
    // A result that turns into spam, or back, is added to or taken from the spam count of the UDP
    // servers listed for it. An unchanged result moves nothing here, so rating it again does not
    // count it twice. The count stops at 0 because it is unsigned.
    if (isSpam != wasSpam)
    {
        for (const SearchServerEntry& server : top.GetServers())
        {
            if (!server.udpAnswer)
                continue;
            const auto record = udpServerRecords.find(server.ip);
            if (record == udpServerRecords.end())
                continue;
            if (isSpam)
                record->second.spamResults += 1;
            else if (record->second.spamResults > 0)
                record->second.spamResults -= 1;
        }
    }
    else if (fromUDPServer != 0 && isSpam)
    {
        // The file was spam already, and another UDP answer has named it: that answer counts
        // against the server that sent it.
        if (const auto record = udpServerRecords.find(fromUDPServer); record != udpServerRecords.end())
            record->second.spamResults += 1;
    }

    if (updateRow && outputList)
        window->UpdateResultRow(parent ? *parent : file);
}

// Learns the file's traits and then rates it again. The hash alone now gives 100 points, so with
// the filter on the file and its group become spam whatever the other traits add.
void CSearchResults::MarkFileAsSpam(CSearchFile& file)
{
    // Must come before the first append: loading clears the lists and would wipe what was just
    // learned.
    if (!spamFilterLoaded)
        LoadSpamFilter();
    spamFileNames.append(file.GetFileName());
    spamSimilarNames.append(file.GetNameWithoutKeywords());
    // Overwrites an earlier entry that held the file as good.
    knownHashes[file.GetFileHash()] = true;
    spamFileSizes.push_back(file.GetFileSize());
    if (IsValidSearchResultClient(file.GetClientID(), file.GetClientPort()) && file.GetClientID() >= LOW_ID_LIMIT)
        spamSourceIPs.insert(file.GetClientID());
    for (const SearchSourceEntry& source : file.GetSources())
        if (source.ip != 0)
            spamSourceIPs.insert(source.ip);
    for (const SearchServerEntry& server : file.GetServers())
        if (server.ip != 0 && server.udpAnswer)
            spamServerIPs.insert(server.ip);
    DoSpamRating(file, false, false, false, 0);
    if (outputList)
        window->UpdateResultRow(file);
}

void CSearchResults::ToggleSpam(const std::vector<CSearchFile*>& selected)
{
    if (selected.empty())
        return;
    // Decided once for the whole selection, because marking the first file already changes the
    // ratings the others would be judged by.
    const bool markSpam = std::any_of(selected.begin(), selected.end(),
                                      [](const CSearchFile* result) { return !result->IsConsideredSpam(); });
    for (CSearchFile* result : selected)
    {
        // The rating is checked again for each file: when a parent and its child are both
        // selected, marking the parent rates the child as spam too, and its name and size are not
        // learned a second time.
        if (!markSpam)
            DoSpamRating(*result, false, true, true, 0);
        else if (!result->IsConsideredSpam())
            MarkFileAsSpam(*result);
    }
    // After learning spam the clean results are rated again, after learning good files the spam
    // ones.
    RecalculateSpamRatings(selected.back()->GetSearchID(), markSpam, !markSpam, true);
}

void CSearchResults::RecalculateSpamRatings(uint32_t searchID, bool expectHigher, bool expectLower, bool updateRows)
{
    SearchListsStruct* search = FindList(searchID);
    if (!search)
        return;
    for (const std::unique_ptr<CSearchFile>& result : search->results)
    {
        // A child is rated along with its parent.
        if (result->GetListParent())
            continue;
        // With both flags set nothing would be rated; with neither set, every top-level result is.
        if ((result->IsConsideredSpam() && expectHigher) || (!result->IsConsideredSpam() && expectLower))
            continue;
        DoSpamRating(*result, false, false, false, 0);
        if (updateRows && outputList)
            window->UpdateResultRow(*result);
    }
}

// Replaces the learned lists with those of the file. The server records are not cleared: the
// file's counts overwrite those of the same address and others stay.
void CSearchResults::LoadSpamFilter()
{
    spamFileNames.clear();
    spamSimilarNames.clear();
    spamServerIPs.clear();
    spamSourceIPs.clear();
    knownHashes.clear();
    spamFileSizes.clear();
    // Set before reading, so that a missing or unreadable file is not opened again for every
    // rating.
    spamFilterLoaded = true;
    spamFilterReadFailed = false;

    CSafeBufferedFile file;
    if (!file.Open(QDir(folder).filePath(QString::fromLatin1(SPAM_FILTER_FILE)), "rb"))
    {
        // A missing file is the normal state before the first save and does not count as a failed
        // read, so saving stays possible.
        if (errno != ENOENT)
        {
            spamFilterReadFailed = true;
            const QString reason = GetSystemErrorText(errno);
            WriteDebugLogError(reason.isEmpty() ? QStringLiteral("Failed to load SearchSpam.met file")
                                                : QStringLiteral("Failed to load SearchSpam.met file - ") + reason);
        }
        return;
    }
    uint32_t goodHashes = 0;
    uint32_t spamHashes = 0;
    try
    {
        if (file.ReadUInt8() != SPAM_FILTER_HEADER)
        {
            spamFilterReadFailed = true;
            WriteDebugLogError("Failed to load searchspam.met, invalid first byte");
            return;
        }
        const uint32_t records = file.ReadUInt32();
        for (uint32_t i = 0; i < records; ++i)
        {
            const CTag tag = CTag::CTagFromFile(file, false);
            // The type is checked as well as the id: a tag of a known id with an unexpected type
            // is passed over, and the loading goes on.
            switch (tag.GetNameID())
            {
            case SP_FILEFULLNAME:
                if (tag.IsStr())
                    spamFileNames.append(tag.GetStr());
                break;
            case SP_FILESIMILARNAME:
                if (tag.IsStr())
                    spamSimilarNames.append(tag.GetStr());
                break;
            case SP_FILESIZE:
                // Sizes beyond 32 bits are written as 64-bit tags, so both widths have to be
                // accepted.
                if (tag.IsInt() || tag.IsInt64())
                    spamFileSizes.push_back(tag.GetInt64());
                break;
            case SP_FILEHASHSPAM:
            case SP_FILEHASHNOSPAM:
                if (tag.IsHash())
                {
                    FileHash hash;
                    std::copy(tag.GetHash(), tag.GetHash() + hash.size(), hash.begin());
                    // If a hash occurs twice, the later record wins.
                    knownHashes[hash] = tag.GetNameID() == SP_FILEHASHSPAM;
                }
                break;
            case SP_FILESERVERIP:
                if (tag.IsInt())
                    spamServerIPs.insert(tag.GetInt());
                break;
            case SP_FILESOURCEIP:
                if (tag.IsInt())
                    spamSourceIPs.insert(tag.GetInt());
                break;
            case SP_UDPSERVERSPAMRATIO:
                // Exactly the three 32-bit values SaveSpamFilter packs, read in the same order.
                if (tag.IsBlob() && tag.GetBlobSize() == 12)
                {
                    CSafeMemFile blob(tag.GetBlob(), 12);
                    const uint32_t ip = blob.ReadUInt32();
                    UDPServerRecord& record = udpServerRecords[ip];
                    record.results = blob.ReadUInt32();
                    record.spamResults = blob.ReadUInt32();
                }
                break;
            default:
                break;
            }
        }
        for (const auto& [hash, spam] : knownHashes)
            (spam ? spamHashes : goodHashes) += 1;
        WriteDebugLog("Loaded search Spam Filter. Entries - ServerIPs: %u, SourceIPs, %u, Hashs: %u, PositiveHashs: "
                      "%u, FileSizes: %u, FullNames: %u, SimilarNames: %u",
                      uint32_t(spamServerIPs.size()), uint32_t(spamSourceIPs.size()), spamHashes, goodHashes,
                      uint32_t(spamFileSizes.size()), uint32_t(spamFileNames.size()),
                      uint32_t(spamSimilarNames.size()));
    }
    catch (const CFileException& error)
    {
        // Entries read before the error stay in use for rating, but the flag keeps SaveSpamFilter
        // from replacing the file with this partial set.
        spamFilterReadFailed = true;
        if (error.GetCause() == CFileException::endOfFile)
            WriteDebugLogError("Failed to load searchspam.met, corrupt");
        else
            WriteDebugLogError("Failed to load searchspam.met, %s", GetSystemErrorText(error.GetOsError()));
    }
}

void CSearchResults::SaveSpamFilter()
{
    if (!spamFilterLoaded || spamFilterReadFailed)
        return;
    CSafeMemFile out(16384);
    out.WriteUInt8(SPAM_FILTER_HEADER);
    // Holds the place of the record count, which is known only after the records are written.
    out.WriteUInt32(0);
    uint32_t records = 0;
    // Writing and counting are tied together here; a record written past this helper would be
    // missing from the count and from the next load.
    auto write = [&](const CTag& tag)
    {
        tag.WriteCompactTag(out, StrEncodingOptionalUtf8);
        ++records;
    };
    for (const QString& name : spamFileNames)
        write(CTag::CTagString(SP_FILEFULLNAME, name));
    for (const QString& name : spamSimilarNames)
        write(CTag::CTagString(SP_FILESIMILARNAME, name));
    // 4294967295 still fits the 32-bit form; one more needs the 64-bit one.
    for (const uint64_t size : spamFileSizes)
        write(CTag::CTagIntById(SP_FILESIZE, size, size > 0xFFFFFFFFu));
    for (const auto& [hash, spam] : knownHashes)
        write(CTag::CTagHash(spam ? SP_FILEHASHSPAM : SP_FILEHASHNOSPAM, hash.data()));
    for (const uint32_t ip : spamServerIPs)
        write(CTag::CTagIntById(SP_FILESERVERIP, ip));
    for (const uint32_t ip : spamSourceIPs)
        write(CTag::CTagIntById(SP_FILESOURCEIP, ip));
    // The counts are kept so that a server's share of spam carries over to the next run.
    for (const auto& [ip, answers] : udpServerRecords)
    {
        CSafeMemFile blob(12);
        blob.WriteUInt32(ip);
        blob.WriteUInt32(answers.results);
        blob.WriteUInt32(answers.spamResults);
        write(CTag::CTagBlob(SP_UDPSERVERSPAMRATIO, 12, blob.GetBuffer()));
    }
    // Goes back to the count, right behind the one-byte header. The position is then in the middle
    // of the data, so the size below is taken from the length and not from the position.
    out.Seek(1, CFileDataIO::begin);
    out.WriteUInt32(records);

    QString error;
    const QByteArray bytes(reinterpret_cast<const char*>(out.GetBuffer()), qsizetype(out.GetLength()));
    if (WriteFileAtomically(QDir(folder).filePath(QString::fromLatin1(SPAM_FILTER_FILE)), bytes, &error))
        WriteDebugLog("Stored searchspam.met, wrote %u records", records);
    else
        WriteDebugLogError("Failed to save searchspam.met, %s", error);
}
