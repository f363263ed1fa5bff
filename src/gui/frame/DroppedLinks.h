#pragma once

#include <QString>
#include <QStringList>

// Finds the eD2k links in what is dropped on the main window: an HTML fragment, link or plain text, and link
// files (".url"). The HTML is only read as text here, never rendered, so no script runs and nothing is fetched.
class CDroppedLinks final
{
public:
    CDroppedLinks() = delete;

    // The hrefs of the fragment's anchors that are eD2k links; when the fragment has no link at all, every word
    // of its text that is one.
    static QStringList FromHtml(const QString& html);
    // Text that begins with "ed2k://|" (any case, after blanks), one link a line; anything else gives nothing.
    static QStringList FromText(const QString& text);
    // Drag-enter's test of plain text: it begins with "ed2k://" in that case, after blanks.
    static bool AcceptsText(const QString& text);

    static bool IsShortcutFile(const QString& path);
    // The eD2k link a ".url" file points at; empty for another address, an unreadable, huge or binary file.
    static QString FromShortcutFile(const QString& path);

    // A shortcut file larger than this is not a shortcut: it is skipped unread.
    static constexpr qint64 MAX_SHORTCUT_BYTES = 64 * 1024;
};
