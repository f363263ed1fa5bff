/*
 * Holds one keyword's files in an array that gives the publishing order, without duplicates. From
 * INDEXED_FROM files on, a set mirrors the array for quick look-up; below that the set stays empty
 * and must not be asked.
 */
#include "files/shared/PublishKeyword.h"

#include "kademlia/node/KadEngine.h"

#include <algorithm>

CPublishKeyword::CPublishKeyword(const QString& word) : keyword(word), kadID(Kademlia::CKadEngine::GetKeywordHash(word))
{
}

namespace
{
// Below this many files a walk of the array is the cheaper look-up.
constexpr size_t INDEXED_FROM = 32;
} // namespace

bool CPublishKeyword::Lists(const CKnownFile* file) const
{
    if (files.size() < INDEXED_FROM)
        return std::find(files.begin(), files.end(), file) != files.end();
    return listed.contains(file);
}

bool CPublishKeyword::AddRef(CKnownFile* file)
{
    if (Lists(file))
        return false;
    files.push_back(file);
    // The 32nd file brings all 32 into the set; from the 33rd on, one is added at a time.
    if (files.size() == INDEXED_FROM)
        listed.insert(files.begin(), files.end());
    else if (files.size() > INDEXED_FROM)
        listed.insert(file);
    return true;
}

size_t CPublishKeyword::RemoveRef(const CKnownFile* file)
{
    const auto found = std::find(files.begin(), files.end(), file);
    if (found == files.end())
        return files.size();
    files.erase(found);
    // Going from 32 to 31 files empties the set, so that reaching 32 again fills it afresh.
    if (files.size() < INDEXED_FROM)
        listed.clear();
    else
        listed.erase(file);
    return files.size();
}

void CPublishKeyword::RotateReferences(size_t first)
{
    // With files A, B, C, D and first 2 the order becomes C, D, A, B. A value at or past the end
    // changes nothing.
    if (first < files.size())
        std::rotate(files.begin(), files.begin() + ptrdiff_t(first), files.end());
}
