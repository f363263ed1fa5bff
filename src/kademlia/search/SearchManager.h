#pragma once

#include "kademlia/utils/KadUInt128.h"

#include <QString>
#include <QStringList>

namespace Kademlia
{
class CSearch;

// The lookups of the Kademlia engine; until the engine is built only the keyword splitter is here.
class CSearchManager final
{
public:
    CSearchManager() = delete;

    // The keywords of a text: its pieces between the separators " ()[]{}<>,._-!?:;\/", those of 3 UTF-8 bytes
    // or more, lower-cased, each once in the order of its last occurrence; a final three-letter piece (an
    // extension) is dropped when another word remains.
    static void GetWords(const QString& text, QStringList& words);
    // A node lookup for the target; with complete, it asks until the nearest nodes answered. Until lookups are
    // built none starts and the answer is false.
    static bool FindNode(const CKadUInt128& /*id*/, bool /*complete*/) { return false; }
    // A lookup of the kind for the target, started at once with start; none when it cannot be made, as long as
    // lookups are not built.
    static constexpr uint32_t FINDBUDDY = 8;
    static CSearch* PrepareLookup(uint32_t /*type*/, bool /*start*/, const CKadUInt128& /*target*/) { return nullptr; }
    // The lookup for candidates of the UDP firewall test, and its end.
    static void FindNodeFWCheckUDP() {}
    static void CancelNodeFWCheckUDPSearch() {}
};
} // namespace Kademlia
