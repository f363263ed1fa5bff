/*
 * Filters the drag events of one registered window and passes the eD2k links found in a drop to
 * the handler. DragEnter inspects the data and keeps its verdict in `accepted`; DragMove repeats
 * that verdict without reading the data again, and Drop needs it before OnDrop extracts the links.
 */
#include "gui/frame/MainFrameDropTarget.h"

#include "gui/frame/DroppedLinks.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include <algorithm>

namespace
{
const QString URI_LIST = QStringLiteral("text/uri-list");
}

void CMainFrameDropTarget::Register(QWidget* target)
{
    // Registering again first takes the filter off the former window, so one window at a time is
    // watched.
    Revoke();
    window = target;
    window->setAcceptDrops(true);
    window->installEventFilter(this);
}

void CMainFrameDropTarget::Revoke()
{
    // Null as well when the window was deleted in the meantime, as a QPointer clears itself.
    if (!window)
        return;
    window->removeEventFilter(this);
    window->setAcceptDrops(false);
    window = nullptr;
}

CMainFrameDropTarget::SUriList CMainFrameDropTarget::ReadUriList(const QMimeData& data)
{
    SUriList list;
    if (!data.hasFormat(URI_LIST))
        return list;
    // Read as written: a parsed URL would escape the bars of an eD2k link.
    for (const QByteArray& line : data.data(URI_LIST).split('\n'))
    {
        // Trimming also removes the carriage return left by the list's CRLF line ends. Lines
        // starting with "#" are comments in this format.
        const QString entry = QString::fromUtf8(line).trimmed();
        if (entry.isEmpty() || entry.startsWith(QLatin1Char('#')))
            continue;
        if (entry.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
            list.files << QUrl(entry).toLocalFile();
        else
            list.addresses << entry;
    }
    return list;
}

bool CMainFrameDropTarget::AcceptsDropData(const QMimeData& data)
{
    // HTML is accepted without a look inside, so OnDrop can return true and still hand on no link.
    if (data.hasHtml())
        return true;
    const SUriList uris = ReadUriList(data);
    if (!uris.addresses.isEmpty())
        return true;
    // A file manager offers the files' paths as text too: text that is no link leaves the files to be looked at.
    if (data.hasText() && CDroppedLinks::AcceptsText(data.text()))
        return true;
    return std::any_of(uris.files.cbegin(), uris.files.cend(), &CDroppedLinks::IsShortcutFile);
}

bool CMainFrameDropTarget::OnDrop(const QMimeData& data)
{
    if (!AcceptsDropData(data))
        return false;
    QStringList links;
    const SUriList uris = ReadUriList(data);
    // Only the first matching kind is read: HTML without links does not fall back to the addresses
    // or files offered beside it.
    if (data.hasHtml())
        links = CDroppedLinks::FromHtml(data.html());
    else if (!uris.addresses.isEmpty())
    {
        for (const QString& address : uris.addresses)
            links << CDroppedLinks::FromText(address);
    }
    else if (data.hasText() && CDroppedLinks::AcceptsText(data.text()))
        links = CDroppedLinks::FromText(data.text());
    else
    {
        for (const QString& file : uris.files)
            if (CDroppedLinks::IsShortcutFile(file))
                if (const QString link = CDroppedLinks::FromShortcutFile(file); !link.isEmpty())
                    links << link;
    }
    for (const QString& link : links)
        handleLinkText(link);
    return true;
}

bool CMainFrameDropTarget::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type())
    {
    case QEvent::DragEnter:
    {
        auto* enter = static_cast<QDragEnterEvent*>(event);
        accepted = enter->mimeData() && AcceptsDropData(*enter->mimeData());
        if (accepted)
            enter->acceptProposedAction();
        else
            enter->ignore();
        return true;
    }
    case QEvent::DragMove:
    {
        auto* move = static_cast<QDragMoveEvent*>(event);
        if (accepted)
            move->acceptProposedAction();
        else
            move->ignore();
        return true;
    }
    case QEvent::Drop:
    {
        auto* drop = static_cast<QDropEvent*>(event);
        if (accepted && drop->mimeData() && OnDrop(*drop->mimeData()))
            drop->acceptProposedAction();
        else
            drop->ignore();
        // The verdict holds for one drag only; the next one has to pass DragEnter again.
        accepted = false;
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}
