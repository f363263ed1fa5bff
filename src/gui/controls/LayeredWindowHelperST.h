#pragma once

class QWidget;

// Makes a window partly transparent; a top-level window needs no extra style for it.
class CLayeredWindowHelperST final
{
public:
    // 0 to 100; more counts as 100. False when the window cannot be made transparent.
    static bool SetTransparentPercentage(QWidget* window, int percentage);
};
