#include "gui/controls/ToolTipText.h"

#include <QFontMetrics>
#include <QStringList>

#include <algorithm>
#include <cmath>

CToolTipText CToolTipText::Parse(QString text, bool fileHeader)
{
    CToolTipText parsed;
    parsed.formatted = text.endsWith(FORMAT_MARK);
    if (parsed.formatted)
        text.chop(1);
    const qsizetype firstBreak = text.indexOf(QLatin1Char('\n'), 1);
    const qsizetype firstColon = text.indexOf(QLatin1Char(':'));
    const bool headerMode = fileHeader && parsed.formatted &&
                            (firstBreak == -1 || firstColon == -1 || firstColon > text.indexOf(QLatin1Char('\n')));
    const qsizetype headerEnd = headerMode ? text.indexOf(QStringLiteral("\n<br_head>\n")) : -1;
    parsed.headerBlock = headerEnd > 0;

    qsizetype start = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
    {
        SLine entry;
        entry.inHeader = parsed.headerBlock && start < headerEnd;
        if (entry.inHeader && start == 0)
        {
            entry.kind = EKind::HeaderFirst;
            entry.text = line;
        }
        else if (parsed.formatted && line == QLatin1String("<br>"))
            entry.kind = EKind::Separator;
        else if (parsed.formatted && line == QLatin1String("<br_head>"))
            entry.kind = EKind::HeaderSeparator;
        else if (const qsizetype colon = line.indexOf(QLatin1Char(':')); parsed.formatted && colon != -1)
        {
            entry.kind = EKind::Label;
            entry.label = line.left(colon + 1);
            entry.value = line.mid(colon + 1).trimmed();
        }
        else
        {
            entry.kind = line.isEmpty() ? EKind::Empty : EKind::Plain;
            entry.text = line;
        }
        parsed.lines.push_back(entry);
        start += line.size() + 1;
    }
    return parsed;
}

namespace
{
// Glyph advances are fractional: a column as wide as the rounded advance can be a fraction too narrow, and the
// text in it would be cut.
int TextWidth(const QFont& font, const QString& text)
{
    return int(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
}
} // namespace

CToolTipText::SLayout CToolTipText::Measure(const QFont& normal, const QFont& bold, int screenWidth) const
{
    const QFontMetrics normalMetrics(normal);
    const QFontMetrics boldMetrics(bold);
    const int unit = screenWidth / 4;
    SLayout layout;
    layout.rowHeight = boldMetrics.height() + 1;
    int plainWidth = 0;
    int bodyHeight = 0;
    for (const SLine& line : lines)
    {
        const int indent = line.inHeader ? HEADER_INDENT : 0;
        int& height = line.inHeader ? layout.headerHeight : bodyHeight;
        switch (line.kind)
        {
        case EKind::HeaderFirst:
            plainWidth = std::max(plainWidth, TextWidth(bold, line.text) + indent);
            height += boldMetrics.height() + 1;
            break;
        case EKind::Label:
            layout.labelColumn = std::max(layout.labelColumn, TextWidth(bold, line.label) + indent);
            height += layout.rowHeight;
            if (!line.value.isEmpty())
                layout.valueColumn = std::max(layout.valueColumn, TextWidth(normal, line.value));
            break;
        case EKind::Plain:
            plainWidth = std::max(plainWidth, TextWidth(normal, line.text) + indent);
            height += normalMetrics.height() + 1;
            break;
        case EKind::Empty:
        case EKind::Separator:
        case EKind::HeaderSeparator:
            bodyHeight += normalMetrics.height() + 1;
            break;
        }
    }
    if (headerBlock)
        layout.headerHeight = std::max(layout.headerHeight, LARGE_ICON + 6);
    layout.labelColumn = std::min(layout.labelColumn, unit);
    layout.valueColumn = std::min(layout.valueColumn, 2 * unit);
    const int width = std::min(std::max(plainWidth, layout.labelColumn + layout.valueColumn + 6), 3 * unit);
    layout.size = QSize(width, bodyHeight + layout.headerHeight);
    return layout;
}
