/*
 * Handles both sides of browsing shared files: asking a peer for its folders and files, and
 * answering a peer that asks for ours. As the asking side, RequestSharedFileList sets
 * sharedFilesRequested to 1 and connects, and the request leaves once the connection stands. That
 * field then carries the exchange: a folder list replaces the 1 with the number of folder answers
 * due, and each file list takes one off until 0 allows a new request. As the answering side,
 * MaySeeSharedFiles decides what is revealed, and a refused peer gets an empty list or a denial.
 */
#include "peers/client/UpDownClient.h"

#include "core/registry/ServiceRegistry.h"
#include "core/fs/FileHelpers.h"
#include "core/io/Opcodes.h"
#include "core/io/Packet.h"
#include "core/io/SafeMemFile.h"
#include "core/log/Log.h"
#include "core/settings/PreferenceStore.h"
#include "core/stats/Statistics.h"
#include "core/text/Localisation.h"
#include "files/known/KnownFile.h"
#include "files/partfile/PartFile.h"
#include "files/queue/DownloadQueue.h"
#include "files/shared/SharedFileIndex.h"
#include "servers/search/SearchResults.h"

#include <vector>

namespace
{
constexpr uint32_t STRING_FILES_LIST_REQUESTED = 555;
constexpr uint32_t STRING_ACCEPTED = 556;
constexpr uint32_t STRING_DENIED = 557;
constexpr uint32_t STRING_REQUESTING_SHARED_FILES = 668;
constexpr uint32_t STRING_DIRS_REQUESTED = 950;
constexpr uint32_t STRING_DIR_FILES_REQUESTED = 951;
constexpr uint32_t STRING_SHARES_DIR = 952;
constexpr uint32_t STRING_UNASKED_DIRS = 953;
constexpr uint32_t STRING_DIR_FILES_RECEIVED = 954;
constexpr uint32_t STRING_DIR_FILES_FINISHED = 955;
constexpr uint32_t STRING_UNASKED_DIR_FILES = 956;
constexpr uint32_t STRING_SHARES_DENIED = 957;

constexpr int32_t SEE_SHARE_EVERYBODY = 0;
constexpr int32_t SEE_SHARE_FRIENDS = 1;

// These two folder names exist only in this exchange. SendSharedDirectories offers them and
// SendSharedFilesOfDirectory compares the peer's request with them exactly, so they stay
// untranslated.
const QString INCOMING_FILES_DIR = QStringLiteral("!Incomplete Files");
const QString OTHER_FILES_DIR = QStringLiteral("!Other");

QString Decision(bool allowed)
{
    return LoadResourceString(allowed ? STRING_ACCEPTED : STRING_DENIED);
}

// The folder a shared file counts in: the shared folder it was found through, else its own.
const QString& FolderOfSharedFile(const CKnownFile& file)
{
    return file.GetSharedDirectory().isEmpty() ? file.GetPath() : file.GetSharedDirectory();
}

// Filters a copy of the index's file map. The result holds plain pointers that the caller must not
// delete. Null entries are skipped, and without an index the result is empty and the predicate is
// never called, so a predicate may use theApp.sharedfiles unchecked.
std::vector<CKnownFile*> SharedFilesWhere(const std::function<bool(const CKnownFile&)>& wanted)
{
    std::vector<CKnownFile*> result;
    if (!theApp.sharedfiles)
        return result;
    CSharedFileIndex::FileMap files;
    theApp.sharedfiles->CopySharedFileMap(files);
    for (const auto& entry : files)
        if (entry.second && wanted(*entry.second))
            result.push_back(entry.second);
    return result;
}
} // namespace

QString CUpDownClient::BrowseUserText() const
{
    return userName ? *userName : QString();
}

// Any value other than the two constants hides the files from everyone, friends included. With
// SEE_SHARE_FRIENDS, a friend gets true and a stranger false.
bool CUpDownClient::SharesVisibleTo(bool isFriend)
{
    const int32_t seeShare = thePrefs.GetInt(EPref::SeeShare);
    return seeShare == SEE_SHARE_EVERYBODY || (seeShare == SEE_SHARE_FRIENDS && isFriend);
}

