/*
 * Fills a store on a background thread from its three index files, in the order load, keyword,
 * source. Each reader checks the file's header, then walks nested counts and hands every record to
 * the store's own Store methods, counting those that return true. The abort flag is polled before
 * each file and in each record loop, so an abort lets the readers return normally. Whatever
 * happens, Run ends by setting dataLoaded, and until then this thread is the one filling the maps.
 */
#include "kademlia/store/LoadDataThread.h"

#include "core/log/Log.h"
#include "files/hashing/HashingControl.h"
#include "kademlia/utils/BufferedFileIO.h"
#include "kademlia/utils/IOException.h"
#include "kademlia/utils/KadTagNames.h"

namespace Kademlia
{
namespace
{
// The limits are exclusive: a load file of version 1 is read, one of version 2 is left unread.
constexpr uint32_t LOAD_INDEX_VERSION_LIMIT = 2;
constexpr uint32_t KEY_INDEX_VERSION_LIMIT = 4;
// With a limit of 4, version 3 is the one accepted format that carries names and publishers ahead
// of the tags; older files go straight from the lifetime to the tags.
constexpr uint32_t KEY_INDEX_TRACKING_VERSION = 3;
constexpr uint32_t SOURCE_INDEX_VERSION_LIMIT = 3;

bool OpenForReading(CBufferedFileIO& file, const QString& path)
{
    if (file.Open(path, "rb"))
        return true;
    WriteDebugLogWarning("Unable to load Kad file: %s", path);
    return false;
}

// The address and ports a source's tags give; the tags stay with the entry.
void TakeSourceAddress(const CKadTag& tag, CEntry& entry)
{
    // Ports are cut to 16 bits: a tag value of 70000 would give port 4464.
    if (tag.CompareName(TAG_SOURCEIP) == 0)
        entry.ip = uint32_t(tag.GetInt());
    else if (tag.CompareName(TAG_SOURCEPORT) == 0)
        entry.tcpPort = uint16_t(tag.GetInt());
    else if (tag.CompareName(TAG_SOURCEUPORT) == 0)
        entry.udpPort = uint16_t(tag.GetInt());
}
void ReadKeywordTags(CDataIO& file, CKeyEntry& entry)
{
    for (uint8_t count = file.ReadUInt8(); count > 0; --count)
    {
        std::unique_ptr<CKadTag> tag = file.readTag(true);
        if (tag->CompareName(TAG_FILENAME) == 0)
        {
            // Names may already be there from the tracking data, read before the tags, or from an
            // earlier name tag. They win, and this tag is read but dropped.
            if (entry.fileNames.empty())
                entry.SetFileName(tag->GetStr());
            // Name and size live in fields of the entry, so neither goes into its tag list as
            // well.
            continue;
        }
        if (tag->CompareName(TAG_FILESIZE) == 0)
        {
            entry.size = tag->GetInt();
            continue;
        }
        // Must come before AddTag, because the move leaves the pointer empty.
        TakeSourceAddress(*tag, entry);
        entry.AddTag(std::move(tag));
    }
}

void ReadSourceTags(CDataIO& file, CEntry& entry)
{
    // Every tag stays stored, a size among them: a reloaded source has size 0 and travels with its size tag.
    for (uint8_t count = file.ReadUInt8(); count > 0; --count)
    {
        std::unique_ptr<CKadTag> tag = file.readTag(true);
        TakeSourceAddress(*tag, entry);
        entry.AddTag(std::move(tag));
    }
}
} // namespace

std::thread CIndexed::CLoadDataThread::StartLoadThread(CIndexed& store)
{
    // Cleared before the thread exists. Clearing it on the new thread could wipe out an abort
    // requested right after the start.
    store.abortLoading.store(false, std::memory_order_release);
    // The thread holds only a reference, so the store must outlive it: whoever gets the thread has
    // to join it before destroying the store.
    return std::thread(
        [&store]
        {
            CHashingControl::LowerThreadPriority();
            CLoadDataThread(store).Run();
        });
}

void CIndexed::CLoadDataThread::Run()
{
    // No exception may leave the thread's function, as that would call std::terminate. A failed
    // read ends the whole load, later files included, but records stored before it stay in the
    // store.
    try
    {
        if (!Aborted())
            ReadLoadFile();
        if (!Aborted())
            ReadKeyFile();
        // A source file refused for its version or age still returns true, so the totals of the
        // other files are published then too.
        if (!Aborted() && ReadSourceFile())
        {
            // Written before the release store of dataLoaded, so a thread that sees the flag
            // through an acquire load also sees these totals.
            store.totalIndexSource = totalSource;
            store.totalIndexKeyword = totalKeyword;
            store.totalIndexLoad = totalLoad;
            WriteDebugLog("Read %u source, %u keyword, and %u load entries", totalSource, totalKeyword, totalLoad);
        }
    }
    catch (const CIOException& error)
    {
        WriteDebugLogError("CIndexed::CLoadDataThread::Run (IO error(%i))", error.cause);
    }
    catch (...)
    {
        // Takes what is not a CIOException, such as CFileException or the text readTag throws for
        // an unsupported type.
        WriteDebugLogError("Exception in CIndexed::CLoadDataThread::Run");
    }
    WriteDebugLog(Aborted() ? "Terminating CIndexed::CLoadDataThread - early abort requested"
                            : "Terminating CIndexed::CLoadDataThread - finished loading data");
    // Last: from here on the main thread owns the maps.
    store.dataLoaded.store(true, std::memory_order_release);
}

void CIndexed::CLoadDataThread::ReadLoadFile()
{
    CBufferedFileIO file;
    if (!OpenForReading(file, store.loadFileName))
        return;
    if (file.ReadUInt32() >= LOAD_INDEX_VERSION_LIMIT)
        return;
    // Read only to move past it; the counts start behind it.
    file.ReadUInt32(); // the save time
    for (uint32_t count = file.ReadUInt32(); count > 0 && !Aborted(); --count)
    {
        // Read in a statement of its own: C++ does not fix the order in which arguments are
        // evaluated, and the id comes before the time in the file.
        const CKadUInt128 keyID = file.ReadUInt128();
        if (store.StoreLoad(keyID, file.ReadUInt32(), true))
            ++totalLoad;
    }
}

void CIndexed::CLoadDataThread::ReadKeyFile()
{
    CBufferedFileIO file;
    if (!OpenForReading(file, store.keyFileName))
        return;
    const uint32_t version = file.ReadUInt32();
    if (version >= KEY_INDEX_VERSION_LIMIT)
        return;
    // The stamp is the time from which the whole file is stale: with a stamp of 1000 it is read at
    // 999 and ignored at 1000.
    if (store.Now() >= file.ReadUInt32())
        return;
    // Keywords stored for another id are not ours to answer for.
    if (file.ReadUInt128() != store.kadID)
        return;
    // Keywords hold files and files hold entries, each level led by its count. A count that is too
    // large allocates nothing here; the loop runs into the end of the file and the read throws.
    for (uint32_t keys = file.ReadUInt32(); keys > 0 && !Aborted(); --keys)
    {
        const CKadUInt128 keyID = file.ReadUInt128();
        for (uint32_t files = file.ReadUInt32(); files > 0 && !Aborted(); --files)
        {
            const CKadUInt128 fileID = file.ReadUInt128();
            for (uint32_t entries = file.ReadUInt32(); entries > 0 && !Aborted(); --entries)
            {
                auto entry = std::make_unique<CKeyEntry>();
                entry->keyID = keyID;
                entry->sourceID = fileID;
                entry->lifetime = file.ReadUInt32();
                // These bytes lie between the lifetime and the tags, so they must be consumed here
                // or the tag count would be read from the wrong place.
                if (version >= KEY_INDEX_TRACKING_VERSION)
                    entry->ReadPublishTrackingData(file, store.tracking);
                ReadKeywordTags(file, *entry);
                // StoreKeyword reports a load through this argument; loading has no use for it.
                uint8_t load = 0;
                if (store.StoreKeyword(fileID, keyID, entry, load, true))
                    ++totalKeyword;
            }
        }
    }
}

// Same nesting as the keyword file, with sources in place of files, but its header has no node id
// to compare.
bool CIndexed::CLoadDataThread::ReadSourceFile()
{
    CBufferedFileIO file;
    if (!OpenForReading(file, store.sourceFileName))
        return false;
    if (file.ReadUInt32() >= SOURCE_INDEX_VERSION_LIMIT)
        return true;
    if (store.Now() >= file.ReadUInt32())
        return true;
    for (uint32_t files = file.ReadUInt32(); files > 0 && !Aborted(); --files)
    {
        const CKadUInt128 fileID = file.ReadUInt128();
        for (uint32_t sources = file.ReadUInt32(); sources > 0 && !Aborted(); --sources)
        {
            const CKadUInt128 sourceID = file.ReadUInt128();
            for (uint32_t entries = file.ReadUInt32(); entries > 0 && !Aborted(); --entries)
            {
                auto entry = std::make_unique<CEntry>();
                entry->source = true;
                entry->lifetime = file.ReadUInt32();
                ReadSourceTags(file, *entry);
                entry->keyID = fileID;
                entry->sourceID = sourceID;
                uint8_t load = 0;
                if (store.StoreSource(fileID, sourceID, entry, load, true))
                    ++totalSource;
            }
        }
    }
    return true;
}

} // namespace Kademlia
