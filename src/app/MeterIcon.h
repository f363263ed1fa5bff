#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>

#include <vector>

// Tray icons with level bars: a base icon with one or more vertical bars drawn into it, each as high as its value
// of the maximum, in the colour of the first level whose limit reaches the value.
class CMeterIcon
{
public:
    CMeterIcon() = default;
    virtual ~CMeterIcon() = default;

    // A 16 x 16 icon with one bar, offset 1 from the left, maximum 100.
    void Init(const QIcon& baseIcon, const QColor& borderColour);
    // One level: limit 100 in the colour.
    void SetColorLevels(const QColor& colour);
    QColor GetColor(int value) const;
    // A null icon before Init.
    QIcon Create(const std::vector<int>& values) const;
    // The two pictures the icon is made of: the colours and the mask (black where opaque, white where not).
    bool CreateImages(const std::vector<int>& values, QImage& colour, QImage& mask) const;

private:
    bool initialised = false;
    QIcon baseIcon;
    int leftOffset = 0;
    int maximum = 100;
    int width = 16;
    int height = 16;
    int bars = 2;
    QColor borderColour = Qt::black;
    std::vector<int> levelLimits;
    std::vector<QColor> levelColours;
};
