/*
 * Finds links in plain text and opens them. Both finders scan left to right, cut a link at white
 * space and build it with MakeLink, which leaves the shown range whole and gives TargetOf's
 * address. A clicked target goes to Open, which lets Classify choose between the desktop and the
 * ed2k processing. The one piece of shared state is the ed2k handler; while it is empty, Open
 * turns to the main dialog.
 */
#include "gui/controls/TextLinks.h"

#include "app/CommandLine.h"
#include "core/registry/MainDialog.h"
#include "core/registry/ServiceRegistry.h"
#include "platform/InstanceChannel.h"
#include "platform/ShellExecute.h"

#include <QUrl>

#include <array>

namespace
{
// Held in a function so that it exists from the first use on; it is empty until SetEd2kHandler
// fills it.
std::function<void(const QString&)>& Ed2kHandler()
{
    static std::function<void(const QString&)> handler;
    return handler;
}

// Narrower than IsSpace: a no-break space ends a hypertext link but not one in the log view.
bool IsBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

bool IsWordSeparator(QChar c)
{
    return c.isSpace() || c == u';' || c == u'!';
}

// Returns the first index at or after from where isEnd holds, or the text's size when the link
// runs to the end.
qsizetype EndOfLink(const QString& text, qsizetype from, bool (*isEnd)(QChar))
{
    while (from < text.size() && !isEnd(text[from]))
        ++from;
    return from;
}

bool IsSpace(QChar c)
{
    return c.isSpace();
}

// The address of a link word: the scheme a bare "www." or "ftp." word lacks, without a closing mark that
// belongs to the sentence.
QString TargetOf(const QString& word, bool mail)
{
    QString target = word;
    if (mail)
        target.prepend(QStringLiteral("mailto:"));
    else if (word.startsWith(QStringLiteral("www."), Qt::CaseInsensitive))
        target.prepend(QStringLiteral("http://"));
    else if (word.startsWith(QStringLiteral("ftp."), Qt::CaseInsensitive))
        target.prepend(QStringLiteral("ftp://"));
    if (!target.isEmpty() && QStringLiteral("\"'(),;[]{}.").contains(target.back()))
        target.chop(1);
    return target;
}

STextLink MakeLink(const QString& text, qsizetype start, qsizetype end, bool mail)
{
    return {start, end - start, TargetOf(text.mid(start, end - start), mail)};
}

constexpr std::array<const char16_t*, 7> LOG_PREFIXES = {u"ed2k://", u"http://", u"https://", u"ftp://",
                                                         u"www.",    u"ftp.",    u"mailto:"};
constexpr std::array<const char16_t*, 6> WORD_PREFIXES = {u"ed2k://", u"ftp://",  u"ftp.",
                                                          u"http://", u"mailto:", u"www."};
} // namespace

std::vector<STextLink> CTextLinks::FindPrefixedLinks(const QString& text)
{
    std::vector<STextLink> links;
    for (qsizetype i = 0; i < text.size();)
    {
        bool found = false;
        for (const char16_t* prefix : LOG_PREFIXES)
            if (QStringView(text).sliced(i).startsWith(QStringView(prefix)))
            {
                // No prefix contains a blank, so the end lies beyond i and the scan moves on.
                const qsizetype end = EndOfLink(text, i, IsBlank);
                links.push_back(MakeLink(text, i, end, false));
                i = end;
                found = true;
                break;
            }
        if (!found)
            ++i;
    }
    return links;
}

std::vector<STextLink> CTextLinks::FindHyperTextLinks(const QString& text)
{
    std::vector<STextLink> links;
    // Prefixes are compared in lower case, but links are cut from the original text, so an address
    // keeps its capitals.
    const QString lower = text.toLower();
    enum class EState
    {
        WordStart,
        Plain,
    } state = EState::WordStart;
    qsizetype wordStart = 0;
    for (qsizetype i = 0; i < lower.size();)
    {
        const QChar c = lower[i];
        if (state == EState::WordStart)
        {
            if (IsWordSeparator(c))
            {
                ++i;
                continue;
            }
            wordStart = i;
            // How far the best prefix matches here, and whether one matched whole.
            qsizetype matched = 0;
            bool complete = false;
            for (const char16_t* prefix : WORD_PREFIXES)
            {
                const QStringView wanted(prefix);
                qsizetype k = 0;
                while (k < wanted.size() && i + k < lower.size() && lower[i + k] == wanted[k])
                    ++k;
                if (k == wanted.size())
                    complete = true;
                matched = std::max(matched, k);
            }
            if (complete)
            {
                const qsizetype end = EndOfLink(text, i, IsSpace);
                links.push_back(MakeLink(text, wordStart, end, false));
                i = end;
                continue;
            }
            // A prefix broken off by a separator starts a new word there; by anything else it is a plain word.
            i += std::max<qsizetype>(matched, 1);
            state = (matched > 0 && i < lower.size() && IsWordSeparator(lower[i])) ? EState::WordStart : EState::Plain;
            continue;
        }
        if (c.isSpace())
            state = EState::WordStart;
        else if (c == u'@' && i > wordStart)
        {
            const qsizetype end = EndOfLink(text, i, IsSpace);
            links.push_back(MakeLink(text, wordStart, end, true));
            i = end;
            state = EState::WordStart;
            continue;
        }
        ++i;
    }
    return links;
}

CTextLinks::EAction CTextLinks::Classify(const QString& target)
{
    // Recognised by the prefix alone; an ed2k link does not go through the strict URL parser
    // below.
    if (target.startsWith(QStringLiteral("ed2k://"), Qt::CaseInsensitive))
        return EAction::Ed2k;
    const QUrl url(target, QUrl::StrictMode);
    if (!url.isValid())
        return EAction::None;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"mailto")
        return url.path().isEmpty() ? EAction::None : EAction::Desktop;
    if ((scheme == u"http" || scheme == u"https" || scheme == u"ftp") && !url.host().isEmpty())
        return EAction::Desktop;
    return EAction::None;
}

// Setting an empty function brings back the main dialog as the receiver.
void CTextLinks::SetEd2kHandler(std::function<void(const QString&)> handler)
{
    Ed2kHandler() = std::move(handler);
}

bool CTextLinks::Open(const QString& target)
{
    switch (Classify(target))
    {
    case EAction::Desktop:
        // The encoded address is passed as a single argument; a result above 32 counts as success.
        return ShellExecuteProgram(QStringLiteral("xdg-open"),
                                   {QUrl(target, QUrl::StrictMode).toString(QUrl::FullyEncoded)}) > 32;
    case EAction::Ed2k:
        if (Ed2kHandler())
            Ed2kHandler()(target);
        else if (theApp.ovrixdlg)
            theApp.ovrixdlg->OnCopyData(SCopyData{COPYDATA_LINK, target});
        else
            return false;
        // True means the link was handed over, not that its processing succeeded.
        return true;
    case EAction::None:
        break;
    }
    return false;
}
