#pragma once

#include <QRect>

#include <optional>

// Where the desktop's panel lies on the primary screen: the strip that the window manager keeps free of windows
// (its work area leaves it out). None when the whole screen is work area.
namespace TaskbarGeometry
{
std::optional<QRect> FindTaskbarRect();
QRect ScreenRect();
// Whether a pop-up may place itself on the screen; not so under Wayland, where the compositor decides.
bool CanPlaceWindows();
} // namespace TaskbarGeometry
