/*
 * Builds the key table from the same list that generates EPref, so rows follow the enum's order
 * and an id serves directly as the index.
 */
#include "core/settings/PreferenceKeys.h"

namespace
{
constexpr SPreferenceKey KEYS[] = {
#define PREF_INT(id, section, key, type, def, flags)                                                                   \
    {EPref::id, #section, key, EPrefType::type, static_cast<int64_t>(def), nullptr, flags},
#define PREF_TEXT(id, section, key, type, def, flags) {EPref::id, #section, key, EPrefType::type, 0, def, flags},
#include "core/settings/PreferenceKeyList.h"
#undef PREF_INT
#undef PREF_TEXT
};
static_assert(sizeof(KEYS) / sizeof(KEYS[0]) == PREF_COUNT);
} // namespace

const SPreferenceKey& PreferenceKey(EPref id)
{
    // The id must be a real key; EPref::Count lies one past the end.
    return KEYS[static_cast<int>(id)];
}
