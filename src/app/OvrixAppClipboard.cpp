/*
 * Moves text between the program and the clipboard and turns eD2k file links into downloads.
 * Copying and watching share lastClipboardText: CopyTextToClipboard stores what it wrote there, so
 * SearchClipboard finds the same text and stays quiet. Pasting and the watcher both end in
 * AddLinksFromText, which handles the links one by one. Without a graphical application object,
 * reading gives an empty string and copying returns false.
 */
#include "app/OvrixApp.h"

#include "core/registry/QuestionBox.h"
#include "core/text/Localisation.h"
#include "files/links/ED2KLink.h"
#include "files/queue/DownloadQueue.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QRegularExpression>

namespace
{
constexpr uint32_t STRING_INVALID_LINK_REASON = 277;
constexpr uint32_t STRING_INVALID_LINK = 278;
constexpr uint32_t STRING_ADD_CLIPBOARD_LINKS = 811;
constexpr qsizetype MAX_LINK_ERROR_LENGTH = 199;
constexpr qsizetype MAX_QUESTION_TEXT = 512;
const QString FILE_LINK_PREFIX = QStringLiteral("ed2k://|file|");
const QString SERVER_LINK_PREFIX = QStringLiteral("ed2k://|server|");

// A clipboard exists only with a graphical application object; the command line has none.
QClipboard* Clipboard()
{
    // The cast gives null for a plain QCoreApplication and also when no application object exists
    // yet.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

QString WithoutLeadingSpace(const QString& text)
{
    qsizetype start = 0;
    while (start < text.size() && text.at(start).isSpace())
        ++start;
    return text.mid(start);
}

IQuestionBox& HeadlessQuestionBox()
{
    // Static, because callers keep a reference to it beyond this call.
    static IQuestionBox box;
    return box;
}
} // namespace

bool CovrixApp::CopyTextToClipboard(const QString& text)
{
    QClipboard* clipboard = Clipboard();
    // A refused copy leaves lastClipboardText as it was, so the watcher still compares with the
    // earlier text.
    if (text.isEmpty() || !clipboard)
        return false;
    clipboard->setText(text);
    lastClipboardText = text;
    return true;
}

QString CovrixApp::CopyTextFromClipboard() const
{
    const QClipboard* clipboard = Clipboard();
    return clipboard ? clipboard->text() : QString();
}

bool CovrixApp::IsEd2kFileLinkInClipboard() const
{
    return WithoutLeadingSpace(CopyTextFromClipboard()).startsWith(FILE_LINK_PREFIX, Qt::CaseInsensitive);
}

bool CovrixApp::IsEd2kServerLinkInClipboard() const
{
    return WithoutLeadingSpace(CopyTextFromClipboard()).startsWith(SERVER_LINK_PREFIX, Qt::CaseInsensitive);
}

bool CovrixApp::AddLinksFromText(const QString& text, uint32_t category)
{
    static const QRegularExpression separators(QStringLiteral("[ \t\r\n]+"));
    bool allLinks = true;
    for (QString token : text.split(separators, Qt::SkipEmptyParts))
    {
        if (!token.endsWith(QLatin1Char('/')))
            token += QLatin1Char('/');
        // The try block sits inside the loop, so a bad piece is logged and the ones after it are
        // still added.
        try
        {
            const std::unique_ptr<CED2KLink> link = CED2KLink::ParseLink(token);
            const CED2KFileLink* fileLink = link->GetFileLink();
            // Other link kinds parse without error; throwing here sends them through the same
            // logging as a malformed link.
            if (!fileLink)
                throw QStringLiteral("bad link");
            if (downloadqueue)
                downloadqueue->AddFromFileLink(*fileLink, category);
        }
        catch (const QString& error)
        {
            const QString reason =
                FormatPrintf(LoadResourceString(STRING_INVALID_LINK_REASON), error).left(MAX_LINK_ERROR_LENGTH);
            WriteLogErrorFlags(LogFlagStatusBar, FormatPrintf(LoadResourceString(STRING_INVALID_LINK), reason));
            allLinks = false;
        }
    }
    return allLinks;
}

void CovrixApp::PasteLinksFromClipboard(uint32_t category)
{
    const QString text = CopyTextFromClipboard().trimmed();
    if (!text.isEmpty())
        AddLinksFromText(text, category);
}

void CovrixApp::SetQuestionBox(IQuestionBox* box)
{
    questionBox = box;
}

void CovrixApp::SearchClipboard()
{
    // The question box runs an event loop of its own, in which the next tick may arrive.
    if (searchingClipboard)
        return;
    const QString text = CopyTextFromClipboard();
    if (text.isEmpty() || text == lastClipboardText)
        return;

    const QString links = WithoutLeadingSpace(text);
    // Only text that begins with a file link is offered; a link further along goes unnoticed.
    if (links.startsWith(FILE_LINK_PREFIX, Qt::CaseInsensitive))
    {
        searchingClipboard = true;
        // Only the question is shortened: 600 characters show as the first 512 plus "...", while
        // AddLinksFromText gets them all.
        const QString shown =
            text.size() > MAX_QUESTION_TEXT ? text.left(MAX_QUESTION_TEXT) + QStringLiteral("...") : text;
        IQuestionBox& box = questionBox ? *questionBox : HeadlessQuestionBox();
        if (box.AskYesNo(LoadResourceString(STRING_ADD_CLIPBOARD_LINKS) + QStringLiteral("\r\n") + shown))
            AddLinksFromText(links, 0);
    }
    // Remembered whatever the answer was, so declined links are not offered again on the next
    // tick.
    lastClipboardText = text;
    searchingClipboard = false;
}
