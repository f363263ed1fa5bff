#pragma once

#include "gui/splash/CreditsScroller.h"

#include <QDialog>
#include <QImage>

#include <memory>

// The about box: the skin's "ABOUT" picture with the credits scrolling up in a rectangle of it. A click inside the
// picture's area closes it; a click further right or lower drags it.
class CCreditsDlg final : public QDialog
{
public:
    static constexpr QRect CREDITS_RECT{QPoint(6, 175), QPoint(344, 295)};
    static constexpr int CLOSE_AREA_RIGHT = 350;
    static constexpr int CLOSE_AREA_BOTTOM = 300;

    explicit CCreditsDlg(QWidget* parent = nullptr);
    ~CCreditsDlg() override;

    CCreditsScroller* GetScroller() const { return scroller.get(); }
    bool IsDragging() const { return dragging; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void done(int result) override;

private:
    void StartScrolling();

    QImage picture;
    std::unique_ptr<CCreditsScroller> scroller;
    bool dragging = false;
    QPoint dragOffset;
};
