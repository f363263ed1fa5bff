#pragma once

// How a key of statistics.ini is stored.
enum class EStatType
{
    UInt64, // unsigned decimal
    Int,    // signed 32-bit decimal
    Float,  // "%g"
};

// What a save writes from the stored value and this session's figure.
enum class EStatRule
{
    Add,           // stored + session
    Average,       // (stored + session) / 2, truncated; the stored value alone while the session has none
    Max,           // the larger of the two
    Record,        // the larger of the two, also kept in memory by the save
    Session,       // the session's figure, which already includes the stored one
    Stored,        // the stored value, counted directly
    CompletedOnly, // written only when a download completes
};

enum class EStat : int
{
#define STAT(id, key, readKey, type, rule) id,
#include "core/stats/StatisticsKeyList.h"
#undef STAT
    Count
};

constexpr int STAT_COUNT = static_cast<int>(EStat::Count);

struct SStatisticsKey
{
    EStat id;
    const char* key;
    const char* readKey; // empty for a key that is never read
    EStatType type;
    EStatRule rule;
};

// The table of every key, indexed by EStat.
const SStatisticsKey& StatisticsKey(EStat id);
