/*
 * Edits the page as one string, using regular expressions instead of an element tree. Both setters
 * get the start tag's place from FindStartTag and splice new text in there. An edit shifts what
 * follows, so each call searches afresh.
 */
#include "gui/mini/HtmlElementEditor.h"

#include <QRegularExpression>

CHtmlElementEditor::STag CHtmlElementEditor::FindStartTag(const QString& id) const
{
    // White space must precede the id attribute and its value must end there, so a search for
    // "connected" passes over an element with the id connectedImg.
    const QRegularExpression tag(
        QStringLiteral(R"(<([A-Za-z][A-Za-z0-9]*)\b[^>]*?\sid\s*=\s*(["']?)%1\2(?=[\s/>])[^>]*>)")
            .arg(QRegularExpression::escape(id)),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = tag.match(page);
    if (!match.hasMatch())
        return {};
    return {match.capturedStart(), match.capturedEnd(), match.captured(1)};
}

bool CHtmlElementEditor::HasElement(const QString& id) const
{
    return FindStartTag(id).start >= 0;
}

bool CHtmlElementEditor::SetInnerText(const QString& id, const QString& text)
{
    const STag tag = FindStartTag(id);
    if (tag.start < 0)
        return false;
    const QRegularExpression close(QStringLiteral("</%1\\s*>").arg(tag.name), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch end = close.match(page, tag.end);
    // Without a closing tag nothing is removed and the text goes in right after the start tag.
    const qsizetype contentEnd = end.hasMatch() ? end.capturedStart() : tag.end;
    page.replace(tag.end, contentEnd - tag.end, text.toHtmlEscaped());
    return true;
}

bool CHtmlElementEditor::SetAttribute(const QString& id, const QString& attribute, const QString& value)
{
    const STag tag = FindStartTag(id);
    if (tag.start < 0)
        return false;
    QString startTag = page.mid(tag.start, tag.end - tag.start);
    const QString escaped = value.toHtmlEscaped();
    const QRegularExpression existing(
        QStringLiteral(R"(\s%1\s*=\s*("[^"]*"|'[^']*'|[^\s>]+))").arg(QRegularExpression::escape(attribute)),
        QRegularExpression::CaseInsensitiveOption);
    const QString replacement = QStringLiteral(" %1=\"%2\"").arg(attribute, escaped);
    if (const QRegularExpressionMatch match = existing.match(startTag); match.hasMatch())
        startTag.replace(match.capturedStart(), match.capturedLength(), replacement);
    else
        startTag.insert(1 + tag.name.size(), replacement);
    page.replace(tag.start, tag.end - tag.start, startTag);
    return true;
}
