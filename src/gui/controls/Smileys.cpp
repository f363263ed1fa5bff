/*
 * Maps many smiley texts to a smaller set of picture ids and cuts a line into smileys and the
 * plain text between them. One constant table serves both directions, from text to id in Scan and
 * from id to text in TextOf. Scan drops nothing, so its pieces joined in order give the line
 * again.
 */
#include "gui/controls/Smileys.h"

#include <array>

namespace
{
// Rows with the same id must stay together, because Ids() compares only with the id before. The
// first of them is what TextOf returns: "happy" gives ":))".
constexpr std::array<CSmileys::SRow, 64> SMILEYS = {{
    {u":)", "smile"},     {u":-)", "smile"},    {u":]", "smileq"},    {u":-]", "smileq"},    {u":))", "happy"},
    {u":)))", "happy"},   {u":-))", "happy"},   {u":-)))", "happy"},  {u"^_^", "happy"},     {u"(^.^)", "happy"},
    {u";)", "wink"},      {u";-)", "wink"},     {u":D", "laugh"},     {u":-D", "laugh"},     {u"lol", "laugh"},
    {u"LOL", "laugh"},    {u":lol:", "laugh"},  {u":LOL:", "laugh"},  {u"*lol*", "laugh"},   {u"*LOL*", "laugh"},
    {u"=)", "interest"},  {u"=-)", "interest"}, {u":/", "skeptic"},   {u":-/", "skeptic"},   {u":\\", "skeptic"},
    {u":-\\", "skeptic"}, {u"<.<", "lookside"}, {u"<_<", "lookside"}, {u">.>", "lookside"},  {u">_>", "lookside"},
    {u":P", "tongue"},    {u":-P", "tongue"},   {u":p", "tongue"},    {u":-p", "tongue"},    {u":-x", "sealed"},
    {u":-X", "sealed"},   {u":-|", "disgust"},  {u":(", "sad"},       {u":-(", "sad"},       {u":[", "sadq"},
    {u":-[", "sadq"},     {u":cry:", "cry"},    {u":'-(", "cry"},     {u":~-(", "cry"},      {u":~(~~~", "cry"},
    {u":~(~~", "cry"},    {u":~(~", "cry"},     {u":,(", "cry"},      {u";(", "cry"},        {u";-(", "cry"},
    {u"&.(..", "cry"},    {u":'(", "cry"},      {u":,-(", "cry"},     {u":o", "omg"},        {u":O", "omg"},
    {u":-o", "omg"},      {u":-O", "omg"},      {u":love:", "love"},  {u"(*_*)", "love"},    {u"<*_*>", "love"},
    {u":kiss:", "love"},  {u":-*", "love"},     {u"-_-", "ph34r"},    {u":ph34r:", "ph34r"},
}};

// The size check comes first because `at` may be one past the last character. A tab doesn't end a
// smiley, though it may stand before one.
bool EndsSmiley(const QString& text, qsizetype at)
{
    return at == text.size() || text[at] == u' ' || text[at] == u'\r' || text[at] == u'\n';
}
} // namespace

std::span<const CSmileys::SRow> CSmileys::Table()
{
    return SMILEYS;
}

std::vector<QString> CSmileys::Ids()
{
    std::vector<QString> ids;
    for (const SRow& row : SMILEYS)
        if (ids.empty() || ids.back() != QLatin1String(row.id))
            ids.push_back(QString::fromLatin1(row.id));
    return ids;
}

QString CSmileys::TextOf(const QString& id)
{
    for (const SRow& row : SMILEYS)
        if (id == QLatin1String(row.id))
            return QString::fromUtf16(row.text);
    return {};
}

// "Hi :-)) ok" becomes "Hi ", ":-))" with the id "happy", and " ok". An empty line gives no
// pieces.
std::vector<CSmileys::SPiece> CSmileys::Scan(const QString& text)
{
    std::vector<SPiece> pieces;
    qsizetype plainStart = 0;
    for (qsizetype i = 0; i < text.size();)
    {
        const bool mayStart = i == 0 || text[i - 1].isSpace() || text[i - 1] == u'.';
        const SRow* found = nullptr;
        qsizetype length = 0;
        if (mayStart)
            for (const SRow& row : SMILEYS)
            {
                const QStringView smiley(row.text);
                // In ":-)) ok" the row ":-)" fits the start, but a ")" follows, so the search goes
                // on to ":-))". No text in the table holds a blank, so at most one row can match
                // at a place.
                if (QStringView(text).sliced(i).startsWith(smiley) && EndsSmiley(text, i + smiley.size()))
                {
                    found = &row;
                    length = smiley.size();
                    break;
                }
            }
        if (!found)
        {
            ++i;
            continue;
        }
        // No empty piece is added when the smiley opens the line.
        if (i > plainStart)
            pieces.push_back({text.mid(plainStart, i - plainStart), {}});
        pieces.push_back({text.mid(i, length), QString::fromLatin1(found->id)});
        i += length;
        plainStart = i;
    }
    if (plainStart < text.size())
        pieces.push_back({text.mid(plainStart), {}});
    return pieces;
}
