#pragma once

#include <QIcon>
#include <QStatusBar>
#include <QString>

#include <array>
#include <functional>
#include <vector>

// The main window's status bar: five panes whose texts and icons the main dialog writes, a tooltip naming the
// connected server over the connection pane, and an action for a double click on each pane.
class CVrixStatusBarCtrl final : public QStatusBar
{
public:
    static constexpr int PANE_COUNT = 5;
    enum EPane : int
    {
        PANE_LOG = 0,
        PANE_USERS_FILES = 1,
        PANE_RATES = 2,
        PANE_CONNECTION = 3,
        PANE_MESSAGES = 4,
    };

    explicit CVrixStatusBarCtrl(QWidget* parent = nullptr);

    // The panes by their right edges in client coordinates; -1 runs to the end of the bar, an edge left of the
    // pane's start leaves it empty. At most five.
    void SetParts(const std::vector<int>& rightEdges);
    int GetParts() const { return int(rightEdges.size()); }
    // The pane's rectangle in client coordinates; empty for a pane that is not there.
    QRect GetRect(int pane) const;
    void SetPaneText(int pane, const QString& text);
    QString GetPaneText(int pane) const;
    void SetPaneIcon(int pane, const QIcon& icon);
    QIcon GetPaneIcon(int pane) const;

    // The first pane whose rectangle holds the point; -1 when none does.
    int GetPaneAtPosition(const QPoint& point) const;
    // Only the connection pane has one: the connected server's name and user count.
    QString GetPaneToolTipText(int pane) const;
    void OnLButtonDblClk(const QPoint& point);

    // The main window's pages the rates and messages panes lead to, by their ids.
    void SetActivateChildWindow(std::function<void(int)> activate) { activateChildWindow = std::move(activate); }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    struct SPane
    {
        QString text;
        QIcon icon;
    };

    std::vector<int> rightEdges;
    std::array<SPane, PANE_COUNT> panes;
    std::function<void(int)> activateChildWindow;
};
