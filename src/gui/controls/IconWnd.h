#pragma once

#include <QIcon>
#include <QWidget>

#include <functional>
#include <vector>

// A small child that shows one of its icons, 16 by 16, on the window colour; a click on it (press and release
// over it) runs its action.
class CIconWnd final : public QWidget
{
public:
    explicit CIconWnd(QWidget* parent = nullptr);

    void SetImages(std::vector<QIcon> icons) { images = std::move(icons); }
    void SetImage(int index);
    int GetImage() const { return image; }
    void SetClicked(std::function<void()> action) { clicked = std::move(action); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::vector<QIcon> images;
    int image = 0;
    std::function<void()> clicked;
};