// Starts a browse unless one is still running; a second call only logs a warning until the counter
// is back at 0.
void CUpDownClient::RequestSharedFileList()
{
    if (sharedFilesRequested != 0)
    {
        WriteLogWarningFlags(LogFlagStatusBar, "Requesting shared files from user %s (%u) is already in progress",
                             BrowseUserText(), GetUserIDHybrid());
        return;
    }
    WriteLogLine(true, FormatPrintf(LoadResourceString(STRING_REQUESTING_SHARED_FILES), BrowseUserText()));
    // Set before connecting, because TryToConnect can run ConnectionEstablished at once on a
    // standing connection, and that sends the request only if it finds 1 here. The connect call
    // comes last, as a failed attempt may delete this object.
    sharedFilesRequested = 1;
    TryToConnect(true);
}

void CUpDownClient::SendSharedFilesRequest()
{
    // A peer with the shared-folders flag is asked for its folder list first and then for each
    // folder; other peers are asked for one flat list.
    auto packet = std::make_unique<Packet>(GetFlag(FLAG_SHARED_DIRS) ? OP_ASKSHAREDDIRS : OP_ASKSHAREDFILES, 0);
    theStats.AddUpOverheadOther(packet->GetSize());
    SendPacket(std::move(packet), true);
}

// Writes the optional folder name, the number of files and then one entry per file. The folder
// name is echoed so that the receiver can tell which of its requests this answers.
void CUpDownClient::SendSharedFileEntries(uint8_t opcode, const QString* folder, const std::vector<CKnownFile*>& files)
{
    CSafeMemFile data(1024);
    if (folder)
        data.WriteString(*folder, GetUnicodeSupport() ? StrEncodingRawUtf8 : StrEncodingLocal);
    // Large files are dropped before the count is written, since the count precedes the entries
    // and must match them. With five files, two of them large, a peer without large-file support
    // gets a count of 3 and three entries.
    std::vector<CKnownFile*> sent;
    for (CKnownFile* file : files)
        if (!file->IsLargeFile() || SupportsLargeFiles())
            sent.push_back(file);
    data.WriteUInt32(uint32_t(sent.size()));
    for (CKnownFile* file : sent)
        CSharedFileIndex::WriteFileEntry(data, *file, nullptr, this);
    auto packet = Packet::PacketFromMemFile(data, PROT_EDONKEY, opcode);
    theStats.AddUpOverheadOther(packet->GetSize());
    SendPacket(std::move(packet), true);
}

void CUpDownClient::SendSharedFilesList()
{
    const bool allowed = MaySeeSharedFiles();
    WriteLogLine(true, FormatPrintf(LoadResourceString(STRING_FILES_LIST_REQUESTED), BrowseUserText(),
                                    GetUserIDHybrid(), Decision(allowed)));
    // A refused peer still gets an answer to the flat request: the vector stays empty and a count
    // of 0 is sent. The folder requests answer a refusal with SendSharedDenied instead.
    std::vector<CKnownFile*> files;
    if (allowed)
        files = SharedFilesWhere([](const CKnownFile&) { return true; });
    SendSharedFileEntries(OP_ASKSHAREDFILESANSWER, nullptr, files);
}

void CUpDownClient::SendSharedDirectoriesIfAllowed()
{
    const bool allowed = MaySeeSharedFiles();
    WriteLogLine(true, FormatPrintf(LoadResourceString(STRING_DIRS_REQUESTED), BrowseUserText(), GetUserIDHybrid(),
                                    Decision(allowed)));
    if (allowed)
        SendSharedDirectories();
    else
        SendSharedDenied();
}

void CUpDownClient::SendSharedDenied()
{
    auto packet = std::make_unique<Packet>(OP_ASKSHAREDDENIEDANS, 0);
    theStats.AddUpOverheadOther(packet->GetSize());
    SendPacket(std::move(packet), true);
}

