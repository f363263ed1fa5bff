#pragma once

#include <QFontMetrics>

// How much wider a font sets text than the one the windows' pixel sizes were made for, in which the status bar's
// longest connection text takes 198 pixels; never below 1, so a narrower font keeps the sizes as they are.
double FontWidthScale(const QFontMetrics& metrics);
