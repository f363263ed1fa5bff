#include "gui/controls/LayeredWindowHelperST.h"

#include <QWidget>

#include <algorithm>

bool CLayeredWindowHelperST::SetTransparentPercentage(QWidget* window, int percentage)
{
    if (!window)
        return false;
    const int alpha = std::clamp(percentage, 0, 100) * 255 / 100;
    window->setWindowOpacity(alpha / 255.0);
    return true;
}
