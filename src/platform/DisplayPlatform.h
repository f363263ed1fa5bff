#pragma once

// Without a display server (neither DISPLAY nor WAYLAND_DISPLAY set) a graphical platform cannot start and ends
// the process; unless the user chose a platform (QT_QPA_PLATFORM), the offscreen one is taken instead, so that the
// program runs headless. Call it before the application object is built; true when it chose offscreen.
bool UseOffscreenPlatformWithoutDisplay();
