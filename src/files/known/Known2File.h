#pragma once

#include "core/crypto/AICHHash.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

// known2_64.met: the lowest level of every stored hash tree, one record per master hash (hash, 32-bit leaf count,
// the leaves). Every read and write of the file, from any thread, takes the one mutex of this class.
//
// Where each record lies is kept in memory, read once from the file, so that neither a look-up nor the check that a
// tree is stored once walks the file. New records are collected and appended in batches: a batch is written when it
// grows past FLUSH_BYTES, on Flush, and before the file is read whole or rewritten. Until then they are served from
// memory like the stored ones. A file changed behind our back (another size, date or inode) is read again.
class CKnown2File final
{
public:
    static constexpr uint8_t FILE_VERSION = 0x02;
    static constexpr uint32_t APPEND_LOCK_TIMEOUT_MS = 5000;
    static constexpr const char* FILE_NAME = "known2_64.met";
    static constexpr const char* OLD_FILE_NAME = "known2.met";
    // Collected records are written once they take this much.
    static constexpr size_t FLUSH_BYTES = 1024 * 1024;

    // What the compaction does with one stored record.
    enum class Verdict
    {
        Keep,
        Remove,
        Purge, // removed because its file is old; counted apart
    };

    struct CompactResult
    {
        uint32_t removed = 0;
        uint32_t purged = 0;
        uint64_t freedBytes = 0;
    };

    CKnown2File() = delete;

    // The folder of both files; until set, the configuration folder.
    static void SetFolder(const QString& folder);
    static QString GetPath();
    static QString GetOldPath();
    static std::timed_mutex& GetMutex();

    // The number of leaf hashes the tree of a file of this size has.
    static uint32_t GetExpectedHashCount(uint64_t fileSize);

    // The leaves (20 bytes each) stored for the master hash; false, with a debug line, when there is no such
    // record, its count is not the expected one or the file cannot be read.
    static bool ReadLeaves(const CAICHHash& masterHash, uint32_t expectedCount, QByteArray& leaves);
    // Adds a record unless one with this master hash is stored or collected already; it reaches the file with the
    // next batch. False when the mutex could not be had in time or the file could not be opened or read.
    static bool Append(const CAICHHash& masterHash, const QByteArray& leaves);
    // Writes the collected records. A failed write leaves the file as it was and keeps them for the next try. False
    // also when the mutex could not be had in time.
    static bool Flush();

    // The steps of the start-up sync; the caller holds the mutex.
    // Converts known2.met when it exists and known2_64.met does not; true when records were converted.
    static bool ConvertOldFile();
    // The master hashes of all stored records, collected ones written first. An empty file gets its version byte.
    // A file that does not read whole (a read error, another version, a record cut short) is kept aside whole as
    // known2_64.met.unreadable, and the new file holds the whole records before the damage; when it cannot be moved,
    // it is not written in this run. False when the file could not be opened or read to its end; the hashes read up
    // to an error are given all the same.
    static bool ReadStoredHashes(std::vector<CAICHHash>& hashes);
    // Rewrites the file without the records the verdict removes: written beside it and renamed over it, so a
    // crash leaves either the old or the new file. Trees added since start-up are kept whatever the verdict: they
    // belong to files hashed after the caller took its picture of the shared files.
    static bool Compact(const std::function<Verdict(const CAICHHash&)>& verdict, CompactResult& result);

private:
    static inline QString folder;
};
