/*
 * Answers a string id from the program's shared built-in table.
 */
#include "core/Localisation.h"

#include "core/StringTable.h"

QString LoadResourceString(uint32_t id)
{
    return CStringTable::BuiltIn().Get(id);
}
