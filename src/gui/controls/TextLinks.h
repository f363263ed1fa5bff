#pragma once

#include <QString>

#include <functional>
#include <vector>

// A link found in a text: the characters shown as the link and the address it opens.
struct STextLink
{
    qsizetype start = 0;
    qsizetype length = 0;
    QString target;

    bool operator==(const STextLink&) const = default;
};

// Finding links in plain text and opening a clicked one. Two finders serve two views: the log and chat view marks
// every run that begins with a link prefix; the hypertext view also knows e-mail addresses and links that begin a
// word after ";" or "!". Both give the same targets: "www." and "ftp." words get their scheme, and a trailing
// quote, bracket or punctuation mark stays shown but is no part of the address.
class CTextLinks final
{
public:
    CTextLinks() = delete;

    static std::vector<STextLink> FindPrefixedLinks(const QString& text);
    static std::vector<STextLink> FindHyperTextLinks(const QString& text);

    // What a click on a link leads to: only http, https, ftp and mailto addresses that parse strictly go to the
    // desktop; ed2k links are ours; anything else ("javascript:", "file:") does nothing.
    enum class EAction
    {
        None,
        Desktop,
        Ed2k,
    };
    static EAction Classify(const QString& target);

    // Opens a clicked link as Classify says; false when it leads nowhere. The ed2k handler is the main window's
    // link processing; tests may replace the handler.
    static bool Open(const QString& target);
    static void SetEd2kHandler(std::function<void(const QString&)> handler);
};
