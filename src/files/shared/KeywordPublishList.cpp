#include "files/shared/KeywordPublishList.h"

#include "files/known/KnownFile.h"

#include <algorithm>

CKeywordPublishList::KeywordList::iterator CKeywordPublishList::Find(const QString& text)
{
    return std::find_if(keywords.begin(), keywords.end(),
                        [&text](const std::unique_ptr<CPublishKeyword>& keyword)
                        { return keyword->GetKeyword().compare(text, Qt::CaseInsensitive) == 0; });
}

void CKeywordPublishList::Erase(KeywordList::iterator keyword)
{
    if (cursor == keyword)
        ++cursor;
    keywords.erase(keyword);
}

void CKeywordPublishList::AddFileKeywords(CKnownFile* file)
{
    for (const QString& word : file->GetKeywords())
    {
        auto keyword = Find(word);
        if (keyword == keywords.end())
        {
            keywords.push_back(std::make_unique<CPublishKeyword>(word));
            keyword = std::prev(keywords.end());
            nextKeywordStep = 0;
        }
        if ((*keyword)->AddRef(file) && (*keyword)->GetNextPublishTime() > DUE_AT_ONCE)
            (*keyword)->SetNextPublishTime(DUE_AT_ONCE);
    }
}

void CKeywordPublishList::RemoveFileKeywords(const CKnownFile* file)
{
    for (const QString& word : file->GetKeywords())
    {
        const auto keyword = Find(word);
        if (keyword != keywords.end() && (*keyword)->RemoveRef(file) == 0)
            Erase(keyword);
    }
}

CPublishKeyword* CKeywordPublishList::FindKeyword(const QString& text) const
{
    const auto keyword = const_cast<CKeywordPublishList*>(this)->Find(text);
    return keyword == keywords.end() ? nullptr : keyword->get();
}

CPublishKeyword* CKeywordPublishList::GetNextKeyword()
{
    if (cursor == keywords.end())
        cursor = keywords.begin();
    if (cursor == keywords.end())
        return nullptr;
    return (cursor++)->get();
}

void CKeywordPublishList::RemoveAllFiles()
{
    for (const std::unique_ptr<CPublishKeyword>& keyword : keywords)
        keyword->RemoveAllReferences();
}

void CKeywordPublishList::PurgeUnreferencedKeywords()
{
    for (auto keyword = keywords.begin(); keyword != keywords.end();)
    {
        const auto next = std::next(keyword);
        if ((*keyword)->GetReferences().empty())
            Erase(keyword);
        keyword = next;
    }
}

void CKeywordPublishList::RemoveAll()
{
    keywords.clear();
    cursor = keywords.end();
    nextKeywordStep = 0;
}
