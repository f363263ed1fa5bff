#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

class CFileDataIO;

// Search methods.
enum ESearchType : int
{
    SearchTypeAutomatic = 0,
    SearchTypeEd2kServer = 1,
    SearchTypeEd2kGlobal = 2,
    SearchTypeKademlia = 3,
    SearchTypeContentDB = 4,
};

// Kademlia searches carry the id of their lookup, which stays below this; server and global searches count up
// from it.
inline constexpr uint32_t SERVER_SEARCH_ID_BASE = 0x80000000;
// The one server search of the mobile remote control.
inline constexpr uint32_t MOBILE_SEARCH_ID = 500;
// A peer's list of shared files is shown as a search of its own, numbered from here up; Kademlia's lookups stay
// below it.
inline constexpr uint32_t PEER_SEARCH_ID_BASE = 0x70000000;
inline constexpr uint32_t NO_SEARCH_ID = 0xFFFFFFFF;

// One search: what was asked, by which method, with which limits. The search window keeps one per open search;
// only the identity, method, captions, expression and file type are stored across restarts.
struct SearchParameters
{
    SearchParameters() = default;
    // Reads the stored form; the fields it does not hold keep their defaults. A short source throws
    // CFileException.
    static std::unique_ptr<SearchParameters> FromStoredForm(CFileDataIO& data);
    void WriteStoredForm(CFileDataIO& data) const;

    uint32_t searchID = NO_SEARCH_ID;
    bool clientSharedFiles = false;
    QString auxText; // the search window's own
    QString expression;
    QString keyword;
    QString booleanExpression;
    int searchType = SearchTypeEd2kServer;
    QByteArray fileType;
    QString minSizeText;
    uint64_t minSize = 0;
    QString maxSizeText;
    uint64_t maxSize = 0;
    uint32_t availability = 0;
    QString extension;
    uint32_t completeSources = 0;
    QString codec;
    uint32_t minBitrate = 0;
    uint32_t minLength = 0;
    QString title;
    QString album;
    QString artist;
    QString specialTitle;
    bool auxFlag = false; // the search window's own
};
