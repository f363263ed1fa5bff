#pragma once

#include "files/shared/PublishKeyword.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <unordered_map>

class CKnownFile;

// Every word of the shared files' names with the files that carry it, walked in turn by the Kademlia publishing:
// a new word, or a word that gains a file, is due at once.
class CKeywordPublishList final
{
public:
    // A next publish time long past: the word is due.
    static constexpr uint32_t DUE_AT_ONCE = 1800;

    CKeywordPublishList() = default;
    CKeywordPublishList(const CKeywordPublishList&) = delete;
    CKeywordPublishList& operator=(const CKeywordPublishList&) = delete;

    void AddFileKeywords(CKnownFile* file);
    // A word left without files goes.
    void RemoveFileKeywords(const CKnownFile* file);
    // Without regard to case; null when no file's name holds it.
    CPublishKeyword* FindKeyword(const QString& text) const;
    // The word at the cursor, which moves on (back to the first word after the last); null when there is none.
    CPublishKeyword* GetNextKeyword();
    void ResetNextKeyword() { cursor = keywords.end(); }
    void RemoveAllFiles();
    void PurgeUnreferencedKeywords();
    void RemoveAll();

    uint32_t GetNextKeywordStep() const { return nextKeywordStep; }
    void SetNextKeywordStep(uint32_t time) { nextKeywordStep = time; }
    size_t GetCount() const { return keywords.size(); }

private:
    using KeywordList = std::list<std::unique_ptr<CPublishKeyword>>;

    std::optional<KeywordList::iterator> Find(const QString& text) const;
    void Erase(KeywordList::iterator keyword);

    KeywordList keywords;
    // By the case-folded text: a share of many files adds each of its words without a walk of all words.
    std::unordered_map<QString, KeywordList::iterator> byText;
    // The end: start again at the first word.
    KeywordList::iterator cursor = keywords.end();
    uint32_t nextKeywordStep = 0;
};
