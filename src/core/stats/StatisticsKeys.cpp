/*
 * Expands the included key list into a constant table in list order, so an EStat value serves as
 * its row index.
 */
#include "core/stats/StatisticsKeys.h"

namespace
{
constexpr SStatisticsKey KEYS[] = {
#define STAT(id, key, readKey, type, rule) {EStat::id, key, readKey, EStatType::type, EStatRule::rule},
#include "core/stats/StatisticsKeyList.h"
#undef STAT
};
static_assert(sizeof(KEYS) / sizeof(KEYS[0]) == STAT_COUNT);
} // namespace

const SStatisticsKey& StatisticsKey(EStat id)
{
    return KEYS[static_cast<int>(id)];
}
