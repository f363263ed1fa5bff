/*
 * Owns the user's friends and mirrors them in one file in the configuration folder, and in a list
 * control while one is attached. The constructor loads the file, each addition or removal writes
 * it out again, SaveIfDue catches up on changes made inside the entries, and the destructor saves
 * a last time. Reading and writing both go through a memory image, so parsing works on a complete
 * copy of the file. A file that cannot be read is set aside, and if that fails, keepFile blocks
 * saving for the rest of the run.
 */
#include "peers/friends/FriendRegistry.h"

#include "core/crypto/HashCoding.h"
#include "core/fs/AtomicFile.h"
#include "core/io/FileException.h"
#include "core/io/SafeMemFile.h"
#include "core/log/Log.h"
#include "core/net/AddressText.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/ErrorText.h"
#include "core/text/Localisation.h"
#include "peers/client/UpDownClient.h"
#include "peers/friends/Friend.h"
#include "peers/friends/FriendListControl.h"
#include "platform/Clock.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstring>

namespace
{
constexpr uint32_t STRING_CORRUPT = 684;
constexpr uint32_t STRING_READ_ERROR = 685;
constexpr uint32_t STRING_SAVE_FAILED = 62811;
constexpr qsizetype MAX_ERROR_TEXT = 512;
const char* const FILE_NAME = "ovfriends.met";
} // namespace

CFriendRegistry::CFriendRegistry(const QString& configFolder) : configDir(configFolder)
{
    // Sets keepFile, so it has to run before any save. No list control is attached yet;
    // FillListControl shows the loaded friends later.
    LoadList();
    // Counts the first interval from now. Left at 0, the tick would make the first SaveIfDue save
    // at once on a machine that has been up longer than the interval.
    lastSaveTick = ::GetTickCount();
}

CFriendRegistry::~CFriendRegistry()
{
    // Has to come before the list is emptied, or a file without friends would replace the full
    // one.
    SaveList();
    // The list shows the friends by pointer: it must let go of them first.
    if (listControl)
        listControl->DeleteAllItems();
    friends.clear();
}

QString CFriendRegistry::FilePath() const
{
    return QDir(configDir).filePath(QString::fromLatin1(FILE_NAME));
}

bool CFriendRegistry::LoadList()
{
    QFile source(FilePath());
    if (!source.open(QIODevice::ReadOnly))
    {
        // A file that does not exist is the normal first start: nothing is logged or set aside,
        // and keepFile stays false so that the first save can create it.
        if (source.exists())
        {
            WriteLogErrorFlags(LogFlagStatusBar,
                               FormatPrintf(LoadResourceString(STRING_READ_ERROR), source.errorString()));
            SetAside(source.errorString());
        }
        return false;
    }
    const QByteArray data = source.readAll();
    if (source.error() != QFileDevice::NoError)
    {
        WriteLogErrorFlags(LogFlagStatusBar, FormatPrintf(LoadResourceString(STRING_READ_ERROR), source.errorString()));
        SetAside(source.errorString());
        return false;
    }
    source.close();

    CSafeMemFile file(reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size()));
    try
    {
        // The empty case is tested first because reading the header byte from no data would throw,
        // and the file would then be reported as ending within a record.
        if (data.isEmpty() || file.ReadUInt8() != MET_HEADER)
        {
            WriteLogErrorFlags(LogFlagStatusBar, LoadResourceString(STRING_CORRUPT));
            SetAside(data.isEmpty() ? QStringLiteral("it is empty") : QStringLiteral("it is no friends list"));
            return false;
        }
        const uint32_t count = file.ReadUInt32();
        // The count comes from the file and is not trusted for allocation. If it says 10 and the
        // data ends in the fourth record, ReadRecord throws, the half-read entry is destroyed and
        // three friends remain.
        for (uint32_t i = 0; i < count; ++i)
        {
            auto entry = std::make_unique<CFriend>();
            entry->ReadRecord(file);
            friends.push_back(std::move(entry));
        }
        return true;
    }
    catch (const CFileException& error)
    {
        if (error.GetCause() == CFileException::endOfFile)
        {
            WriteLogErrorFlags(LogFlagStatusBar, LoadResourceString(STRING_CORRUPT));
            SetAside(QStringLiteral("it ends within a friend's record"));
        }
        else
        {
            const QString reason = GetSystemErrorText(error.GetOsError()).left(MAX_ERROR_TEXT);
            WriteLogErrorFlags(LogFlagStatusBar, FormatPrintf(LoadResourceString(STRING_READ_ERROR), reason));
            SetAside(reason);
        }
    }
    return false;
}

// Decides whether later saves may replace the file: only when the unreadable one was kept aside
// successfully. Call it after the records have been read, since the wording depends on whether any
// friend was recovered.
void CFriendRegistry::SetAside(const QString& reason)
{
    // The friends read before the damage stay; those after it are in the copy kept aside.
    keepFile = !SetAsideUnreadableStateFile(FilePath(), reason,
                                            friends.empty() ? QStringLiteral("the friends")
                                                            : QStringLiteral("the friends after the damage"));
}

