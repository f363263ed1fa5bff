/*
 * Draws a status bar divided into panes and answers tool tips and double clicks according to the
 * pane under the pointer. SetParts stores the panes' right edges, and GetRect turns them into
 * rectangles that painting, repaint requests and hit tests all share. Texts and icons are kept
 * apart from the edges, so they can be set before the bar is divided.
 */
#include "gui/frame/VrixStatusBarCtrl.h"

#include "core/registry/ServiceRegistry.h"
#include "core/text/Formatting.h"
#include "core/text/Localisation.h"
#include "gui/controls/ControlFeedback.h"
#include "gui/dialogs/NetworkInfoDlg.h"
#include "gui/frame/MainDialogWindow.h"
#include "servers/catalog/Server.h"
#include "servers/catalog/ServerCatalog.h"
#include "servers/connection/ServerConnect.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>
#include <QToolTip>

namespace
{
constexpr uint32_t IDS_SV_SERVER = 495;
constexpr uint32_t IDS_UUSERS = 487;
constexpr uint32_t IDS_SV_LOG = 365;
constexpr int ICON_SIZE = 16;
constexpr int PANE_PADDING = 3;
} // namespace

CVrixStatusBarCtrl::CVrixStatusBarCtrl(QWidget* parent) : QStatusBar(parent)
{
    setObjectName(QStringLiteral("StatusBar"));
    // One text line with a 16 px icon beside it, as the panes draw them.
    setMinimumHeight(std::max(fontMetrics().height(), ICON_SIZE) + 2 * PANE_PADDING + 2);
}

void CVrixStatusBarCtrl::SetParts(const std::vector<int>& edges)
{
    // Edges beyond PANE_COUNT are dropped, the same bound that pane texts and icons are checked
    // against.
    rightEdges.assign(edges.begin(), edges.begin() + std::min<size_t>(edges.size(), PANE_COUNT));
    update();
}

QRect CVrixStatusBarCtrl::GetRect(int pane) const
{
    if (pane < 0 || pane >= GetParts())
        return {};
    const int left = pane == 0 ? 0 : std::max(0, rightEdges[size_t(pane) - 1]);
    // An edge of -1 reaches to the end of the bar. With edges 200, 500 and -1 on a bar 800 wide,
    // pane 1 covers x 200 to 499 and pane 2 covers 500 to 799.
    const int right = rightEdges[size_t(pane)] == -1 ? width() : rightEdges[size_t(pane)];
    // A bar narrower than the pane's left edge leaves it no room. The empty rectangle keeps it
    // from being painted or hit.
    if (right <= left)
        return {};
    return QRect(QPoint(left, 0), QPoint(right - 1, height() - 1));
}

void CVrixStatusBarCtrl::SetPaneText(int pane, const QString& text)
{
    // An unchanged text causes no repaint, which matters for panes that are set again and again.
    if (pane < 0 || pane >= PANE_COUNT || panes[size_t(pane)].text == text)
        return;
    panes[size_t(pane)].text = text;
    update(GetRect(pane));
}

QString CVrixStatusBarCtrl::GetPaneText(int pane) const
{
    return pane >= 0 && pane < PANE_COUNT ? panes[size_t(pane)].text : QString();
}

QIcon CVrixStatusBarCtrl::GetPaneIcon(int pane) const
{
    return pane >= 0 && pane < PANE_COUNT ? panes[size_t(pane)].icon : QIcon();
}

void CVrixStatusBarCtrl::SetPaneIcon(int pane, const QIcon& icon)
{
    if (pane < 0 || pane >= PANE_COUNT)
        return;
    // QIcon has no comparison, so each call repaints the pane.
    panes[size_t(pane)].icon = icon;
    update(GetRect(pane));
}

int CVrixStatusBarCtrl::GetPaneAtPosition(const QPoint& point) const
{
    for (int pane = 0; pane < GetParts(); ++pane)
        if (GetRect(pane).contains(point))
            return pane;
    // Points outside the panes give -1, which the callers pass on unchecked: it has no tool tip,
    // no rectangle and no double click action.
    return -1;
}

