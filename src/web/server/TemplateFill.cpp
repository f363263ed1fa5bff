/*
 * Fills page templates by copying text from front to back into a new string, so that inserted
 * values are never scanned. AddLabelMarkers prepares label texts for ReplaceMarkers, while
 * FillTemplateSlots handles "%s" lines on its own.
 */
#include "web/server/TemplateFill.h"

#include <QHash>

#include <algorithm>

QString ReplaceMarkers(const QString& text, const MarkerValues& markers)
{
    QHash<QString, qsizetype> index;
    qsizetype longest = 0;
    for (qsizetype i = 0; i < qsizetype(markers.size()); ++i)
    {
        if (!index.contains(markers[size_t(i)].first))
            index.insert(markers[size_t(i)].first, i);
        // Bracketed text longer than the longest marker is passed over without a lookup.
        longest = std::max(longest, markers[size_t(i)].first.size());
    }
    QString out;
    out.reserve(text.size());
    qsizetype position = 0;
    while (position < text.size())
    {
        const qsizetype open = text.indexOf(u'[', position);
        if (open < 0)
            break;
        out += QStringView(text).mid(position, open - position);
        const qsizetype close = text.indexOf(u']', open + 1);
        // The next '[' may start a marker itself ("[[Session]").
        const qsizetype nextOpen = text.indexOf(u'[', open + 1);
        if (close < 0 || close - open + 1 > longest || (nextOpen >= 0 && nextOpen < close))
        {
            // Only the bracket is copied and the search resumes right behind it, so in
            // "[[Session]" the second bracket still opens a marker.
            out += u'[';
            position = open + 1;
            continue;
        }
        const auto found = index.constFind(text.mid(open, close - open + 1));
        if (found == index.constEnd())
        {
            out += u'[';
            position = open + 1;
            continue;
        }
        out += markers[size_t(found.value())].second;
        position = close + 1;
    }
    out += QStringView(text).mid(position);
    return out;
}

void AddLabelMarkers(MarkerValues& markers, std::span<const std::pair<const char*, uint32_t>> labels,
                     QString (*load)(uint32_t))
{
    // All texts are loaded before any is filled, so a label may name one that stands later in the
    // table. Filling goes one level deep: a marker brought in by another label's text stays as it
    // is.
    MarkerValues texts;
    texts.reserve(labels.size());
    for (const auto& [marker, id] : labels)
        texts.emplace_back(QString::fromLatin1(marker), load(id));
    for (auto& [marker, text] : texts)
        markers.emplace_back(marker, ReplaceMarkers(text, texts));
}

QString FillTemplateSlots(const QString& pattern, const QStringList& values)
{
    constexpr int SLOTS = 9;
    QString out;
    out.reserve(pattern.size() + 256);
    int filled = 0;
    qsizetype position = 0;
    while (position < pattern.size())
    {
        // After nine slots the search stops and the rest is copied unchanged, a tenth "%s"
        // included. With the single value "5", "%s of %s" becomes "5 of ".
        const qsizetype percent = filled < SLOTS ? pattern.indexOf(QStringLiteral("%s"), position) : -1;
        if (percent < 0)
            break;
        out += QStringView(pattern).mid(position, percent - position);
        if (filled < values.size())
            out += values[filled];
        ++filled;
        position = percent + 2;
    }
    out += QStringView(pattern).mid(position);
    return out;
}
