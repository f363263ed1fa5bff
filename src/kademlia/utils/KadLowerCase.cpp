#include "kademlia/utils/KadLowerCase.h"

#include <QChar>
#include <QString>

#include <algorithm>
#include <array>

namespace Kademlia
{
namespace
{
using LowerCaseMap = std::array<char16_t, 65536>;

const LowerCaseMap& Map()
{
    static const LowerCaseMap map = []
    {
        LowerCaseMap built{};
        for (char32_t unit = 0; unit < built.size(); ++unit)
        {
            built[unit] = char16_t(QChar::toLower(unit));
            // The class library keeps a letter whose full lower-case form is longer (capital I with dot above);
            // its simple form is the first character of that.
            if (built[unit] == unit && (QChar::isUpper(unit) || QChar::isTitleCase(unit)))
                built[unit] = QString(QChar(unit)).toLower().at(0).unicode();
        }
        return built;
    }();
    return map;
}
} // namespace

bool InitKadLowerCaseMap()
{
    return Map()[u'A'] == u'a' && Map()[u'Z'] == u'z';
}

char16_t KadLowerCase(char16_t unit)
{
    return Map()[unit];
}

void KadTagStrMakeLower(QString& text)
{
    const LowerCaseMap& map = Map();
    for (QChar& unit : text)
        unit = QChar(map[unit.unicode()]);
}

int KadTagStrCompareNoCase(const QString& a, const QString& b)
{
    const LowerCaseMap& map = Map();
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i)
    {
        const int difference = int(map[a.at(i).unicode()]) - int(map[b.at(i).unicode()]);
        if (difference != 0)
            return difference;
    }
    // A text that ends first compares as the terminator it would meet.
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -int(map[b.at(common).unicode()]) : int(map[a.at(common).unicode()]);
}
} // namespace Kademlia
