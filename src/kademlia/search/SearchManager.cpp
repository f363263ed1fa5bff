#include "kademlia/search/SearchManager.h"

#include "kademlia/utils/KadLowerCase.h"

namespace Kademlia
{
namespace
{
const QString SEPARATORS = QStringLiteral(" ()[]{}<>,._-!?:;\\/");
constexpr qsizetype MIN_KEYWORD_BYTES = 3;
} // namespace

void CSearchManager::GetWords(const QString& text, QStringList& words)
{
    QString lastPiece;
    qsizetype pos = 0;
    while (pos < text.size())
    {
        qsizetype end = pos;
        while (end < text.size() && !SEPARATORS.contains(text.at(end)))
            ++end;
        lastPiece = text.mid(pos, end - pos);
        pos = end < text.size() ? end + 1 : end;
        if (lastPiece.toUtf8().size() < MIN_KEYWORD_BYTES)
            continue;
        QString word = lastPiece;
        KadTagStrMakeLower(word);
        words.removeAll(word);
        words.append(word);
    }
    if (words.size() >= 2 && lastPiece.size() == 3 && lastPiece.toUtf8().size() == 3)
        words.removeLast();
}
} // namespace Kademlia
