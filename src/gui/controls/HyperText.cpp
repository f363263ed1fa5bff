#include "gui/controls/HyperText.h"

#include <algorithm>

void CHyperText::SetText(const QString& newText)
{
    text.clear();
    links.clear();
    AppendText(newText);
}

void CHyperText::AppendText(const QString& part)
{
    TrimBeforeAppend();
    const qsizetype offset = text.size();
    text += part;
    AddFoundLinks(part, offset);
}

bool CHyperText::AppendHyperLink(const QString& display, const QString& tooltip, const QString& target,
                                 const QString& directory)
{
    if (display.isEmpty() || target.isEmpty())
        return false;
    TrimBeforeAppend();
    links.push_back({text.size(), display.size(), tooltip, target, directory});
    text += display;
    return true;
}

void CHyperText::AddFoundLinks(const QString& part, qsizetype offset)
{
    for (const STextLink& found : CTextLinks::FindHyperTextLinks(part))
        links.push_back({offset + found.start, found.length, found.target, found.target, {}});
    std::stable_sort(links.begin(), links.end(), [](const SLink& a, const SLink& b) { return a.start < b.start; });
}

void CHyperText::TrimBeforeAppend()
{
    if (text.size() <= TRIM_ABOVE)
        return;
    const qsizetype removed = text.size() - KEEP;
    text.remove(0, removed);
    std::erase_if(links, [removed](const SLink& link) { return link.start < removed; });
    for (SLink& link : links)
        link.start -= removed;
}
