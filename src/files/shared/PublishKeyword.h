#pragma once

#include "core/crypto/KadUInt128.h"

#include <QString>

#include <cstdint>
#include <unordered_set>
#include <vector>

class CKnownFile;

// One word of the shared files' names as Kademlia publishes it: its lookup target, when it is due again, and the
// shared files whose names hold it (not owned, each once).
class CPublishKeyword final
{
public:
    explicit CPublishKeyword(const QString& word);

    const QString& GetKeyword() const { return keyword; }
    const Kademlia::CKadUInt128& GetKadID() const { return kadID; }
    uint32_t GetNextPublishTime() const { return nextPublishTime; }
    void SetNextPublishTime(uint32_t time) { nextPublishTime = time; }
    uint32_t GetPublishedCount() const { return publishedCount; }
    void IncPublishedCount() { ++publishedCount; }

    const std::vector<CKnownFile*>& GetReferences() const { return files; }
    // Appends a file not listed yet; false when it is listed.
    bool AddRef(CKnownFile* file);
    // The files left after the file is gone.
    size_t RemoveRef(const CKnownFile* file);
    void RemoveAllReferences()
    {
        files.clear();
        listed.clear();
    }
    // The file at index first, and those after it, move to the front, so that the next publishing starts there.
    void RotateReferences(size_t first);

private:
    bool Lists(const CKnownFile* file) const;

    QString keyword;
    Kademlia::CKadUInt128 kadID;
    uint32_t nextPublishTime = 0;
    uint32_t publishedCount = 0;
    std::vector<CKnownFile*> files;
    // The same files for the look-up once they are many: a word that many files share takes each of them without
    // a walk, and the many words of one file or two cost no set.
    std::unordered_set<const CKnownFile*> listed;
};
