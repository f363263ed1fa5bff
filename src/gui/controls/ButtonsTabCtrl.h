#pragma once

#include <QTabBar>

// A tab strip whose tabs are drawn as push buttons, the selected one pressed.
class CButtonsTabCtrl final : public QTabBar
{
public:
    explicit CButtonsTabCtrl(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
