#include "files/known/Known2File.h"
#include "FuzzCheck.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

using namespace Qt::StringLiterals;

namespace
{
std::vector<CAICHHash> StoredHashes()
{
    std::lock_guard lock(CKnown2File::GetMutex());
    std::vector<CAICHHash> hashes;
    CKnown2File::ReadStoredHashes(hashes);
    std::sort(hashes.begin(), hashes.end(),
              [](const CAICHHash& a, const CAICHHash& b)
              { return std::memcmp(a.GetRawHash(), b.GetRawHash(), CAICHHash::HASHSIZE) < 0; });
    hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
    return hashes;
}
} // namespace

// known2_64.met, or the old known2.met it is converted from (the first byte chooses: even or odd), the rest of the
// input being the file. Whatever it holds, the look-ups end, a record added reads back, and a compaction that keeps
// everything keeps every record.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static QTemporaryDir dir;
    QDir folder(dir.path());
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden))
        folder.remove(name);
    CKnown2File::SetFolder(dir.path()); // forgets what was read of the previous input
    const bool old = (data[0] & 1) != 0;
    {
        QFile file(old ? CKnown2File::GetOldPath() : CKnown2File::GetPath());
        if (!file.open(QIODevice::WriteOnly))
            return 0;
        file.write(reinterpret_cast<const char*>(data + 1), qint64(size - 1));
    }
    if (old)
    {
        std::lock_guard lock(CKnown2File::GetMutex());
        CKnown2File::ConvertOldFile();
    }

    const std::vector<CAICHHash> stored = StoredHashes();
    QByteArray leaves;
    for (const CAICHHash& hash : stored)
        for (const uint32_t count : {0u, 1u, 2u, 54u})
            CKnown2File::ReadLeaves(hash, count, leaves);

    uint8_t raw[CAICHHash::HASHSIZE];
    std::fill(std::begin(raw), std::end(raw), uint8_t(0xA5));
    const CAICHHash added(raw);
    const QByteArray addedLeaves(2 * CAICHHash::HASHSIZE, '\x5A');
    const bool wasStored = std::find(stored.begin(), stored.end(), added) != stored.end();
    if (!CKnown2File::Append(added, addedLeaves))
        return 0; // an unreadable file is left alone
    Check(CKnown2File::Flush());
    if (!wasStored)
    {
        Check(CKnown2File::ReadLeaves(added, 2, leaves));
        Check(leaves == addedLeaves);
    }

    const std::vector<CAICHHash> expected = StoredHashes();
    {
        std::lock_guard lock(CKnown2File::GetMutex());
        CKnown2File::CompactResult result;
        Check(CKnown2File::Compact([](const CAICHHash&) { return CKnown2File::Verdict::Keep; }, result));
    }
    Check(StoredHashes() == expected);
    return 0;
}
