#pragma once

#include "gui/controls/TextLinks.h"

#include <QString>

#include <vector>

// A text with links in it: those the text contains and explicit ones appended with a display text and a target.
// It keeps at most the last 50,000 characters once it grows past 60,000, with the links that lie in them.
class CHyperText final
{
public:
    static constexpr qsizetype TRIM_ABOVE = 60000;
    static constexpr qsizetype KEEP = 50000;

    struct SLink
    {
        qsizetype start = 0;
        qsizetype length = 0;
        QString tooltip;
        QString target;
        QString directory;

        bool operator==(const SLink&) const = default;
    };

    void SetText(const QString& text);
    void AppendText(const QString& text);
    // Nothing happens without a display text or a target.
    bool AppendHyperLink(const QString& display, const QString& tooltip, const QString& target,
                         const QString& directory = {});

    const QString& GetText() const { return text; }
    const std::vector<SLink>& GetLinks() const { return links; }

private:
    void TrimBeforeAppend();
    void AddFoundLinks(const QString& part, qsizetype offset);

    QString text;
    std::vector<SLink> links;
};
