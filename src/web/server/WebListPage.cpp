/*
 * Shared helpers by which list pages read their sort and column parameters and build header
 * markers and shortened texts.
 */
#include "web/server/WebListPage.h"

#include "web/net/WebConnection.h"
#include "web/server/WebServer.h"

void ApplySortParameters(const QString& sort, const QString& sortReverse, const SortWord* words, int count,
                         int32_t& key, bool& flag)
{
    if (!sort.isEmpty())
    {
        // Stays false for an unknown word, which therefore clears the flag but leaves the key
        // alone.
        bool remembered = false;
        for (int i = 0; i < count; ++i)
            if (sort == QLatin1String(words[i].word))
            {
                key = i;
                remembered = words[i].defaultFlag;
                break;
            }
        if (sortReverse.isEmpty())
            flag = remembered;
    }
    if (!sortReverse.isEmpty())
        flag = sortReverse == u"true";
}

bool ApplyColumnMenu(const QString& column, bool hide, int* hiddenColumns, int count)
{
    bool number = false;
    const int index = column.toInt(&number);
    // Text that is no number, the empty text included, fails here before the table is touched.
    if (!number || index < 0 || index >= count)
        return false;
    hiddenColumns[index] = hide ? 1 : 0;
    return true;
}

void AddColumnMarkers(MarkerValues& markers, const QString& name, const QString& labelMarker, const QString& label,
                      bool hidden, const QString& arrow)
{
    // For the name "Size" and the label marker "SizeH" this yields "[SizeI]", "[SizeH]" and
    // "[SizeM]".
    markers.emplace_back(u'[' + name + QStringLiteral("I]"), hidden ? QString() : arrow);
    markers.emplace_back(u'[' + labelMarker + u']', hidden ? QString() : label);
    markers.emplace_back(u'[' + name + QStringLiteral("M]"), label);
}

int RequestStopFd(const WebRequest& request)
{
    // RunOnMainThread takes a negative descriptor as nothing to watch but the call itself.
    return request.connection ? request.connection->stopEvent : -1;
}

QString AbbreviatedWithTitle(const QString& text, int limit, int cut)
{
    // With limit 30 and cut 25, a text of 30 stays whole and one of 31 shows 25 and the dots.
    // Cutting comes before escaping, so no escape sequence is split.
    if (text.size() <= limit)
        return CWebServer::EscapeHtml(text, true);
    return QStringLiteral("<acronym title=\"") + CWebServer::EscapeHtml(text, true) + QStringLiteral("\">") +
           CWebServer::EscapeHtml(text.left(cut), true) + QStringLiteral("...</acronym>");
}