QString CVrixStatusBarCtrl::GetPaneToolTipText(int pane) const
{
    if (pane != PANE_CONNECTION || !theApp.serverconnect || !theApp.serverlist || !theApp.serverconnect->IsConnected())
        return {};
    const CServer* current = theApp.serverconnect->GetCurrentServer();
    if (!current)
        return {};
    // The name and the user count come from the list's own entry, found by address and port. A
    // server that is no longer listed gets no tool tip.
    const CServer* listed = theApp.serverlist->FindServerByAddress(current->GetAddress(), current->GetPort());
    if (!listed)
        return {};
    return QStringLiteral("eD2K ") + LoadResourceString(IDS_SV_SERVER) + QStringLiteral(": ") + listed->GetListName() +
           QStringLiteral("  (%1 %2)").arg(FormatUInt32Grouped(listed->GetUsers()), LoadResourceString(IDS_UUSERS));
}

void CVrixStatusBarCtrl::OnLButtonDblClk(const QPoint& point)
{
    switch (GetPaneAtPosition(point))
    {
    case PANE_LOG:
        // Shows the whole text, which the pane itself may have cut to its width.
        CControlFeedback::Information(window(), QStringLiteral("Ovrix ") + LoadResourceString(IDS_SV_LOG) +
                                                    QStringLiteral("\n\n") + GetPaneText(PANE_LOG));
        break;
    case PANE_USERS_FILES:
    case PANE_CONNECTION:
    {
        CNetworkInfoDlg dialog(window());
        dialog.exec();
        break;
    }
    case PANE_RATES:
        // Without a handler the double click does nothing.
        if (activateChildWindow)
            activateChildWindow(CMainDialogWindow::STATISTICS_WND);
        break;
    case PANE_MESSAGES:
        if (activateChildWindow)
            activateChildWindow(CMainDialogWindow::CHAT_WND);
        break;
    default:
        break;
    }
}

bool CVrixStatusBarCtrl::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip)
    {
        auto* help = static_cast<QHelpEvent*>(event);
        const int pane = GetPaneAtPosition(help->pos());
        const QString text = GetPaneToolTipText(pane);
        // An empty text also takes away a tip still showing for another pane. The rectangle passed
        // below makes Qt hide the tip once the pointer leaves this pane.
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, this, GetRect(pane));
        return true;
    }
    return QStatusBar::event(event);
}

void CVrixStatusBarCtrl::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    for (int pane = 0; pane < GetParts(); ++pane)
    {
        const QRect frame = GetRect(pane);
        if (frame.isEmpty())
            continue;
        painter.setPen(palette().color(QPalette::Mid));
        // A one pixel pen draws the right and bottom lines just outside the given rectangle, so
        // shrinking it keeps the outline within the pane.
        painter.drawRect(frame.adjusted(1, 1, -1, -1));
        QRect content = frame.adjusted(PANE_PADDING, 0, -PANE_PADDING, 0);
        const SPane& shown = panes[size_t(pane)];
        if (!shown.icon.isNull())
        {
            const QRect iconRect(content.left(), content.top() + (content.height() - ICON_SIZE) / 2, ICON_SIZE,
                                 ICON_SIZE);
            shown.icon.paint(&painter, iconRect);
            // In a pane starting at x 0 the icon covers 3 to 18 and the text begins at 22; without
            // an icon it begins at 3.
            content.setLeft(iconRect.right() + 1 + PANE_PADDING);
        }
        // Pane texts may carry what a server or a peer said: drawn as plain text, one line, ended with an ellipsis.
        painter.setPen(palette().color(QPalette::WindowText));
        // Only the drawn copy loses its newlines; the stored text keeps them for the log message
        // box.
        const QString text = fontMetrics().elidedText(QString(shown.text).replace(QLatin1Char('\n'), QLatin1Char(' ')),
                                                      Qt::ElideRight, content.width());
        painter.drawText(content, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text);
    }
}

void CVrixStatusBarCtrl::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        OnLButtonDblClk(event->position().toPoint());
    QStatusBar::mouseDoubleClickEvent(event);
}