// Offers our folders by pseudonym only, so real paths never leave this machine through this list.
// The peer sends a pseudonym back to SendSharedFilesOfDirectory, which turns it into a folder
// again.
void CUpDownClient::SendSharedDirectories()
{
    if (!IsSocketConnected())
        return;
    QStringList names;
    if (theApp.sharedfiles)
    {
        const SharedFolderSettings& folders = theApp.sharedfiles->GetFolderSettings();
        std::vector<QString> candidates(folders.sharedFolders.begin(), folders.sharedFolders.end());
        candidates.push_back(folders.incomingFolder);
        candidates.insert(candidates.end(), folders.categoryIncomingFolders.begin(),
                          folders.categoryIncomingFolders.end());
        // A folder without a pseudonym is left out, since the peer would have no name to ask for
        // it by.
        for (const QString& folder : candidates)
            if (const QString pseudonym = theApp.sharedfiles->GetPseudoDirName(folder); !pseudonym.isEmpty())
                names.append(pseudonym);
    }
    // One queued download is enough to offer this folder, though a later request lists only
    // downloads with StatusReady, so the peer may find it empty.
    if (theApp.downloadqueue && theApp.downloadqueue->GetFileCount() > 0)
        names.append(INCOMING_FILES_DIR);
    if (theApp.sharedfiles && theApp.sharedfiles->GetSingleFilesFound() &&
        !theApp.sharedfiles->GetSingleSharedFiles().isEmpty())
        names.append(OTHER_FILES_DIR);

    CSafeMemFile data(256);
    // Written only now that the list is complete: the number must equal the strings that follow.
    data.WriteUInt32(uint32_t(names.size()));
    for (const QString& name : names)
        data.WriteString(name, GetUnicodeSupport() ? StrEncodingRawUtf8 : StrEncodingLocal);
    auto packet = Packet::PacketFromMemFile(data, PROT_EDONKEY, OP_ASKSHAREDDIRSANS);
    theStats.AddUpOverheadOther(packet->GetSize());
    SendPacket(std::move(packet), true);
}

// Answers the request for one folder. Permission is tested again here, because a peer may send
// this request without having asked for the folder list, or after the setting has changed.
void CUpDownClient::SendSharedFilesOfDirectory(const QString& requested)
{
    const bool allowed = MaySeeSharedFiles();
    WriteLogLine(true, FormatPrintf(LoadResourceString(STRING_DIR_FILES_REQUESTED), BrowseUserText(), GetUserIDHybrid(),
                                    requested, Decision(allowed)));
    if (!allowed)
    {
        SendSharedDenied();
        return;
    }
    // The name from the peer is only ever a key: it picks one of our pseudonyms, never a path.
    std::vector<CKnownFile*> files;
    // The two reserved names are tried before the pseudonyms. The first lists downloads from the
    // queue, skipping null and unready ones; the second lists shared files whose folder is not
    // itself shared.
    if (requested == INCOMING_FILES_DIR)
    {
        for (size_t i = 0; theApp.downloadqueue && i < theApp.downloadqueue->GetFileCount(); ++i)
            if (CPartFile* file = theApp.downloadqueue->GetFileByIndex(i); file && file->GetStatus(true) == StatusReady)
                files.push_back(file);
    }
    else if (requested == OTHER_FILES_DIR)
        files = SharedFilesWhere([](const CKnownFile& file)
                                 { return !theApp.sharedfiles->IsPathShared(FolderOfSharedFile(file), QString()); });
    else
    {
        // An unknown pseudonym, or a missing index, gives an empty folder. The answer is still
        // sent with a count of 0, because an asking side that counts answers, as
        // ProcessSharedFileList does, would otherwise wait for this one.
        const QString folder = theApp.sharedfiles ? theApp.sharedfiles->GetDirNameByPseudo(requested) : QString();
        if (folder.isEmpty())
            WriteDebugLogError(
                "View shared files: Pseudonym for requested Directory (%s) was not found - sending empty result",
                requested);
        else
            files = SharedFilesWhere([&folder](const CKnownFile& file)
                                     { return CompareDirectoryPaths(FolderOfSharedFile(file), folder) == 0; });
    }
    SendSharedFileEntries(OP_ASKSHAREDFILESDIRANS, &requested, files);
}

