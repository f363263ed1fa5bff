/*
 * Keeps the keywords in a list for walking in turn, with a map from case-folded text to list
 * position for quick look-up. The two must change together, and a cursor into the list marks the
 * next word to publish. This works because list iterators stay valid while other entries come and
 * go.
 */
#include "files/shared/KeywordPublishList.h"

#include "files/known/KnownFile.h"

std::optional<CKeywordPublishList::KeywordList::iterator> CKeywordPublishList::Find(const QString& text) const
{
    const auto found = byText.find(text.toCaseFolded());
    if (found == byText.end())
        return std::nullopt;
    return found->second;
}

// The order matters: the cursor steps off the entry before it dies, and the map key is read from
// the keyword before the list frees it.
void CKeywordPublishList::Erase(KeywordList::iterator keyword)
{
    if (cursor == keyword)
        ++cursor;
    byText.erase((*keyword)->GetKeyword().toCaseFolded());
    keywords.erase(keyword);
}

void CKeywordPublishList::AddFileKeywords(CKnownFile* file)
{
    for (const QString& word : file->GetKeywords())
    {
        auto keyword = Find(word);
        if (!keyword)
        {
            keywords.push_back(std::make_unique<CPublishKeyword>(word));
            keyword = std::prev(keywords.end());
            byText.emplace(word.toCaseFolded(), *keyword);
            // Zero clears the time set for the next keyword step, so a new word need not wait for
            // it.
            nextKeywordStep = 0;
        }
        // A file listed already changes nothing. A time at or before DUE_AT_ONCE is kept, since
        // that word is due anyway.
        if ((**keyword)->AddRef(file) && (**keyword)->GetNextPublishTime() > DUE_AT_ONCE)
            (**keyword)->SetNextPublishTime(DUE_AT_ONCE);
    }
}

// Works from the file's present keywords, so it must run before they change; otherwise old words
// keep pointing to the file.
void CKeywordPublishList::RemoveFileKeywords(const CKnownFile* file)
{
    for (const QString& word : file->GetKeywords())
    {
        const auto keyword = Find(word);
        if (keyword && (**keyword)->RemoveRef(file) == 0)
            Erase(*keyword);
    }
}

CPublishKeyword* CKeywordPublishList::FindKeyword(const QString& text) const
{
    const auto keyword = Find(text);
    return keyword ? (*keyword)->get() : nullptr;
}

CPublishKeyword* CKeywordPublishList::GetNextKeyword()
{
    if (cursor == keywords.end())
        cursor = keywords.begin();
    // Still at the end after going back to the start means that the list is empty.
    if (cursor == keywords.end())
        return nullptr;
    return (cursor++)->get();
}

// Leaves the words and their publish times in place. Words that gain no file afterwards remain
// until PurgeUnreferencedKeywords.
void CKeywordPublishList::RemoveAllFiles()
{
    for (const std::unique_ptr<CPublishKeyword>& keyword : keywords)
        keyword->RemoveAllReferences();
}

void CKeywordPublishList::PurgeUnreferencedKeywords()
{
    for (auto keyword = keywords.begin(); keyword != keywords.end();)
    {
        // Taken beforehand, as Erase makes the current iterator invalid.
        const auto next = std::next(keyword);
        if ((*keyword)->GetReferences().empty())
            Erase(keyword);
        keyword = next;
    }
}

void CKeywordPublishList::RemoveAll()
{
    keywords.clear();
    byText.clear();
    // Clearing the list leaves a cursor on a word dangling, so it is put back to the end.
    cursor = keywords.end();
    nextKeywordStep = 0;
}
