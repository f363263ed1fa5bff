/*
 * Saves the load, source and keyword maps when the store is destroyed, each as a version, a time,
 * counts and nested records. The destructor ends the reading thread and writes only if loading had
 * finished, since a half-read store would otherwise replace complete files. WriteFiles runs the
 * three writers in turn, each emptying its map once it is through, and clears the publisher
 * tracking last because keyword entries still report to it as they are destroyed.
 */
#include "core/fs/AtomicFile.h"
#include "core/log/Log.h"
#include "kademlia/store/Indexed.h"
#include "kademlia/utils/BufferedFileIO.h"
#include "kademlia/utils/IOException.h"

#include <QFile>

using namespace Qt::StringLiterals;

namespace Kademlia
{
namespace
{
constexpr uint32_t LOAD_INDEX_VERSION = 1;
constexpr uint32_t SOURCE_INDEX_VERSION = 2;
constexpr uint32_t KEY_INDEX_VERSION = 3;

// Writes one index file into a temporary file beside it, which takes the file's place only once it is complete:
// a failed or interrupted save leaves the previous file whole. Write errors pass on.
template <typename Writer> uint32_t WriteIndexFile(const QString& path, Writer write)
{
    const QString temporary = path + u".tmp"_s;
    uint32_t written = 0;
    try
    {
        // Local to the try block, so that it is destroyed before the handler removes the temporary
        // file.
        CBufferedFileIO file;
        if (!file.Open(temporary, "wb"))
        {
            WriteDebugLogError("Unable to store Kad file: %s", path);
            // No exception here, so the remaining index files are still tried.
            return 0;
        }
        written = write(file);
        file.Close();
    }
    catch (...)
    {
        QFile::remove(temporary);
        throw;
    }
    QString error;
    if (!ReplaceFileAtomically(temporary, path, &error))
        WriteDebugLogError("Unable to store Kad file: %s (%s)", path, error);
    return written;
}
} // namespace

CIndexed::~CIndexed()
{
    if (IsLoaded())
    {
        // The flag says that the thread is done with the maps, not that it has ended. Destroying a
        // std::thread that is still joinable would terminate the program.
        loadThread.join();
        WriteFiles();
    }
    else
    {
        // The flag first, so that the thread ends at its next look however soon it comes.
        abortLoading.store(true, std::memory_order_release);
        WriteDebugLogWarning("Kad stopping while still loading CIndexed data, waiting for abort");
        loadThread.join();
        keywordMap.clear();
        sourceMap.clear();
        tracking.Clear();
    }
    notesMap.clear();
}

void CIndexed::WriteFiles()
{
    // The destructor calls this, so no exception may leave it. One thrown by a writer skips the
    // files after it, which keep their former content on disk.
    try
    {
        const uint32_t loads = WriteIndexFile(loadFileName, [this](CDataIO& file) { return WriteLoadFile(file); });
        const uint32_t sources =
            WriteIndexFile(sourceFileName, [this](CDataIO& file) { return WriteSourceFile(file); });
        const uint32_t keywords = WriteIndexFile(keyFileName, [this](CDataIO& file) { return WriteKeyFile(file); });
        WriteDebugLog("Wrote %u source, %u keyword, and %u load entries", sources, keywords, loads);
    }
    catch (const CIOException& error)
    {
        WriteDebugLogError("Exception in CIndexed::~CIndexed (IO error(%i))", error.cause);
    }
    catch (...)
    {
        WriteDebugLogError("Exception in CIndexed::~CIndexed");
    }
    // What a failure left unwritten goes unsaved.
    loadMap.clear();
    sourceMap.clear();
    keywordMap.clear();
    tracking.Clear();
}

uint32_t CIndexed::WriteLoadFile(CDataIO& file)
{
    file.WriteUInt32(LOAD_INDEX_VERSION);
    // The time of the save itself, where the other two files have an expiry time in this place.
    file.WriteUInt32(Now());
    file.WriteUInt32(uint32_t(loadMap.size()));
    uint32_t written = 0;
    for (const auto& [keyID, record] : loadMap)
    {
        file.WriteUInt128(record.keyID);
        file.WriteUInt32(record.time);
        ++written;
    }
    loadMap.clear();
    return written;
}

uint32_t CIndexed::WriteSourceFile(CDataIO& file)
{
    file.WriteUInt32(SOURCE_INDEX_VERSION);
    // An expiry for the file as a whole: saved at 1000000, it says 1018000. The lifetimes of
    // single entries are written separately below.
    file.WriteUInt32(Now() + SOURCE_INDEX_EXPIRY_S);
    file.WriteUInt32(uint32_t(sourceMap.size()));
    uint32_t written = 0;
    for (const auto& [fileID, sources] : sourceMap)
    {
        file.WriteUInt128(sources.keyID);
        // Each count goes out before its records, so the lists must not change while they are
        // written.
        file.WriteUInt32(uint32_t(sources.sourceList.size()));
        for (const Source& source : sources.sourceList)
        {
            file.WriteUInt128(source.sourceID);
            file.WriteUInt32(uint32_t(source.entryList.size()));
            for (const std::unique_ptr<CEntry>& entry : source.entryList)
            {
                file.WriteUInt32(entry->lifetime);
                entry->WriteTagListWithPublishInfo(file, 0);
                ++written;
            }
        }
    }
    sourceMap.clear();
    return written;
}

uint32_t CIndexed::WriteKeyFile(CDataIO& file)
{
    file.WriteUInt32(KEY_INDEX_VERSION);
    file.WriteUInt32(Now() + KEY_INDEX_EXPIRY_S);
    file.WriteUInt128(kadID);
    file.WriteUInt32(uint32_t(keywordMap.size()));
    uint32_t written = 0;
    for (const auto& [keyID, keyword] : keywordMap)
    {
        file.WriteUInt128(keyword.keyID);
        file.WriteUInt32(uint32_t(keyword.sourceMap.size()));
        for (const auto& [fileID, stored] : keyword.sourceMap)
        {
            file.WriteUInt128(stored.sourceID);
            file.WriteUInt32(uint32_t(stored.entryList.size()));
            for (const std::unique_ptr<CEntry>& entry : stored.entryList)
            {
                file.WriteUInt32(entry->lifetime);
                // CKeyEntry::ReadPublishTrackingData takes back exactly what this call writes, so
                // the two must change together. The tags follow it.
                static_cast<const CKeyEntry&>(*entry).WritePublishTrackingData(file);
                entry->WriteTagListWithPublishInfo(file, 0);
                ++written;
            }
        }
    }
    // Runs ~CKeyEntry for the entries, which takes their publishers out of tracking, so tracking
    // must still exist and be filled here.
    keywordMap.clear();
    return written;
}
} // namespace Kademlia
