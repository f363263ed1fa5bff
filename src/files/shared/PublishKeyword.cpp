#include "files/shared/PublishKeyword.h"

#include "kademlia/node/KadEngine.h"

#include <algorithm>

CPublishKeyword::CPublishKeyword(const QString& word) : keyword(word), kadID(Kademlia::CKadEngine::GetKeywordHash(word))
{
}

bool CPublishKeyword::AddRef(CKnownFile* file)
{
    if (std::find(files.begin(), files.end(), file) != files.end())
        return false;
    files.push_back(file);
    return true;
}

size_t CPublishKeyword::RemoveRef(const CKnownFile* file)
{
    const auto listed = std::find(files.begin(), files.end(), file);
    if (listed != files.end())
        files.erase(listed);
    return files.size();
}

void CPublishKeyword::RotateReferences(size_t first)
{
    if (first < files.size())
        std::rotate(files.begin(), files.begin() + ptrdiff_t(first), files.end());
}