bool CFriendRegistry::SaveList()
{
    if (keepFile)
        return false;
    if (CPreferenceStore::GetLogFileSaving())
        WriteDebugLog("Saving friends list file \"%s\"", FILE_NAME);
    // Set before the write, so a failed save is not repeated on every SaveIfDue call but waits a
    // full interval, or until the next change to the list.
    lastSaveTick = ::GetTickCount();

    CSafeMemFile file(16384);
    file.WriteUInt8(MET_HEADER);
    file.WriteUInt32(uint32_t(friends.size()));
    for (const auto& entry : friends)
        entry->WriteRecord(file);

    // Written beside the old file and renamed over it: a failed save keeps the friends of the last one.
    const QByteArray bytes(reinterpret_cast<const char*>(file.GetBuffer()), qsizetype(file.GetLength()));
    return WriteStateFile(FilePath(), bytes, LoadResourceString(STRING_SAVE_FAILED));
}

void CFriendRegistry::SaveIfDue()
{
    // The unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to
    // 0x00000100 it gives 512 ms.
    if (::GetTickCount() - lastSaveTick > SAVE_INTERVAL_MS)
        SaveList();
}

CFriend* CFriendRegistry::SearchFriend(const uint8_t* hash, uint32_t ip, uint16_t port) const
{
    for (const auto& entry : friends)
    {
        // When both sides have a hash, it alone decides: a friend with another hash is passed over
        // even if address and port agree. With a hash missing on either side, address and port
        // must both match and be non-zero. The first match in list order is returned.
        if (hash && entry->HasUserHash())
        {
            if (std::memcmp(entry->GetUserHash().data(), hash, entry->GetUserHash().size()) == 0)
                return entry.get();
        }
        else if (ip != 0 && port != 0 && entry->GetLastUsedIP() == ip && entry->GetLastUsedPort() == port)
            return entry.get();
    }
    return nullptr;
}

bool CFriendRegistry::AddFriend(const uint8_t* hash, uint32_t ip, uint16_t port, const QString& name, bool hasHash)
{
    // Without a usable hash the search gets null, which makes it compare every friend by address
    // and port, including those that have a hash.
    const bool withHash = hasHash && hash;
    if ((IsLowID(ip) && !withHash) || SearchFriend(withHash ? hash : nullptr, ip, port))
        return false;
    friends.push_back(std::make_unique<CFriend>(hash, ip, port, name, hasHash));
    FillListControl();
    SaveList();
    return true;
}

bool CFriendRegistry::AddFriendFromClient(CUpDownClient& client)
{
    if (client.GetFriend() || (IsLowID(client.GetUserIDHybrid()) && !client.HasValidHash()) ||
        SearchFriend(client.GetUserHash(), client.GetIP(), client.GetUserPort()))
        return false;
    friends.push_back(std::make_unique<CFriend>(client));
    // Refers to the heap object, not to the vector slot, so it stays valid if the vector grows
    // later.
    CFriend& added = *friends.back();
    if (listControl)
    {
        listControl->AddFriendItem(added);
        listControl->UpdateCountAndSort();
    }
    SaveList();
    // Comes last, when the friend is already in the list, shown and saved.
    added.LookUpKadID();
    return true;
}

void CFriendRegistry::RemoveFriend(CFriend* entry)
{
    // Compares addresses without touching the entry, so an unknown or null pointer simply ends the
    // call.
    const auto found =
        std::find_if(friends.begin(), friends.end(), [&](const auto& held) { return held.get() == entry; });
    if (found == friends.end())
        return;
    // The order matters: the client is unlinked and the row removed while the object still exists,
    // because erase destroys it and leaves the argument dangling. The count and sorting follow
    // once the list is shorter.
    entry->LinkClient(nullptr);
    if (listControl)
        listControl->RemoveFriendItem(*entry);
    friends.erase(found);
    SaveList();
    if (listControl)
        listControl->UpdateCountAndSort();
}

void CFriendRegistry::RemoveAllFriendSlots()
{
    for (const auto& entry : friends)
        entry->SetFriendSlot(false);
}

bool CFriendRegistry::HoldsFriend(const CFriend* entry) const
{
    // The pointer is compared but not dereferenced, so a late callback can ask about a friend that
    // has since been destroyed.
    return std::any_of(friends.begin(), friends.end(), [&](const auto& held) { return held.get() == entry; });
}

bool CFriendRegistry::HasFriendHashText(const QString& text) const
{
    return std::any_of(friends.begin(), friends.end(),
                       [&](const auto& held)
                       { return held->HasUserHash() && HashToHexString(held->GetUserHash().data()) == text; });
}

void CFriendRegistry::FillListControl()
{
    if (!listControl)
        return;
    // Rebuilds every row, so it can be repeated without producing duplicates.
    listControl->DeleteAllItems();
    for (const auto& entry : friends)
        listControl->AddFriendItem(*entry);
    listControl->UpdateCountAndSort();
}

void CFriendRegistry::RefreshFriendRow(const CFriend& entry)
{
    if (listControl)
        listControl->UpdateFriendItem(entry);
}