// Accepts a folder list only while the counter is 1, then asks for the files of each named folder
// in a packet of its own.
void CUpDownClient::ProcessSharedDirectoriesAnswer(CSafeMemFile& data)
{
    if (sharedFilesRequested != 1)
    {
        WriteLogLine(true, FormatPrintf(LoadResourceString(STRING_UNASKED_DIRS), BrowseUserText(), GetUserIDHybrid()));
        return;
    }
    const uint32_t count = data.ReadUInt32();
    // Every name is read before anything is asked: a list that holds fewer names than it claims sends nothing.
    QStringList names;
    for (uint32_t i = 0; i < count; ++i)
        names.append(data.ReadString(GetUnicodeSupport()));
    for (const QString& name : names)
    {
        WriteLogLine(true,
                     FormatPrintf(LoadResourceString(STRING_SHARES_DIR), BrowseUserText(), GetUserIDHybrid(), name));
        CSafeMemFile request(64);
        request.WriteString(name, GetUnicodeSupport() ? StrEncodingRawUtf8 : StrEncodingLocal);
        auto packet = Packet::PacketFromMemFile(request, PROT_EDONKEY, OP_ASKSHAREDFILESDIR);
        theStats.AddUpOverheadOther(packet->GetSize());
        SendPacket(std::move(packet), true);
    }
    // From here the counter means folder answers still due. A list of three folders sets 3, and
    // each answer lowers it: 2, 1, 0. An empty list sets 0, which ends the browse at once.
    sharedFilesRequested = int32_t(count);
}

void CUpDownClient::ProcessSharedFilesOfDirectoryAnswer(const uint8_t* data, uint32_t size)
{
    CSafeMemFile in(data, size);
    QString folder = in.ReadString(GetUnicodeSupport());
    // One trailing backslash is cut, so "Music\" is logged and passed on as "Music".
    if (folder.endsWith(QLatin1Char('\\')))
        folder.chop(1);
    if (sharedFilesRequested < 1)
    {
        WriteLogLine(true, FormatPrintf(LoadResourceString(STRING_UNASKED_DIR_FILES), BrowseUserText(),
                                        GetUserIDHybrid(), folder));
        return;
    }
    WriteLogLine(
        true, FormatPrintf(LoadResourceString(STRING_DIR_FILES_RECEIVED), BrowseUserText(), GetUserIDHybrid(), folder));
    // The file list starts right after the folder name. If the name took 12 bytes of a 100-byte
    // packet, the remaining 88 go to ProcessSharedFileList.
    const auto position = uint32_t(in.GetPosition());
    ProcessSharedFileList(data + position, size - position, &folder);
    // ProcessSharedFileList has just lowered the counter, so 0 here means that this was the last
    // folder due.
    if (sharedFilesRequested == 0)
        WriteLogLine(true,
                     FormatPrintf(LoadResourceString(STRING_DIR_FILES_FINISHED), BrowseUserText(), GetUserIDHybrid()));
}

void CUpDownClient::ProcessSharedDenied()
{
    WriteLogLine(true, FormatPrintf(LoadResourceString(STRING_SHARES_DENIED), BrowseUserText(), GetUserIDHybrid()));
    // A denial ends the whole browse, whatever was still due, and frees RequestSharedFileList to
    // start another.
    sharedFilesRequested = 0;
}

// Takes one expected answer, from a flat request or from a folder; folder is passed through to
// tell the search list which folder the files belong to.
void CUpDownClient::ProcessSharedFileList(const uint8_t* data, uint32_t size, const QString* folder)
{
    if (sharedFilesRequested <= 0)
        return;
    // Lowered before the data is parsed, so a list that fails to parse still counts as answered.
    --sharedFilesRequested;
    if (theApp.searchlist)
        theApp.searchlist->ProcessSharedFilesAnswer(data, size, *this, folder);
}
