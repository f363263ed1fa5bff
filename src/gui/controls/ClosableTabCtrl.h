#pragma once

#include <QIcon>
#include <QPoint>
#include <QTabBar>

#include <functional>

// Tabs with a close button each, closed also by a middle click or the one-entry context menu, highlighted when they
// want attention. The owner decides: the control only asks to close a tab. Before it draws a button or opens the
// menu it asks the owner's menu query, whose true answer means "no button and no menu" for that tab.
class CClosableTabCtrl : public QTabBar
{
    Q_OBJECT

public:
    static constexpr int MP_CLOSE_TAB = 10312;

    explicit CClosableTabCtrl(QWidget* parent = nullptr);

    void SetCloseButtons(bool on);
    bool HasCloseButtons() const { return closeButtons; }
    void SetMenuQuery(std::function<bool(int index)> query) { menuQuery = std::move(query); }
    void SetHighlighted(int index, bool on);
    bool IsHighlighted(int index) const;

    void LoadCloseIcons();
    int HitTestTab(const QPoint& point) const;
    int GetContextMenuTab() const { return contextMenuPoint == QPoint(-1, -1) ? -1 : HitTestTab(contextMenuPoint); }
    bool SetContextMenuPointToSelection();
    QRect GetCloseButtonRect(const QRect& tabRect, int index, bool selected) const;
    bool HasCloseButton(int index) const;
    // The menu's close entry: asks to close the tab under the stored point.
    bool OnCommand(int commandId);

Q_SIGNALS:
    void CloseRequested(int index);
    void TabDoubleClicked(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    QSize tabSizeHint(int index) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool closeButtons = true;
    QIcon closeSelected;
    QIcon closeNormal;
    QSize closeSize{16, 16};
    QPoint contextMenuPoint{-1, -1};
    std::function<bool(int)> menuQuery;
};
